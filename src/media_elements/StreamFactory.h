#ifndef ORVANE_SDK_MEDIA_ELEMENTS_STREAM_FACTORY_H
#define ORVANE_SDK_MEDIA_ELEMENTS_STREAM_FACTORY_H

// Where streams come from.
//
//   1. The stream manager (on the Licode thread) calls
//      StreamFactory::CreateStream for every publication and subscription.
//   2. The creator in place builds the stream: the built-in one builds the
//      WebRTC Stream and hands it a shared pointer of itself
//      (ShareStreamPointer) before returning it.
//   3. Tests install a creator of their own (SetStreamCreator) to drive the
//      room's stream handling without media.
//
// Both calls are safe on any thread; the creator is read under a lock of its
// own that is not held while a stream is built.

#include <functional>
#include <memory>
#include <string>

#include "media_elements/IStream.h"

namespace orvane_sdk {
namespace media_elements {

class StreamFactory {
 public:
  // Builds a publishing (kSENDONLY) or subscribing (kRECVONLY) stream and
  // hands it a shared pointer of itself before returning it.
  static std::shared_ptr<IStream> CreateStream(const std::string& streamId,
                                               WebRtcEndpointType type,
                                               const StreamMediaSettings& settings,
                                               IStreamObserver* observer);
};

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
