/*
 * Registers a GstBaseSink subclass under a chosen element factory name for the lifetime of a
 * WindowSinkStandin, so lookups of that factory name build this sink. The sink accepts any raw
 * video and counts rendered buffers in "frames". It records the last handle given through
 * GstVideoOverlay in "window-handle". It also offers a writable "force-aspect-ratio" that
 * rendering never reads. The constructor and the destructor each change the registry first and
 * then call HardwarePlatform::Rescan.
 */
#include "support/window_sink_standin.h"

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <gst/video/videooverlay.h>

#include <stdexcept>
#include <vector>

#include "media_elements/HardwarePlatform.h"
#include "media_elements/MediaPipeline.h"

namespace orvane_test {

namespace {

// parent must stay first, because GObject casts treat a StandinSink pointer as a GstBaseSink and
// back. GObject zero-fills new instances, so handle and frames start at 0.
struct StandinSink {
  GstBaseSink parent;
  guint64 handle;   // guarded by the object lock
  gint frames;      // guarded by the object lock
  gboolean force_aspect_ratio;
};

// PROP_0 exists because GObject property ids must be non-zero.
enum { PROP_0, PROP_WINDOW_HANDLE, PROP_FRAMES, PROP_FORCE_ASPECT_RATIO };

// Only force-aspect-ratio is installed as writable, so GObject rejects writes to the other two
// before this function is reached.
void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  auto* self = reinterpret_cast<StandinSink*>(object);
  if (id == PROP_FORCE_ASPECT_RATIO) {
    GST_OBJECT_LOCK(self);
    self->force_aspect_ratio = g_value_get_boolean(value);
    GST_OBJECT_UNLOCK(self);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  auto* self = reinterpret_cast<StandinSink*>(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_WINDOW_HANDLE:
      g_value_set_uint64(value, self->handle);
      break;
    case PROP_FRAMES:
      g_value_set_int(value, self->frames);
      break;
    case PROP_FORCE_ASPECT_RATIO:
      g_value_set_boolean(value, self->force_aspect_ratio);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
  GST_OBJECT_UNLOCK(self);
}

// Counted under the object lock because rendering runs on the streaming thread while tests read
// "frames" from their own thread.
GstFlowReturn Render(GstBaseSink* sink, GstBuffer*) {
  GST_OBJECT_LOCK(sink);
  ++reinterpret_cast<StandinSink*>(sink)->frames;
  GST_OBJECT_UNLOCK(sink);
  return GST_FLOW_OK;
}

void SetWindowHandle(GstVideoOverlay* overlay, guintptr handle) {
  GST_OBJECT_LOCK(overlay);
  // The overlay pointer is the sink instance itself, so it is cast directly to the struct.
  reinterpret_cast<StandinSink*>(overlay)->handle = handle;
  GST_OBJECT_UNLOCK(overlay);
}

void OverlayInit(gpointer iface, gpointer) {
  static_cast<GstVideoOverlayInterface*>(iface)->set_window_handle = SetWindowHandle;
}

void InstanceInit(GTypeInstance* instance, gpointer) {
  auto* self = reinterpret_cast<StandinSink*>(instance);
  self->force_aspect_ratio = TRUE;
  // With sync off, the sink renders each buffer as soon as it arrives instead of waiting for its
  // timestamp on the clock, so "frames" rises without a running clock.
  gst_base_sink_set_sync(GST_BASE_SINK(self), FALSE);
}

void ClassInit(gpointer klass, gpointer) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  g_object_class_install_property(
      object_class, PROP_WINDOW_HANDLE,
      g_param_spec_uint64("window-handle", "Window handle", "Last handle set", 0, G_MAXUINT64, 0,
                          G_PARAM_READABLE));
  g_object_class_install_property(
      object_class, PROP_FRAMES,
      g_param_spec_int("frames", "Frames", "Buffers rendered", 0, G_MAXINT, 0, G_PARAM_READABLE));
  g_object_class_install_property(
      object_class, PROP_FORCE_ASPECT_RATIO,
      g_param_spec_boolean("force-aspect-ratio", "Force aspect ratio", "As on real sinks", TRUE,
                           G_PARAM_READWRITE));
  auto* element_class = GST_ELEMENT_CLASS(klass);
  // "(ANY)" accepts raw video with any caps features. The pad template takes its own reference to
  // the caps, so the local one is released afterwards.
  GstCaps* caps = gst_caps_from_string("video/x-raw(ANY)");
  gst_element_class_add_pad_template(element_class,
                                     gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);
  gst_element_class_set_static_metadata(element_class, "Window sink stand-in", "Sink/Video",
                                        "Counts frames and records the window handle",
                                        "Orvane SDK tests");
  GST_BASE_SINK_CLASS(klass)->render = Render;
}

GType StandinType() {
  static gsize type = 0;
  // g_once_init_enter lets the type be registered only once per process, even when several
  // instances or threads get here.
  if (g_once_init_enter(&type)) {
    GTypeInfo info{};
    info.class_size = sizeof(GstBaseSinkClass);
    info.class_init = ClassInit;
    info.instance_size = sizeof(StandinSink);
    info.instance_init = InstanceInit;
    GType registered = g_type_register_static(GST_TYPE_BASE_SINK, "OrvaneTestWindowSinkStandin",
                                              &info, static_cast<GTypeFlags>(0));
    GInterfaceInfo overlay{OverlayInit, nullptr, nullptr};
    g_type_add_interface_static(registered, GST_TYPE_VIDEO_OVERLAY, &overlay);
    g_once_init_leave(&type, registered);
  }
  return type;
}

// Removed factories are kept here, with their references, for the rest of the process.
std::vector<GstPluginFeature*>& RetiredFactories() {
  static std::vector<GstPluginFeature*> retired;  // used only from the test's main thread
  return retired;
}

}  // namespace

WindowSinkStandin::WindowSinkStandin(const std::string& factory_name) : name_(factory_name) {
  orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer();
  // GST_RANK_NONE keeps autoplugging from picking this sink, so only lookups by this exact name
  // find it.
  if (!gst_element_register(nullptr, name_.c_str(), GST_RANK_NONE, StandinType())) {
    throw std::runtime_error("cannot register stand-in " + name_);
  }
  orvane_sdk::media_elements::HardwarePlatform::Rescan();
}

WindowSinkStandin::~WindowSinkStandin() {
  // The lookup returns a new reference, and that reference is the one kept in RetiredFactories.
  GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), name_.c_str());
  if (feature != nullptr) {
    gst_registry_remove_feature(gst_registry_get(), feature);
    // Kept: an element class keeps pointing at the factory that first created it.
    RetiredFactories().push_back(feature);
  }
  orvane_sdk::media_elements::HardwarePlatform::Rescan();
}

}  // namespace orvane_test
