#ifndef ORVANE_SDK_MEDIA_ELEMENTS_DEVICE_MONITOR_H
#define ORVANE_SDK_MEDIA_ELEMENTS_DEVICE_MONITOR_H

// Process-wide list of cameras and microphones, from GStreamer's device
// monitoring. A device is identified by N of /dev/videoN (video) or by the
// leading number of its ALSA "device.string" (audio); -1 marks an unusable one.
// Safe to use from any thread.

#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

#include "media_elements/MediaTypes.h"
#include "orvane_sdk/source_type.h"

namespace orvane_sdk {
namespace media_elements {

class DeviceMonitor {
 public:
  static std::shared_ptr<DeviceMonitor> GetInstance();
  ~DeviceMonitor();

  std::vector<SourceInfo> GetDevicesInfo(SourceType type);
  // The id of the device to use when none is chosen: the one GStreamer names
  // the system default (its "is-default" property), else the first usable
  // device of the monitor; -1 when there is none.
  int GetDefaultDeviceId(SourceType type);
  // The caps of the device with that id, one string per caps structure.
  std::vector<std::string> GetAllSourceCaps(MediaType type, int device_id);
  // The device caps to use for wanted_caps (a GstCaps*); caller owns the result.
  GstCaps* IntersectSourceCaps(MediaType type, gpointer wanted_caps, int device_id);

  static std::vector<std::string> split(const std::string& text, char separator);

 private:
  DeviceMonitor();
  GstDeviceMonitor* GetMonitor(MediaType type);
  SourceInfo GetSourceInfo(GstDevice* device, SourceType type);

  static std::shared_ptr<DeviceMonitor> instance_;
  static GstDeviceMonitor* device_video_monitor_;
  static GstDeviceMonitor* device_audio_monitor_;
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_DEVICE_MONITOR_H
