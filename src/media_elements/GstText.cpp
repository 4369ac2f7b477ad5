/*
 * Turns GStreamer elements and caps into std::string for logs and factory checks, freeing each
 * GLib string it obtains.
 */
#include "media_elements/GstText.h"

namespace orvane_sdk {
namespace media_elements {

std::string ElementName(GstElement* element) {
  if (element == nullptr) return "NULL";
  g_autofree gchar* name = gst_element_get_name(element);
  return name != nullptr ? name : "";
}

std::string FactoryName(GstElement* element) {
  GstElementFactory* factory = element != nullptr ? gst_element_get_factory(element) : nullptr;
  // The factory is not referenced here, so its name is copied into the result and nothing is
  // unreferenced.
  return factory != nullptr ? GST_OBJECT_NAME(factory) : "";
}

std::string CapsText(const GstCaps* caps) {
  if (caps == nullptr) return "NULL";
  g_autofree gchar* text = gst_caps_to_string(caps);
  return text != nullptr ? text : "";
}

}  // namespace media_elements
}  // namespace orvane_sdk
