#ifndef ORVANE_SDK_ORVANE_SDK_H
#define ORVANE_SDK_ORVANE_SDK_H

/**
 * @file orvane_sdk.h
 * Umbrella header: everything an application needs.
 */

/**
 * @namespace orvane_sdk
 * The Orvane SDK's public interface: the client (IOrvaneClient, created by
 * OrvaneFactory), the callback interfaces the application implements
 * (IOrvaneClientObserver, IConnectionObserver, IStreamSubscriber, IFrameModifier)
 * and the records
 * and enumerations that cross the boundary.
 */

#include "orvane_sdk/desktop_share_options.h"
#include "orvane_sdk/file_info.h"
#include "orvane_sdk/log_level.h"
#include "orvane_sdk/media_network.h"
#include "orvane_sdk/media_settings.h"
#include "orvane_sdk/orvane_client.h"
#include "orvane_sdk/orvane_export.h"
#include "orvane_sdk/orvane_settings.h"
#include "orvane_sdk/participant.h"
#include "orvane_sdk/reconnection.h"
#include "orvane_sdk/resolution.h"
#include "orvane_sdk/room_parameters.h"
#include "orvane_sdk/source_mode.h"
#include "orvane_sdk/source_type.h"
#include "orvane_sdk/speech_settings.h"
#include "orvane_sdk/stream_type.h"
#include "orvane_sdk/video_orientation.h"

#endif  // ORVANE_SDK_ORVANE_SDK_H
