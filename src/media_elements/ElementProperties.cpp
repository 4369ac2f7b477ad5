/*
 * Sets and reads GObject properties by name after checking that the property exists and is
 * writable or readable, that the value fits the property's numeric type, and that the property's
 * own limits accept it. Any refusal is logged at debug level and returns false. The numeric
 * setters share one path: FindWritable gets the spec, FillNumber converts a 64-bit integer or a
 * double into a GValue of the property's type, and Apply validates and sets it. Every GValue
 * initialised here is unset on each return path.
 */
#include "media_elements/ElementProperties.h"

#include "Logger/Logger.h"

namespace orvane_sdk {
namespace media_elements {

namespace {

const std::string kCategory = "ElementProperties";

// Names an object for log text: its name property when the class has one, otherwise its type name,
// and "NULL" for a non-object.
std::string ObjectName(gpointer object) {
  if (object == nullptr || !G_IS_OBJECT(object)) return "NULL";
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(object), "name") != nullptr) {
    gchar* name = nullptr;
    // g_object_get returns a newly allocated copy of the string, which is freed right after it is
    // copied into result.
    g_object_get(object, "name", &name, nullptr);
    std::string result = name != nullptr ? name : "";
    g_free(name);
    return result;
  }
  return G_OBJECT_TYPE_NAME(object);
}

// Returns the spec only for an existing writable property; a missing or read-only one is logged
// and gives nullptr.
GParamSpec* FindWritable(gpointer object, const char* name) {
  if (object == nullptr || name == nullptr || !G_IS_OBJECT(object)) return nullptr;
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
  if (spec == nullptr || (spec->flags & G_PARAM_WRITABLE) == 0) {
    Logger::getInstance()->logDebug(
        kCategory, ObjectName(object) + " has no writable property " + std::string(name));
    return nullptr;
  }
  return spec;
}

// Sets the prepared value unless the property would have to clamp it.
bool Apply(gpointer object, GParamSpec* spec, GValue* value, const std::string& text) {
  // g_param_value_validate returns true when it had to change the value to fit the spec, for
  // example 200 for an int property limited to 0..100. The value is then refused rather than set
  // clamped.
  if (g_param_value_validate(spec, value)) {
    Logger::getInstance()->logDebug(kCategory, "Value " + text + " is out of range for " +
                                                   ObjectName(object) + "::" + spec->name);
    g_value_unset(value);
    return false;
  }
  g_object_set_property(G_OBJECT(object), spec->name, value);
  g_value_unset(value);
  return true;
}

// Fills a value already initialised to type, using the integer or the double argument according to
// the fundamental type. It returns false when the integer is outside the target's range or the
// type is not numeric, boolean, enum or flags.
bool FillNumber(GValue* value, GType type, gint64 number, double real) {
  switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_INT:
      if (number < G_MININT || number > G_MAXINT) return false;
      g_value_set_int(value, static_cast<gint>(number));
      return true;
    case G_TYPE_UINT:
      if (number < 0 || number > G_MAXUINT) return false;
      g_value_set_uint(value, static_cast<guint>(number));
      return true;
    case G_TYPE_LONG:
      g_value_set_long(value, static_cast<glong>(number));
      return true;
    case G_TYPE_ULONG:
      if (number < 0) return false;
      g_value_set_ulong(value, static_cast<gulong>(number));
      return true;
    case G_TYPE_INT64:
      g_value_set_int64(value, number);
      return true;
    case G_TYPE_UINT64:
      if (number < 0) return false;
      g_value_set_uint64(value, static_cast<guint64>(number));
      return true;
    case G_TYPE_BOOLEAN:
      // Any non-zero number is true, so SetInt with 5 on a boolean property sets it to true.
      g_value_set_boolean(value, number != 0);
      return true;
    case G_TYPE_ENUM:
      if (number < G_MININT || number > G_MAXINT) return false;
      // The enum number is checked only against the int range; whether it names a member is left
      // to the validation in Apply.
      g_value_set_enum(value, static_cast<gint>(number));
      return true;
    case G_TYPE_FLAGS:
      if (number < 0 || number > G_MAXUINT) return false;
      g_value_set_flags(value, static_cast<guint>(number));
      return true;
    case G_TYPE_DOUBLE:
      // Floating types take real, not number, so SetInt and SetBool also pass a double copy of
      // their value.
      g_value_set_double(value, real);
      return true;
    case G_TYPE_FLOAT:
      g_value_set_float(value, static_cast<float>(real));
      return true;
    default:
      return false;
  }
}

bool SetNumber(gpointer object, const char* name, gint64 number, double real,
               const std::string& text) {
  GParamSpec* spec = FindWritable(object, name);
  if (spec == nullptr) return false;
  GValue value = G_VALUE_INIT;
  // The value is initialised to the property's exact type, not its fundamental type, so enum and
  // flags values carry the property's own type.
  g_value_init(&value, spec->value_type);
  if (!FillNumber(&value, spec->value_type, number, real)) {
    Logger::getInstance()->logDebug(kCategory, "Value " + text + " does not fit " +
                                                   ObjectName(object) + "::" + name);
    g_value_unset(&value);
    return false;
  }
  return Apply(object, spec, &value, text);
}

}  // namespace

bool ElementProperties::SetInt(gpointer object, const char* name, gint64 value) {
  return SetNumber(object, name, value, static_cast<double>(value), std::to_string(value));
}

bool ElementProperties::SetBool(gpointer object, const char* name, bool value) {
  // true is 1 and false is 0 for every numeric property type.
  return SetNumber(object, name, value ? 1 : 0, value ? 1.0 : 0.0, value ? "true" : "false");
}

bool ElementProperties::SetDouble(gpointer object, const char* name, double value) {
  GParamSpec* spec = FindWritable(object, name);
  if (spec == nullptr) return false;
  const GType fundamental = G_TYPE_FUNDAMENTAL(spec->value_type);
  // A property that is not floating goes through the integer path with the value truncated toward
  // zero, so 2.9 sets 2 and -2.9 sets -2.
  if (fundamental != G_TYPE_DOUBLE && fundamental != G_TYPE_FLOAT) {
    return SetNumber(object, name, static_cast<gint64>(value), value, std::to_string(value));
  }
  GValue gvalue = G_VALUE_INIT;
  g_value_init(&gvalue, spec->value_type);
  // FillNumber cannot fail here, because the type is known to be double or float.
  FillNumber(&gvalue, spec->value_type, 0, value);
  return Apply(object, spec, &gvalue, std::to_string(value));
}

bool ElementProperties::SetString(gpointer object, const char* name, const std::string& value) {
  GParamSpec* spec = FindWritable(object, name);
  if (spec == nullptr) return false;
  // Only exact string properties are accepted; no conversion from other types is tried.
  if (spec->value_type != G_TYPE_STRING) {
    Logger::getInstance()->logDebug(kCategory, ObjectName(object) + "::" + name +
                                                   " is not a string property");
    return false;
  }
  GValue gvalue = G_VALUE_INIT;
  g_value_init(&gvalue, G_TYPE_STRING);
  g_value_set_string(&gvalue, value.c_str());
  return Apply(object, spec, &gvalue, value);
}

// Reads the property into a value of its own type and widens integer-like kinds into gint64.
// Doubles, strings and other types return false and leave *value unchanged.
bool ElementProperties::GetInt(gpointer object, const char* name, gint64* value) {
  if (object == nullptr || name == nullptr || value == nullptr || !G_IS_OBJECT(object)) {
    return false;
  }
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
  if (spec == nullptr || (spec->flags & G_PARAM_READABLE) == 0) return false;
  GValue gvalue = G_VALUE_INIT;
  g_value_init(&gvalue, spec->value_type);
  g_object_get_property(G_OBJECT(object), name, &gvalue);
  bool ok = true;
  switch (G_TYPE_FUNDAMENTAL(spec->value_type)) {
    case G_TYPE_INT:
      *value = g_value_get_int(&gvalue);
      break;
    case G_TYPE_UINT:
      *value = g_value_get_uint(&gvalue);
      break;
    case G_TYPE_LONG:
      *value = g_value_get_long(&gvalue);
      break;
    case G_TYPE_ULONG:
      *value = static_cast<gint64>(g_value_get_ulong(&gvalue));
      break;
    case G_TYPE_INT64:
      *value = g_value_get_int64(&gvalue);
      break;
    case G_TYPE_UINT64:
      *value = static_cast<gint64>(g_value_get_uint64(&gvalue));
      break;
    case G_TYPE_BOOLEAN:
      *value = g_value_get_boolean(&gvalue) ? 1 : 0;
      break;
    case G_TYPE_ENUM:
      *value = g_value_get_enum(&gvalue);
      break;
    case G_TYPE_FLAGS:
      *value = g_value_get_flags(&gvalue);
      break;
    default:
      ok = false;
      break;
  }
  g_value_unset(&gvalue);
  return ok;
}

bool ElementProperties::Has(gpointer object, const char* name) {
  // Reports only whether the property exists; it may still be read-only or write-only.
  return object != nullptr && name != nullptr && G_IS_OBJECT(object) &&
         g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

}  // namespace media_elements
}  // namespace orvane_sdk
