/*
 * Keeps one process-wide pair of GStreamer device monitors, one filtered to raw video sources and
 * one to raw audio sources, started when the single instance is built and stopped and released in
 * its destructor. Each query lists the monitor's current devices and turns each into a SourceInfo
 * whose deviceId is parsed from a device property; devices whose id stays -1 are dropped or
 * skipped. GetInstance must create the object before any query, because the constructor makes the
 * monitors. Caps lookup finds the device with a given id and splits its caps text into one string
 * per structure. IntersectSourceCaps then picks one of those strings for a wanted format.
 */
#include "media_elements/DeviceMonitor.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Logger/Logger.h"

namespace orvane_sdk {
namespace media_elements {

// The monitor pointers are static but are set by the constructor and cleared by the destructor, so
// they are non-null only while the instance lives.
std::shared_ptr<DeviceMonitor> DeviceMonitor::instance_;
GstDeviceMonitor* DeviceMonitor::device_video_monitor_ = nullptr;
GstDeviceMonitor* DeviceMonitor::device_audio_monitor_ = nullptr;

namespace {

const char kVideoDevicePrefix[] = "/dev/video";
// The subtraction leaves out the terminating null that sizeof counts.
constexpr size_t kVideoDevicePrefixLength = sizeof(kVideoDevicePrefix) - 1;  // 10

// The decimal number at the start of text, or -1 when it does not start with one.
int LeadingNumber(const char* text) {
  // The first-character check rejects a sign or leading space that strtol would accept, so "-1"
  // and " 3" give -1 rather than a number.
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  // errno is cleared first because strtol only sets it on overflow; a stale ERANGE would otherwise
  // reject a valid number.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // Parsing stops at the first non-digit, so "12abc" gives 12; a value that overflows long or
  // exceeds int gives -1.
  if (errno == ERANGE || value > INT_MAX) return -1;
  return static_cast<int>(value);
}

// Builds and starts a monitor that reports only devices of device_class whose caps match
// caps_text; the filter is added before the start. add_filter does not take the caller's caps
// reference, so g_autoptr drops it at scope end.
GstDeviceMonitor* CreateMonitor(const char* device_class, const char* caps_text) {
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  g_autoptr(GstCaps) caps = gst_caps_from_string(caps_text);
  gst_device_monitor_add_filter(monitor, device_class, caps);
  gst_device_monitor_start(monitor);
  return monitor;
}

// Frees a device list together with the reference that each GstDevice in it holds.
struct DeviceListDeleter {
  void operator()(GList* list) const { g_list_free_full(list, gst_object_unref); }
};
using DeviceList = std::unique_ptr<GList, DeviceListDeleter>;

// Gives whole frames per second from a structure's framerate. A list uses its first entry, a
// fraction is taken as is and a range uses its maximum; anything else keeps 1/1 and gives 1.
// Integer division truncates, so 30000/1001 gives 29 and 15/2 gives 7.
int FramesPerSecond(const GstStructure* structure) {
  const GValue* framerate = gst_structure_get_value(structure, "framerate");
  int numerator = 1;
  int denominator = 1;
  if (framerate != nullptr && GST_VALUE_HOLDS_LIST(framerate) &&
      gst_value_list_get_size(framerate) > 0) {
    framerate = gst_value_list_get_value(framerate, 0);
  }
  if (framerate != nullptr && GST_VALUE_HOLDS_FRACTION(framerate)) {
    numerator = gst_value_get_fraction_numerator(framerate);
    denominator = gst_value_get_fraction_denominator(framerate);
  } else if (framerate != nullptr && GST_VALUE_HOLDS_FRACTION_RANGE(framerate)) {
    const GValue* max = gst_value_get_fraction_range_max(framerate);
    numerator = gst_value_get_fraction_numerator(max);
    denominator = gst_value_get_fraction_denominator(max);
  }
  if (denominator <= 0) return INT_MAX;  // not computable: never rejected for its rate
  return numerator / denominator;
}

// Gives 0 for a missing structure or field, so wanted caps without width and height compare every
// candidate against 0 x 0.
int IntField(const GstStructure* structure, const char* name) {
  int value = 0;
  if (structure == nullptr || !gst_structure_get_int(structure, name, &value)) return 0;
  return value;
}

}  // namespace

// The function-local mutex guards only the creation check; every caller gets the same shared
// instance, which instance_ keeps alive until static destruction.
std::shared_ptr<DeviceMonitor> DeviceMonitor::GetInstance() {
  static std::mutex creation_mutex;
  std::lock_guard<std::mutex> lock(creation_mutex);
  if (!instance_) {
    // new is called directly because the constructor is private, which make_shared cannot reach.
    instance_ = std::shared_ptr<DeviceMonitor>(new DeviceMonitor());
  }
  return instance_;
}

DeviceMonitor::DeviceMonitor() {
  static const std::string kCategory = "DeviceMonitor";
  // GStreamer must be initialized before monitors are created; a library that is already
  // initialized is left as is.
  if (!gst_is_initialized()) {
    gst_init(nullptr, nullptr);
    Logger::getInstance()->logDebug(kCategory, "GStreamer was initialized");
  }
  device_video_monitor_ = CreateMonitor("Video/Source", "video/x-raw");
  device_audio_monitor_ = CreateMonitor("Audio/Source", "audio/x-raw");
}

DeviceMonitor::~DeviceMonitor() {
  // Each monitor is stopped before it is unreffed, and each pointer is reset so that the static
  // fields do not keep a released monitor.
  for (GstDeviceMonitor** monitor : {&device_video_monitor_, &device_audio_monitor_}) {
    if (*monitor != nullptr) {
      gst_device_monitor_stop(*monitor);
      gst_object_unref(*monitor);
      *monitor = nullptr;
    }
  }
}

GstDeviceMonitor* DeviceMonitor::GetMonitor(MediaType type) {
  // Any type other than kVIDEO selects the audio monitor.
  return type == kVIDEO ? device_video_monitor_ : device_audio_monitor_;
}

SourceInfo DeviceMonitor::GetSourceInfo(GstDevice* device, SourceType type) {
  static const std::string kCategory = "DeviceMonitor::GetSourceInfo";
  // deviceId starts at -1, the mark that callers use to drop a device, and stays -1 on every
  // failure path below.
  SourceInfo info{type, -1, ""};
  g_autofree gchar* display_name = gst_device_get_display_name(device);
  info.name = display_name != nullptr ? display_name : "";

  g_autoptr(GstStructure) properties = gst_device_get_properties(device);
  if (properties == nullptr) {
    Logger::getInstance()->logError(kCategory, "Failed to retrieve device properties");
    return info;
  }
  if (type == eVideo) {
    const gchar* path = gst_structure_get_string(properties, "device.path");
    if (path == nullptr) {
      Logger::getInstance()->logError(kCategory, "Failed to retrieve video devices");
    } else if (std::strlen(path) > kVideoDevicePrefixLength &&
               std::strncmp(path, kVideoDevicePrefix, kVideoDevicePrefixLength) == 0) {
      // This branch is reached only when path is longer than the prefix and starts with it.
      // "/dev/video2" gives 2, while "/dev/video" alone, "/dev/videoX" or any other path keeps -1.
      info.deviceId = LeadingNumber(path + kVideoDevicePrefixLength);
    }
  } else {
    const gchar* device_string = gst_structure_get_string(properties, "device.string");
    if (device_string == nullptr) {
      Logger::getInstance()->logError(kCategory, "Failed to retrieve audio devices");
    } else {
      // A device string that starts with anything but a digit keeps -1.
      info.deviceId = LeadingNumber(device_string);
    }
  }
  return info;
}

std::vector<SourceInfo> DeviceMonitor::GetDevicesInfo(SourceType type) {
  static const std::string kCategory = "DeviceMonitor::GetDevicesInfo";
  std::vector<SourceInfo> result;
  GstDeviceMonitor* monitor = GetMonitor(type == eVideo ? kVIDEO : kAUDIO);
  if (monitor == nullptr) {
    Logger::getInstance()->logError(kCategory, "Failed to retrieve device monitor");
    return result;
  }
  // The list and each device reference are freed when devices leaves scope, including on early
  // returns. An empty device list is a null GList, so it is logged as a failure.
  DeviceList devices(gst_device_monitor_get_devices(monitor));
  if (!devices) {
    Logger::getInstance()->logError(kCategory, "Failed to retrieve devices list");
    return result;
  }
  for (GList* item = devices.get(); item != nullptr; item = item->next) {
    SourceInfo info = GetSourceInfo(GST_DEVICE(item->data), type);
    // Devices whose id could not be parsed are left out; devices sharing the same id are all kept,
    // in monitor order.
    if (info.deviceId != -1) result.push_back(info);
  }
  return result;
}

int DeviceMonitor::GetDefaultDeviceId(SourceType type) {
  GstDeviceMonitor* monitor = GetMonitor(type == eVideo ? kVIDEO : kAUDIO);
  if (monitor == nullptr) return -1;
  DeviceList devices(gst_device_monitor_get_devices(monitor));
  int first = -1;
  // Walks the devices in monitor order. It remembers the first parsable id and returns at once the
  // first device whose properties carry a true is-default. For example, ids 3 then 1 with only 1
  // marked default give 1, and with none marked they give 3.
  for (GList* item = devices.get(); item != nullptr; item = item->next) {
    GstDevice* device = GST_DEVICE(item->data);
    const int id = GetSourceInfo(device, type).deviceId;
    if (id == -1) continue;
    if (first == -1) first = id;
    g_autoptr(GstStructure) properties = gst_device_get_properties(device);
    gboolean is_default = FALSE;
    if (properties != nullptr && gst_structure_get_boolean(properties, "is-default", &is_default) &&
        is_default) {
      return id;
    }
  }
  return first;
}

// Every separator yields a part, so empty parts are kept: "a;;b" gives {"a", "", "b"}, "a;" gives
// {"a", ""} and "" gives {""}.
std::vector<std::string> DeviceMonitor::split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t found = text.find(separator, start);
    if (found == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}

std::vector<std::string> DeviceMonitor::GetAllSourceCaps(MediaType type, int device_id) {
  GstDeviceMonitor* monitor = GetMonitor(type);
  // -1 is the unusable-id mark, so it never selects a device.
  if (monitor == nullptr || device_id == -1) return {};
  const SourceType source_type = type == kVIDEO ? eVideo : eAudio;
  DeviceList devices(gst_device_monitor_get_devices(monitor));
  for (GList* item = devices.get(); item != nullptr; item = item->next) {
    GstDevice* device = GST_DEVICE(item->data);
    // The first device whose parsed id equals device_id is used; later devices with the same id
    // are ignored.
    if (GetSourceInfo(device, source_type).deviceId != device_id) continue;
    g_autoptr(GstCaps) caps = gst_device_get_caps(device);
    if (caps == nullptr) return {};
    g_autofree gchar* caps_text = gst_caps_to_string(caps);
    // The text form separates caps structures with ';', giving one string per structure.
    return split(caps_text, ';');
  }
  return {};
}

GstCaps* DeviceMonitor::IntersectSourceCaps(MediaType type, gpointer wanted_caps, int device_id) {
  auto* wanted = static_cast<GstCaps*>(wanted_caps);
  if (wanted == nullptr || !GST_IS_CAPS(wanted)) return nullptr;
  const std::vector<std::string> candidates = GetAllSourceCaps(type, device_id);
  if (candidates.empty()) return nullptr;

  // The first pass returns the first candidate that can intersect the wanted caps, in device
  // order.
  for (const std::string& candidate : candidates) {
    g_autoptr(GstCaps) caps = gst_caps_from_string(candidate.c_str());
    if (caps != nullptr && gst_caps_can_intersect(caps, wanted)) {
      // g_steal_pointer hands the reference to the caller and clears caps, so g_autoptr does not
      // release it.
      return static_cast<GstCaps*>(g_steal_pointer(&caps));
    }
  }

  // No exact match: the largest-first device lists make the first candidate
  // that fits inside the wanted size at a usable rate the best choice.
  const GstStructure* wanted_structure =
      gst_caps_get_size(wanted) > 0 ? gst_caps_get_structure(wanted, 0) : nullptr;
  // Width and height come from the first wanted structure and are 0 when it or the field is
  // absent.
  const int wanted_width = IntField(wanted_structure, "width");
  const int wanted_height = IntField(wanted_structure, "height");
  const std::string wanted_name =
      wanted_structure != nullptr ? gst_structure_get_name(wanted_structure) : "";

  // Points at the last candidate that named the wanted media type, for use when none fits.
  const std::string* last_considered = nullptr;
  for (const std::string& candidate : candidates) {
    // Only candidates whose text contains the wanted structure name are weighed; an empty name
    // matches every candidate.
    if (candidate.find(wanted_name) == std::string::npos) continue;
    last_considered = &candidate;
    g_autoptr(GstCaps) caps = gst_caps_from_string(candidate.c_str());
    if (caps == nullptr || gst_caps_get_size(caps) == 0) continue;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    // Candidates below 5 whole frames per second are skipped; an uncomputable rate counts as
    // INT_MAX and passes.
    if (FramesPerSecond(structure) < 5) continue;
    // Example: with 1000x700 wanted and candidates 1920x1080, 1280x720 and 640x480 at 30 fps,
    // 640x480 is returned as the first within both limits.
    if (IntField(structure, "width") <= wanted_width &&
        IntField(structure, "height") <= wanted_height) {
      return static_cast<GstCaps*>(g_steal_pointer(&caps));
    }
  }
  // When no candidate fits, the last one naming the wanted type is returned, or the device's first
  // caps when none did, as a new reference owned by the caller.
  const std::string& fallback = last_considered != nullptr ? *last_considered : candidates.front();
  return gst_caps_from_string(fallback.c_str());
}

}  // namespace media_elements
}  // namespace orvane_sdk
