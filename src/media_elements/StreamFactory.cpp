#include "media_elements/StreamFactory.h"

#include <mutex>
#include <stdexcept>

#include "Logger/Logger.h"

namespace orvane_sdk {
namespace media_elements {

const char kStreamsUnavailableMessage[] = "Media streams are not available in this build";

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
    // The WebRTC stream and its pipelines come with the media part of the
    // library; until then every publication and subscription stops here.
    Logger::getInstance()->logError("StreamFactory::CreateStream",
                                    std::string(kStreamsUnavailableMessage) + " (stream " +
                                        streamId + ")");
    throw std::runtime_error(kStreamsUnavailableMessage);
  }
  return creator(streamId, type, settings, observer);
}

}  // namespace media_elements
}  // namespace orvane_sdk
