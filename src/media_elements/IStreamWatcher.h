#ifndef ORVANE_SDK_MEDIA_ELEMENTS_I_STREAM_WATCHER_H
#define ORVANE_SDK_MEDIA_ELEMENTS_I_STREAM_WATCHER_H

#include <memory>

namespace orvane_sdk {
namespace media_elements {

class IStream;

// Implemented by the stream manager: a receiving stream that cannot recover
// asks to be replaced by a new stream built from the same description.
class IStreamWatcher {
 public:
  virtual ~IStreamWatcher() = default;
  virtual void RecreateStream(std::shared_ptr<IStream> stream) = 0;
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_I_STREAM_WATCHER_H
