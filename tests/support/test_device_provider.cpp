/*
 * Defines two GObject types, a fake GstDevice and a GstDeviceProvider. The provider's probe builds
 * one device for each FakeDevice description held in a process-wide list.
 * RegisterFakeDeviceProvider fills that list and registers the provider once; after that, probing
 * and the lookup helpers FakeDevicesAnnounced and FindFakeDevice all read the same list. The
 * element a device creates is a test source, chosen by its device class.
 */
#include "support/test_device_provider.h"

#include <gst/gst.h>

#include <mutex>

namespace {

// A function-local static, so the list exists before its first use. In this file it is assigned
// only inside the call_once of RegisterFakeDeviceProvider.
std::vector<orvane_test::FakeDevice>& Devices() {
  static std::vector<orvane_test::FakeDevice> devices;
  return devices;
}

}  // namespace

G_BEGIN_DECLS

#define ORVANE_TYPE_FAKE_DEVICE (orvane_fake_device_get_type())
G_DECLARE_FINAL_TYPE(OrvaneFakeDevice, orvane_fake_device, ORVANE, FAKE_DEVICE, GstDevice)
struct _OrvaneFakeDevice {
  GstDevice parent;
};
G_DEFINE_TYPE(OrvaneFakeDevice, orvane_fake_device, GST_TYPE_DEVICE)

static GstElement* orvane_fake_device_create_element(GstDevice* device, const gchar* name) {
  // A class starting with "Audio", such as "Audio/Source", gets audiotestsrc; every other class,
  // such as "Video/Source", gets videotestsrc. g_autofree frees the class string.
  g_autofree gchar* device_class = gst_device_get_device_class(device);
  const char* factory = g_str_has_prefix(device_class, "Audio") ? "audiotestsrc" : "videotestsrc";
  return gst_element_factory_make(factory, name);
}

static void orvane_fake_device_class_init(OrvaneFakeDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = orvane_fake_device_create_element;
}
static void orvane_fake_device_init(OrvaneFakeDevice*) {}

#define ORVANE_TYPE_FAKE_DEVICE_PROVIDER (orvane_fake_device_provider_get_type())
G_DECLARE_FINAL_TYPE(OrvaneFakeDeviceProvider, orvane_fake_device_provider, ORVANE,
                     FAKE_DEVICE_PROVIDER, GstDeviceProvider)
struct _OrvaneFakeDeviceProvider {
  GstDeviceProvider parent;
};
G_DEFINE_TYPE(OrvaneFakeDeviceProvider, orvane_fake_device_provider, GST_TYPE_DEVICE_PROVIDER)

static GstDevice* MakeDevice(const orvane_test::FakeDevice& description) {
  g_autoptr(GstCaps) caps = gst_caps_from_string(description.caps.c_str());
  GstStructure* properties = nullptr;
  // With without_properties the device gets a null properties structure, and is_default is ignored
  // as well.
  if (!description.without_properties) {
    properties = gst_structure_new_empty("properties");
    for (const auto& property : description.properties) {
      gst_structure_set(properties, property.first.c_str(), G_TYPE_STRING,
                        property.second.c_str(), nullptr);
    }
    // is-default is stored as a boolean field, unlike the string fields added above.
    if (description.is_default) {
      gst_structure_set(properties, "is-default", G_TYPE_BOOLEAN, TRUE, nullptr);
    }
  }
  GstDevice* device = GST_DEVICE(g_object_new(
      ORVANE_TYPE_FAKE_DEVICE, "display-name", description.display_name.c_str(), "caps", caps,
      "device-class", description.device_class.c_str(), "properties", properties, nullptr));
  if (properties != nullptr) gst_structure_free(properties);
  return device;
}

static GList* orvane_fake_device_provider_probe(GstDeviceProvider*) {
  GList* devices = nullptr;
  for (const auto& description : Devices()) {
    // gst_object_ref_sink takes over the new device's floating reference, so the returned list
    // holds a full reference for each device.
    devices = g_list_append(devices, gst_object_ref_sink(MakeDevice(description)));
  }
  return devices;
}

static void orvane_fake_device_provider_class_init(OrvaneFakeDeviceProviderClass* klass) {
  GstDeviceProviderClass* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
  provider_class->probe = orvane_fake_device_provider_probe;
  gst_device_provider_class_set_static_metadata(provider_class, "Orvane test devices",
                                                "Source/Audio/Video",
                                                "Announces devices described by a test",
                                                "Orvane SDK tests");
}
static void orvane_fake_device_provider_init(OrvaneFakeDeviceProvider*) {}

G_END_DECLS

namespace orvane_test {

void RegisterFakeDeviceProvider(const std::vector<FakeDevice>& devices) {
  // Only the devices of the first call are kept; later calls with other devices change nothing.
  static std::once_flag once;
  std::call_once(once, [&devices]() {
    // GStreamer is initialized here only when the test has not done it already, since a provider
    // is registered with an initialized GStreamer.
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    // The list is filled before registration, so once the provider exists no probe can find it
    // empty.
    Devices() = devices;
    gst_device_provider_register(nullptr, "orvanefakedeviceprovider", GST_RANK_PRIMARY,
                                 ORVANE_TYPE_FAKE_DEVICE_PROVIDER);
  });
}

// Compares whole class strings, so "Video/Source" matches only a device whose class is exactly
// "Video/Source".
bool FakeDevicesAnnounced(const std::string& device_class) {
  for (const FakeDevice& device : Devices()) {
    if (device.device_class == device_class) return true;
  }
  return false;
}

// Returns the first device, in list order, that has a matching property pair. The pointer points
// into the process-wide list itself.
const FakeDevice* FindFakeDevice(const std::string& property, const std::string& value) {
  for (const FakeDevice& device : Devices()) {
    for (const auto& entry : device.properties) {
      if (entry.first == property && entry.second == value) return &device;
    }
  }
  return nullptr;
}

}  // namespace orvane_test
