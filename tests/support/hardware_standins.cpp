/*
 * Registers pass-through base-transform elements under hardware factory names for the lifetime of
 * a HardwareStandins object, so code that looks elements up by those names finds them on any
 * machine. Each name's spec supplies the klass, template caps and rank. One GType per name is
 * created once per process and reused, while the registry feature is added in the constructor and
 * removed in the destructor, and HardwarePlatform is rescanned after each change.
 */
#include "support/hardware_standins.h"

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "media_elements/HardwarePlatform.h"
#include "media_elements/MediaPipeline.h"

namespace orvane_test {

namespace {

struct StandinSpec {
  const char* klass;
  const char* sink_caps;
  const char* src_caps;
  int rank;
};

// Every hardware name has rank NONE, so it is reached only by name, while omxh264enc ranks above
// PRIMARY to test that selection skips it.
const std::map<std::string, StandinSpec>& Specs() {
  static const std::map<std::string, StandinSpec> specs = {
      {"nvvidconv",
       {"Filter/Converter/Video/Scaler/Hardware", "video/x-raw(ANY)", "video/x-raw(ANY)",
        GST_RANK_NONE}},
      {"nvv4l2decoder",
       {"Codec/Decoder/Video/Hardware",
        "video/x-h264; video/x-h265; video/x-vp8; video/x-vp9",
        "video/x-raw(memory:NVMM), format=(string)NV12", GST_RANK_NONE}},
      {"nvv4l2h264enc",
       {"Codec/Encoder/Video/Hardware", "video/x-raw(memory:NVMM)", "video/x-h264",
        GST_RANK_NONE}},
      {"nvv4l2h265enc",
       {"Codec/Encoder/Video/Hardware", "video/x-raw(memory:NVMM)", "video/x-h265",
        GST_RANK_NONE}},
      {"nvv4l2vp8enc",
       {"Codec/Encoder/Video/Hardware", "video/x-raw(memory:NVMM)", "video/x-vp8",
        GST_RANK_NONE}},
      {"nvv4l2vp9enc",
       {"Codec/Encoder/Video/Hardware", "video/x-raw(memory:NVMM)", "video/x-vp9",
        GST_RANK_NONE}},
      // A high-ranked OpenMAX encoder, which must never be chosen.
      {"omxh264enc",
       {"Codec/Encoder/Video", "video/x-raw", "video/x-h264", GST_RANK_PRIMARY + 100}},
  };
  return specs;
}

// Caps cross the stand-in as they would cross the real element: what one
// side takes is what the other side's template offers (an identity
// transform would make a decoder's sink refuse its own encoded caps).
GstCaps* StandinTransformCaps(GstBaseTransform* transform, GstPadDirection direction,
                              GstCaps*, GstCaps* filter) {
  // direction is the side the given caps are on, and the answer is the other pad's template; for
  // nvv4l2decoder, asking from the sink gives NVMM NV12.
  GstPad* other = direction == GST_PAD_SINK ? transform->srcpad : transform->sinkpad;
  GstCaps* caps = gst_pad_get_pad_template_caps(other);
  if (filter != nullptr) {
    // INTERSECT_FIRST keeps the filter's order of preference in the result.
    GstCaps* filtered = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = filtered;
  }
  // The caller takes ownership of the returned caps, which are a fresh reference either way.
  return caps;
}

void StandinClassInit(gpointer klass, gpointer class_data) {
  const auto* spec = static_cast<const StandinSpec*>(class_data);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  GstCaps* sink_caps = gst_caps_from_string(spec->sink_caps);
  GstCaps* src_caps = gst_caps_from_string(spec->src_caps);
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink_caps));
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src_caps));
  gst_caps_unref(sink_caps);
  gst_caps_unref(src_caps);
  gst_element_class_set_static_metadata(element_class, "Hardware stand-in", spec->klass,
                                        "Passes data through under a hardware factory name",
                                        "Orvane SDK tests");
  GST_BASE_TRANSFORM_CLASS(klass)->passthrough_on_same_caps = TRUE;
  GST_BASE_TRANSFORM_CLASS(klass)->transform_caps = StandinTransformCaps;
}

// class_data points into the static spec map, which lives for the whole process, so lazy class
// init can still read it later.
GType StandinType(const std::string& name, const StandinSpec& spec) {
  static std::mutex mutex;
  static std::map<std::string, GType> types;  // guarded by mutex
  std::lock_guard<std::mutex> lock(mutex);
  auto found = types.find(name);
  if (found != types.end()) return found->second;
  GTypeInfo info{};
  // Neither class nor instance adds fields, so the base transform's sizes are used.
  info.class_size = sizeof(GstBaseTransformClass);
  info.class_init = StandinClassInit;
  info.class_data = &spec;
  info.instance_size = sizeof(GstBaseTransform);
  std::string type_name = "OrvaneTestStandin_" + name;
  GType type = g_type_register_static(GST_TYPE_BASE_TRANSFORM, type_name.c_str(), &info,
                                      static_cast<GTypeFlags>(0));
  // GTypes cannot be unregistered, and registering a name twice fails, so later HardwareStandins
  // objects reuse the cached type.
  types[name] = type;
  return type;
}

// Holds the features removed by destructors, together with the references taken by the lookups.
std::vector<GstPluginFeature*>& RetiredFactories() {
  static std::vector<GstPluginFeature*> retired;  // used only from the test's main thread
  return retired;
}

}  // namespace

HardwareStandins::HardwareStandins(const std::vector<std::string>& names) : names_(names) {
  // GStreamer must be initialised before the registry is touched.
  orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer();
  for (const auto& name : names_) {
    auto spec = Specs().find(name);
    // An unknown name throws std::invalid_argument; registration failure throws
    // std::runtime_error.
    if (spec == Specs().end()) throw std::invalid_argument("no stand-in for " + name);
    if (!gst_element_register(nullptr, name.c_str(), spec->second.rank,
                              StandinType(name, spec->second))) {
      throw std::runtime_error("cannot register stand-in " + name);
    }
  }
  // The rescan runs after all names are registered, so the platform sees the full set at once.
  orvane_sdk::media_elements::HardwarePlatform::Rescan();
}

HardwareStandins::~HardwareStandins() {
  for (const auto& name : names_) {
    // The lookup returns a reference, and that reference is the one kept below.
    GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), name.c_str());
    if (feature != nullptr) {
      gst_registry_remove_feature(gst_registry_get(), feature);
      // Kept for the life of the process: the element class keeps pointing at
      // the factory that first created one of its elements, also after the
      // name is registered again.
      RetiredFactories().push_back(feature);
    }
  }
  // A second rescan makes the platform forget the removed names.
  orvane_sdk::media_elements::HardwarePlatform::Rescan();
}

// The five Jetson video elements; nvv4l2vp8enc and omxh264enc must be asked for by name.
std::vector<std::string> HardwareStandins::JetsonVideo() {
  return {"nvvidconv", "nvv4l2decoder", "nvv4l2h264enc", "nvv4l2h265enc", "nvv4l2vp9enc"};
}

}  // namespace orvane_test
