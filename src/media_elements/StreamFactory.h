#ifndef ORVANE_SDK_MEDIA_ELEMENTS_STREAM_FACTORY_H
#define ORVANE_SDK_MEDIA_ELEMENTS_STREAM_FACTORY_H

// How StreamFactory::CreateStream (declared with IStream) comes by a stream.
// The built-in creator builds the WebRTC Stream and hands it a shared pointer
// of itself. Tests install a creator of their own to drive the room's stream
// handling without media.

#include <functional>
#include <memory>
#include <string>

#include "media_elements/IStream.h"

namespace orvane_sdk {
namespace media_elements {

using StreamCreator = std::function<std::shared_ptr<IStream>(
    const std::string& streamId, WebRtcEndpointType type, const StreamMediaSettings& settings,
    IStreamObserver* observer)>;

// Replaces the process-wide creator; an empty one restores the built-in one.
// Safe to call from any thread; a creation already under way keeps the
// creator it started with.
void SetStreamCreator(StreamCreator creator);

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_STREAM_FACTORY_H
