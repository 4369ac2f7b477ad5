#ifndef ORVANE_SDK_MEDIA_ELEMENTS_STREAM_FACTORY_H
#define ORVANE_SDK_MEDIA_ELEMENTS_STREAM_FACTORY_H

// How StreamFactory::CreateStream (declared with IStream) comes by a stream.
// The WebRTC stream with its pipelines is not part of this build yet, so the
// built-in creator refuses with std::runtime_error(kStreamsUnavailableMessage);
// the room reports that as a publish or subscribe error. Tests install a
// creator of their own to drive the room's stream handling without media.

#include <functional>
#include <memory>
#include <string>

#include "media_elements/IStream.h"

namespace orvane_sdk {
namespace media_elements {

extern const char kStreamsUnavailableMessage[];  // "Media streams are not available in this build"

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
