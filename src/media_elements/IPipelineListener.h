#ifndef ORVANE_SDK_MEDIA_ELEMENTS_I_PIPELINE_LISTENER_H
#define ORVANE_SDK_MEDIA_ELEMENTS_I_PIPELINE_LISTENER_H

namespace orvane_sdk {
namespace media_elements {

// What an internal pipeline reports to its stream: the quality figure, the
// size and rate of the sent video and its measured bitrate (bit/s). Called on
// the thread where the pipeline learns the value (configuration, frame
// pushes, its bitrate measurement thread).
class IPipelineListener {
 public:
  virtual ~IPipelineListener() = default;
  virtual void UpdateQoE(long qoe) = 0;
  virtual void UpdateVideoCaps(int width, int height, int fps) = 0;
  virtual void UpdateVideoBitrate(unsigned int bitrate) = 0;
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_I_PIPELINE_LISTENER_H
