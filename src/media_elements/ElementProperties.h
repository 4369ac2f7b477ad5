#ifndef ORVANE_SDK_MEDIA_ELEMENTS_ELEMENT_PROPERTIES_H
#define ORVANE_SDK_MEDIA_ELEMENTS_ELEMENT_PROPERTIES_H

// Property access that tolerates elements which lack a property or use
// another numeric type for it: the same settings are applied to stock and
// platform elements (and to stand-ins of the platform's), which do not all
// agree. A missing, read-only or out-of-range property is skipped and logged
// at debug level, never set half-way and never reported as a GLib critical.
// Safe on any thread (GObject property access).

#include <glib-object.h>

#include <string>

namespace orvane_sdk {
namespace media_elements {

class ElementProperties {
 public:
  // Integer, unsigned, 64-bit, boolean, enumeration or flags properties.
  static bool SetInt(gpointer object, const char* name, gint64 value);
  static bool SetBool(gpointer object, const char* name, bool value);
  static bool SetDouble(gpointer object, const char* name, double value);
  static bool SetString(gpointer object, const char* name, const std::string& value);
  // Reads an integer-like property (integers, enumerations, booleans).
  static bool GetInt(gpointer object, const char* name, gint64* value);
  static bool Has(gpointer object, const char* name);
};

}  // namespace media_elements
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MEDIA_ELEMENTS_ELEMENT_PROPERTIES_H
