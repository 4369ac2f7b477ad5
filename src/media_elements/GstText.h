#ifndef ORVANE_SDK_MEDIA_ELEMENTS_GST_TEXT_H
#define ORVANE_SDK_MEDIA_ELEMENTS_GST_TEXT_H

// GStreamer objects as text, for logs and for decisions by factory: the one
// home of these helpers for the streams, the pipelines and the encoders.
// Stateless; safe on any thread.

#include <gst/gst.h>

#include <string>

namespace orvane_sdk {
namespace media_elements {

// The element's name; "NULL" for no element.
std::string ElementName(GstElement* element);
// The name of the factory that made the element; "" when there is none.
// Decisions go by factory: an element's own name follows the type name of
// whatever provides the factory (a platform element, a stand-in).
std::string FactoryName(GstElement* element);
// The caps as GStreamer prints them; "NULL" for no caps.
std::string CapsText(const GstCaps* caps);

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_GST_TEXT_H
