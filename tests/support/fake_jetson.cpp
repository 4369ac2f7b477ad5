/*
 * Registers GStreamer element types that fake three hardware encoders and a hardware frame
 * modifier, so that tests can drive the hardware path and then read back what the elements were
 * asked to do. Each encoder instance keeps its settings and counters in one struct guarded by its
 * own GMutex. Property calls reach those fields by id through UintField or BoolField. The chain
 * function counts and drops buffers, the state handler counts READY-to-NULL transitions, and the
 * "force-IDR" action signal counts requests. The modifier is a base transform that only stores its
 * properties under the object lock and passes data through. Each registration function runs its
 * work once per process, and the encoder one makes HardwarePlatform rescan afterwards.
 */
#include "support/fake_jetson.h"

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include <map>
#include <mutex>
#include <string>

#include "media_elements/HardwarePlatform.h"

namespace orvane_test {

namespace {

// ---------------------------------------------------------------------------
// Encoder

struct FakeEncoder {
  // GstElement must come first, because every callback reinterprets the object pointer as a
  // FakeEncoder.
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;
  // Guards every field below: buffers are counted on the streaming thread while the test reads
  // properties from its own thread.
  GMutex lock;
  guint bitrate;
  guint peak_bitrate;
  guint preset_level;
  gboolean ratecontrol_enable;
  gboolean maxperf_enable;
  guint iframeinterval;
  gboolean measure_latency;
  guint control_rate;
  guint profile;
  // The three counters are only ever increased by the element and are exposed as read-only
  // properties.
  guint buffers;
  guint force_idr_count;
  guint restarts;
};

struct FakeEncoderClass {
  GstElementClass parent_class;
};

// Property ids start after a zero placeholder, because GObject does not accept property id 0.
enum {
  PROP_ENC_0,
  PROP_BITRATE,
  PROP_PEAK_BITRATE,
  PROP_PRESET_LEVEL,
  PROP_RATECONTROL_ENABLE,
  PROP_MAXPERF_ENABLE,
  PROP_IFRAMEINTERVAL,
  PROP_MEASURE_LATENCY,
  PROP_CONTROL_RATE,
  PROP_PROFILE,
  PROP_BUFFERS,
  PROP_FORCE_IDR_COUNT,
  PROP_RESTARTS,
};

// Returns null for boolean and unknown ids, so the property handlers can try both lookups in turn.
guint* UintField(FakeEncoder* self, guint id) {
  switch (id) {
    case PROP_BITRATE: return &self->bitrate;
    case PROP_PEAK_BITRATE: return &self->peak_bitrate;
    case PROP_PRESET_LEVEL: return &self->preset_level;
    case PROP_IFRAMEINTERVAL: return &self->iframeinterval;
    case PROP_CONTROL_RATE: return &self->control_rate;
    case PROP_PROFILE: return &self->profile;
    case PROP_BUFFERS: return &self->buffers;
    case PROP_FORCE_IDR_COUNT: return &self->force_idr_count;
    case PROP_RESTARTS: return &self->restarts;
    default: return nullptr;
  }
}

gboolean* BoolField(FakeEncoder* self, guint id) {
  switch (id) {
    case PROP_RATECONTROL_ENABLE: return &self->ratecontrol_enable;
    case PROP_MAXPERF_ENABLE: return &self->maxperf_enable;
    case PROP_MEASURE_LATENCY: return &self->measure_latency;
    default: return nullptr;
  }
}

// At most one of the two lookups matches a given id, and unknown ids change nothing; GObject
// rejects writes to the read-only counters before this handler is called.
void EncoderSetProperty(GObject* object, guint id, const GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<FakeEncoder*>(object);
  g_mutex_lock(&self->lock);
  if (guint* field = UintField(self, id)) *field = g_value_get_uint(value);
  if (gboolean* field = BoolField(self, id)) *field = g_value_get_boolean(value);
  g_mutex_unlock(&self->lock);
}

void EncoderGetProperty(GObject* object, guint id, GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<FakeEncoder*>(object);
  g_mutex_lock(&self->lock);
  if (guint* field = UintField(self, id)) g_value_set_uint(value, *field);
  if (gboolean* field = BoolField(self, id)) g_value_set_boolean(value, *field);
  g_mutex_unlock(&self->lock);
}

// Class handler of the "force-IDR" action signal; it receives the emitting instance as its only
// argument.
void EncoderForceIdr(FakeEncoder* self) {
  g_mutex_lock(&self->lock);
  ++self->force_idr_count;
  g_mutex_unlock(&self->lock);
}

// The chain function owns the buffer, so it is released here; nothing is pushed on the src pad,
// and returning OK keeps upstream streaming.
GstFlowReturn EncoderChain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  auto* self = reinterpret_cast<FakeEncoder*>(parent);
  g_mutex_lock(&self->lock);
  ++self->buffers;
  g_mutex_unlock(&self->lock);
  gst_buffer_unref(buffer);
  return GST_FLOW_OK;
}

// A restart is counted on each READY-to-NULL step, so taking the element from PLAYING down to NULL
// counts exactly once.
GstStateChangeReturn EncoderChangeState(GstElement* element, GstStateChange transition) {
  auto* self = reinterpret_cast<FakeEncoder*>(element);
  if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
    g_mutex_lock(&self->lock);
    ++self->restarts;
    g_mutex_unlock(&self->lock);
  }
  // Chaining up is required: GstElement's default handler activates and deactivates the pads and
  // performs the state change itself.
  auto* parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(element)));
  return parent_class->change_state(element, transition);
}

// The mutex is cleared before chaining up, because the parent's finalize releases the instance.
void EncoderFinalize(GObject* object) {
  auto* self = reinterpret_cast<FakeEncoder*>(object);
  g_mutex_clear(&self->lock);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

// class_data carries the src caps text given for each kind at registration, so the three types
// share every callback but differ in their src template.
void EncoderClassInit(gpointer klass, gpointer class_data) {
  const auto* src_caps_text = static_cast<const char*>(class_data);
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  object_class->set_property = EncoderSetProperty;
  object_class->get_property = EncoderGetProperty;
  object_class->finalize = EncoderFinalize;
  element_class->change_state = EncoderChangeState;

  // The counters use ro, so tests can read them but g_object_set cannot write them.
  const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  const auto ro = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  // Unsigned properties span the full 0 to G_MAXUINT range; each default here must match the value
  // EncoderInit stores.
  auto uint_property = [&](guint id, const char* name, guint def, GParamFlags flags) {
    g_object_class_install_property(object_class, id,
                                    g_param_spec_uint(name, name, name, 0, G_MAXUINT, def, flags));
  };
  auto bool_property = [&](guint id, const char* name, gboolean def) {
    g_object_class_install_property(object_class, id,
                                    g_param_spec_boolean(name, name, name, def, rw));
  };
  uint_property(PROP_BITRATE, "bitrate", 4000000, rw);
  uint_property(PROP_PEAK_BITRATE, "peak-bitrate", 0, rw);
  uint_property(PROP_PRESET_LEVEL, "preset-level", 1, rw);
  bool_property(PROP_RATECONTROL_ENABLE, "ratecontrol-enable", FALSE);
  bool_property(PROP_MAXPERF_ENABLE, "maxperf-enable", TRUE);
  uint_property(PROP_IFRAMEINTERVAL, "iframeinterval", 30, rw);
  bool_property(PROP_MEASURE_LATENCY, "MeasureEncoderLatency", TRUE);
  uint_property(PROP_CONTROL_RATE, "control-rate", 0, rw);
  uint_property(PROP_PROFILE, "profile", 9, rw);
  uint_property(PROP_BUFFERS, "buffers", 0, ro);
  uint_property(PROP_FORCE_IDR_COUNT, "force-idr-count", 0, ro);
  uint_property(PROP_RESTARTS, "restarts", 0, ro);

  // RUN_LAST together with ACTION lets callers call g_signal_emit_by_name(element, "force-IDR"),
  // which runs EncoderForceIdr; the signal takes no arguments and returns nothing.
  g_signal_new_class_handler("force-IDR", G_TYPE_FROM_CLASS(klass),
                             static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                             G_CALLBACK(EncoderForceIdr), nullptr, nullptr, nullptr, G_TYPE_NONE,
                             0);

  // The sink accepts only raw video in NVMM memory, so plain system-memory video cannot link
  // straight into it.
  GstCaps* sink_caps = gst_caps_from_string("video/x-raw(memory:NVMM)");
  GstCaps* src_caps = gst_caps_from_string(src_caps_text);
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink_caps));
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src_caps));
  // The pad templates hold their own references to the caps, so the local ones are dropped here.
  gst_caps_unref(sink_caps);
  gst_caps_unref(src_caps);
  gst_element_class_set_static_metadata(element_class, "Fake Jetson encoder",
                                        "Codec/Encoder/Video/Hardware",
                                        "Counts and drops hardware frames", "Orvane SDK tests");
}

// GObject zero-fills instance memory, so only the non-zero defaults are stored here, repeating the
// param spec defaults so a get before any set returns what the spec advertises.
void EncoderInit(GTypeInstance* instance, gpointer klass) {
  auto* self = reinterpret_cast<FakeEncoder*>(instance);
  g_mutex_init(&self->lock);
  self->bitrate = 4000000;
  self->preset_level = 1;
  self->maxperf_enable = TRUE;
  self->iframeinterval = 30;
  self->measure_latency = TRUE;
  self->profile = 9;
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  // Both pads are built from the class templates, so each type's src pad carries the caps text
  // chosen at registration.
  self->sinkpad =
      gst_pad_new_from_template(gst_element_class_get_pad_template(element_class, "sink"), "sink");
  gst_pad_set_chain_function(self->sinkpad, EncoderChain);
  // Nothing goes downstream, not even the stream's events.
  gst_pad_set_event_function(self->sinkpad, [](GstPad*, GstObject*, GstEvent* event) -> gboolean {
    // Each event, caps and EOS included, is dropped yet reported as handled, so upstream sees it
    // accepted.
    gst_event_unref(event);
    return TRUE;
  });
  self->srcpad =
      gst_pad_new_from_template(gst_element_class_get_pad_template(element_class, "src"), "src");
  // The element takes ownership of the newly created pads.
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
}

// ---------------------------------------------------------------------------
// Frame modifier

struct FakeModifier {
  // The base transform must come first for the same casts as in FakeEncoder.
  GstBaseTransform parent;
  // These fields only hold property values; no code here reads them while frames pass.
  gboolean sw_only;
  gint handle_alpha;
  gint watermark_fd;
  gint watermark_x;
  gint watermark_y;
  gdouble watermark_alpha;
};

struct FakeModifierClass {
  GstBaseTransformClass parent_class;
};

enum {
  PROP_MOD_0,
  PROP_SW_ONLY,
  PROP_HANDLE_ALPHA,
  PROP_WATERMARK_FD,
  PROP_WATERMARK_X,
  PROP_WATERMARK_Y,
  PROP_WATERMARK_ALPHA,
};

// Uses the object lock instead of a mutex of its own; unknown ids are ignored.
void ModifierSetProperty(GObject* object, guint id, const GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<FakeModifier*>(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_SW_ONLY: self->sw_only = g_value_get_boolean(value); break;
    case PROP_HANDLE_ALPHA: self->handle_alpha = g_value_get_int(value); break;
    case PROP_WATERMARK_FD: self->watermark_fd = g_value_get_int(value); break;
    case PROP_WATERMARK_X: self->watermark_x = g_value_get_int(value); break;
    case PROP_WATERMARK_Y: self->watermark_y = g_value_get_int(value); break;
    case PROP_WATERMARK_ALPHA: self->watermark_alpha = g_value_get_double(value); break;
    default: break;
  }
  GST_OBJECT_UNLOCK(self);
}

void ModifierGetProperty(GObject* object, guint id, GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<FakeModifier*>(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_SW_ONLY: g_value_set_boolean(value, self->sw_only); break;
    case PROP_HANDLE_ALPHA: g_value_set_int(value, self->handle_alpha); break;
    case PROP_WATERMARK_FD: g_value_set_int(value, self->watermark_fd); break;
    case PROP_WATERMARK_X: g_value_set_int(value, self->watermark_x); break;
    case PROP_WATERMARK_Y: g_value_set_int(value, self->watermark_y); break;
    case PROP_WATERMARK_ALPHA: g_value_set_double(value, self->watermark_alpha); break;
    default: break;
  }
  GST_OBJECT_UNLOCK(self);
}

// Defaults are sw-only TRUE and watermark-alpha 1.0; handle-alpha is limited to 0..2 and
// watermark-alpha to 0.0..1.0.
void ModifierClassInit(gpointer klass, gpointer) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  object_class->set_property = ModifierSetProperty;
  object_class->get_property = ModifierGetProperty;
  const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object_class, PROP_SW_ONLY, g_param_spec_boolean("sw-only", "sw-only", "", TRUE, rw));
  g_object_class_install_property(
      object_class, PROP_HANDLE_ALPHA,
      g_param_spec_int("handle-alpha", "handle-alpha", "", 0, 2, 0, rw));
  g_object_class_install_property(
      object_class, PROP_WATERMARK_FD,
      g_param_spec_int("watermark-fd", "watermark-fd", "", G_MININT, G_MAXINT, 0, rw));
  g_object_class_install_property(
      object_class, PROP_WATERMARK_X,
      g_param_spec_int("watermark-x", "watermark-x", "", G_MININT, G_MAXINT, 0, rw));
  g_object_class_install_property(
      object_class, PROP_WATERMARK_Y,
      g_param_spec_int("watermark-y", "watermark-y", "", G_MININT, G_MAXINT, 0, rw));
  g_object_class_install_property(
      object_class, PROP_WATERMARK_ALPHA,
      g_param_spec_double("watermark-alpha", "watermark-alpha", "", 0.0, 1.0, 1.0, rw));
  // Both signals carry a guint and a pointer and have no class handler; nothing here emits them,
  // so they exist only for code that connects to them.
  for (const char* name : {"on-buffer-pre-marking", "on-buffer"}) {
    g_signal_new(name, G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                 G_TYPE_NONE, 2, G_TYPE_UINT, G_TYPE_POINTER);
  }
  // One caps object serves both templates.
  GstCaps* caps = gst_caps_from_string("video/x-raw(ANY)");
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);
  gst_element_class_set_static_metadata(element_class, "Fake hardware frame modifier",
                                        "Filter/Effect/Video", "Passes frames through",
                                        "Orvane SDK tests");
  // With no transform function set, identical caps on both sides let buffers pass through
  // untouched.
  GST_BASE_TRANSFORM_CLASS(klass)->passthrough_on_same_caps = TRUE;
}

// Only non-zero default; it must match the watermark-alpha param spec default of 1.0.
void ModifierInit(GTypeInstance* instance, gpointer) {
  reinterpret_cast<FakeModifier*>(instance)->watermark_alpha = 1.0;
}

}  // namespace

// The function-local static runs the lambda once; later calls return its first result, even false,
// which also prevents g_type_register_static from being called twice with the same type name.
bool RegisterFakeJetsonEncoders() {
  static const bool registered = [] {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    static const std::map<std::string, const char*> kinds = {
        {"nvv4l2h264enc", "video/x-h264"},
        {"nvv4l2h265enc", "video/x-h265"},
        {"nvv4l2vp9enc", "video/x-vp9"},
    };
    // The map iterates in key order: h264, h265, then vp9; if one registration fails, the kinds
    // registered before it stay registered.
    for (const auto& kind : kinds) {
      GTypeInfo info{};
      info.class_size = sizeof(FakeEncoderClass);
      info.class_init = EncoderClassInit;
      // Class init runs lazily, when the class is first used, so class_data must outlive this
      // call; it points at a string literal.
      info.class_data = kind.second;
      info.instance_size = sizeof(FakeEncoder);
      info.instance_init = EncoderInit;
      const std::string type_name = "OrvaneFake_" + kind.first;
      const GType type = g_type_register_static(GST_TYPE_ELEMENT, type_name.c_str(), &info,
                                                static_cast<GTypeFlags>(0));
      // A null plugin registers the factory for this process only, and PRIMARY rank makes
      // autoplugging prefer these encoders.
      if (!gst_element_register(nullptr, kind.first.c_str(), GST_RANK_PRIMARY, type)) return false;
    }
    // The rescan runs after all three names exist, so the platform's detection sees them.
    orvane_sdk::media_elements::HardwarePlatform::Rescan();
    return true;
  }();
  return registered;
}

// Rank NONE keeps autoplugging from ever choosing this element; code reaches it only by factory
// name. No rescan follows this registration.
bool RegisterFakeHardwareFrameModifier() {
  static const bool registered = [] {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    GTypeInfo info{};
    info.class_size = sizeof(FakeModifierClass);
    info.class_init = ModifierClassInit;
    info.instance_size = sizeof(FakeModifier);
    info.instance_init = ModifierInit;
    const GType type = g_type_register_static(GST_TYPE_BASE_TRANSFORM, "OrvaneFakeHwModifier",
                                              &info, static_cast<GTypeFlags>(0));
    // The comparison turns the gboolean result into a bool.
    return gst_element_register(nullptr, "nvframemodifier", GST_RANK_NONE, type) == TRUE;
  }();
  return registered;
}

}  // namespace orvane_test
