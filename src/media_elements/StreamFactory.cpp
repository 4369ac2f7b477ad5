/*
 * Picks the stream creator at call time. A process-wide StreamCreator, kept in function-local
 * statics behind one mutex, takes the place of the built-in Stream construction whenever it is
 * non-empty.
 */
#include "media_elements/StreamFactory.h"

#include <mutex>
#include <stdexcept>

#include "Logger/Logger.h"
#include "media_elements/Stream.h"

namespace orvane_sdk {
namespace media_elements {

namespace {

std::mutex& CreatorMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by CreatorMutex(); empty = the built-in creator.
StreamCreator& InstalledCreator() {
  static StreamCreator creator;
  return creator;
}

}  // namespace

void SetStreamCreator(StreamCreator creator) {
  std::lock_guard<std::mutex> lock(CreatorMutex());
  InstalledCreator() = std::move(creator);
}

std::shared_ptr<IStream> StreamFactory::CreateStream(const std::string& streamId,
                                                     WebRtcEndpointType type,
                                                     const StreamMediaSettings& settings,
                                                     IStreamObserver* observer) {
  StreamCreator creator;
  {
    std::lock_guard<std::mutex> lock(CreatorMutex());
    creator = InstalledCreator();
  }
  if (!creator) {
    auto stream = std::make_shared<Stream>(streamId, type, settings, observer);
    // Runs only after make_shared, because shared_from_this needs an existing owning shared_ptr
    // and so cannot run inside Stream's constructor.
    stream->ShareStreamPointer();
    return stream;
  }
  // An installed creator's stream is returned as it is. The factory makes no ShareStreamPointer
  // call for it.
  return creator(streamId, type, settings, observer);
}

}  // namespace media_elements
}  // namespace orvane_sdk
