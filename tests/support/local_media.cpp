/*
 * Test helpers for running GStreamer media chains in this process. They cover a pipeline owner
 * that stops before release, a subscriber that records delivered frames and bitrate reports behind
 * one mutex and condition variable, RGBA frame and PNG makers, and pad probes that tally RTP
 * packets or buffers. Each probe records into a State held by shared_ptr and owns its own heap
 * copy of that pointer, which GStreamer deletes through the probe's destroy notify. The two
 * install functions register subclasses of videotestsrc and audiotestsrc under the camera and
 * microphone factory names, first removing any registered feature of that name.
 */
#include "support/local_media.h"
#include "support/test_timing.h"

#include <gst/app/gstappsrc.h>
#include <gst/base/gstbasesrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "media_elements/HardwarePlatform.h"
#include "media_elements/MediaPipeline.h"
#include "support/test_device_provider.h"

namespace orvane_test {

TestPipeline::TestPipeline() {
  // GStreamer must be initialised before the first pipeline is created.
  orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer();
  pipeline_ = gst_pipeline_new(nullptr);
  // Sinking the floating reference makes this object the owner, so the unref in the destructor is
  // what releases the pipeline.
  gst_object_ref_sink(pipeline_);
}

TestPipeline::~TestPipeline() {
  // The pipeline goes to NULL first so its elements end their streaming threads before the last
  // reference is dropped.
  Stop();
  gst_object_unref(pipeline_);
}

// Returns nullptr when the factory is unknown. Otherwise the bin takes the new element's floating
// reference, so the pointer returned is borrowed from the pipeline.
GstElement* TestPipeline::Add(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element != nullptr) gst_bin_add(GST_BIN(pipeline_), element);
  return element;
}

bool TestPipeline::Play() {
  // An asynchronous or no-preroll change counts as success; only an outright failure gives false.
  return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void TestPipeline::Stop() { gst_element_set_state(pipeline_, GST_STATE_NULL); }

// The bytes are copied into the record, so nothing refers to the caller's buffer after return.
// frames_ keeps the most recent frames, while frame_count_ counts every frame ever delivered.
void RecordingLocalSubscriber::OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                                            orvane_sdk::VideoOrientation orientation) {
  std::lock_guard<std::mutex> lock(mutex_);
  LocalFrame frame;
  frame.size = size;
  frame.stride = stride;
  frame.orientation = orientation;
  frame.data.assign(data, data + size);
  frames_.push_back(std::move(frame));
  // Caps the history at 8: the ninth frame erases the first, so frames_ always holds the last
  // eight at most.
  if (frames_.size() > 8) frames_.erase(frames_.begin());
  ++frame_count_;
  changed_.notify_all();
}

void RecordingLocalSubscriber::OnBitrateUpdated(unsigned long bitrate) {
  std::lock_guard<std::mutex> lock(mutex_);
  bitrates_.push_back(bitrate);
  changed_.notify_all();
}

bool RecordingLocalSubscriber::WaitForFrames(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Compares against the total count, not frames_.size(), so waiting for 20 frames works although
  // only 8 are kept. Returns false when the scaled timeout passes first.
  return changed_.wait_for(lock, orvane_test::ScaledTimeout(timeout), [&] { return frame_count_ >= count; });
}

bool RecordingLocalSubscriber::WaitForBitrates(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, orvane_test::ScaledTimeout(timeout), [&] { return bitrates_.size() >= count; });
}

bool RecordingLocalSubscriber::WaitUntil(
    const std::function<bool(const std::vector<LocalFrame>&)>& pred,
    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // pred is re-run under mutex_ after each notify and sees at most the last 8 frames. It must not
  // call Frames(), Bitrates() or FrameCount(), since they lock the same non-recursive mutex.
  return changed_.wait_for(lock, orvane_test::ScaledTimeout(timeout), [&] { return pred(frames_); });
}

std::vector<LocalFrame> RecordingLocalSubscriber::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, so the caller may inspect it while callbacks keep
  // arriving.
  return frames_;
}

std::vector<unsigned long> RecordingLocalSubscriber::Bitrates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bitrates_;
}

size_t RecordingLocalSubscriber::FrameCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_count_;
}

orvane_sdk::media_elements::StreamMediaSettings VideoPublication(
    orvane_sdk::media_elements::CodecType codec, int width, int height) {
  // Only the codec and the video size are set; every other field keeps the record's default.
  orvane_sdk::media_elements::StreamMediaSettings settings;
  settings.videoCodecType_ = codec;
  settings.media_settings_.videoSettings.videoWidth = width;
  settings.media_settings_.videoSettings.videoHeight = height;
  return settings;
}

std::string CapsOf(GstElement* capsfilter) {
  g_autoptr(GstCaps) caps = nullptr;
  // g_object_get hands back a new caps reference, which g_autoptr releases; the string from
  // gst_caps_to_string is freed by g_autofree after copying into the result.
  g_object_get(capsfilter, "caps", &caps, nullptr);
  if (caps == nullptr) return "";
  g_autofree gchar* text = gst_caps_to_string(caps);
  return text;
}

std::vector<uint8_t> RgbaFrame(int width, int height,
                               const std::function<uint32_t(int, int)>& colour) {
  // Rows are packed with no padding (stride = width * 4). Each colour 0xRRGGBBAA is split
  // most-significant byte first, so 0x11223344 at (1, 0) becomes bytes 0x11, 0x22, 0x33, 0x44 at
  // offsets 4 to 7.
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = colour(x, y);
      uint8_t* p = frame.data() + (static_cast<size_t>(y) * width + x) * 4;
      p[0] = static_cast<uint8_t>(c >> 24);
      p[1] = static_cast<uint8_t>(c >> 16);
      p[2] = static_cast<uint8_t>(c >> 8);
      p[3] = static_cast<uint8_t>(c);
    }
  }
  return frame;
}

uint32_t PixelAt(const std::vector<uint8_t>& frame, size_t stride, int x, int y) {
  // Reverses RgbaFrame's byte order but takes an explicit stride, so padded rows can be read. With
  // stride 64, (2, 1) reads offset 64 + 8 = 72. There is no bounds check: x and y must lie inside
  // the frame.
  const uint8_t* p = frame.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool PushRgbaFrames(GstElement* appsrc, int width, int height, const std::vector<uint8_t>& frame,
                    int count) {
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width",
                                      G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                      "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
  // The caps are set before any push so the appsrc announces the format with the first buffer.
  g_object_set(appsrc, "caps", caps, nullptr);
  gst_caps_unref(caps);
  for (int i = 0; i < count; ++i) {
    // Each push gets its own copy of the bytes, because gst_app_src_push_buffer takes ownership of
    // the buffer it is given.
    GstBuffer* buffer = gst_buffer_new_memdup(frame.data(), frame.size());
    // Stops at the first refused buffer, for example once the appsrc is flushing or at EOS;
    // buffers already pushed stay pushed.
    if (gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer) != GST_FLOW_OK) return false;
  }
  return true;
}

TempPng::TempPng(int width, int height, uint32_t colour) {
  char pattern[] = "/tmp/orvane-watermark-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, hence the writable array. On failure both members stay
  // empty, and path() returns "".
  const char* directory = mkdtemp(pattern);
  if (directory == nullptr) return;
  directory_ = directory;
  path_ = directory_ + "/mark.png";
  FILE* file = fopen(path_.c_str(), "wb");
  // Here path_ is already set but no file exists. The destructor's unlink then fails harmlessly
  // and rmdir still removes the directory.
  if (file == nullptr) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // A uniform frame from RgbaFrame gives the PNG the same RGBA byte order that tests read with
  // PixelAt. Row y starts at y * width * 4, so row 2 of a 10-pixel-wide image starts at byte 80.
  const std::vector<uint8_t> rows = RgbaFrame(width, height, [&](int, int) { return colour; });
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rows.data() + static_cast<size_t>(y) * width * 4));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(file);
}

TempPng::~TempPng() {
  // The file goes first because rmdir removes only an empty directory.
  if (!path_.empty()) unlink(path_.c_str());
  if (!directory_.empty()) rmdir(directory_.c_str());
}

namespace {

template <typename State>
gulong AddStateProbe(GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback,
                     const std::shared_ptr<State>& state) {
  // The heap copy of the shared_ptr is the probe's own reference to State. GStreamer runs the
  // destroy notify when the probe is removed, which deletes that copy, so State lives as long as
  // either the capture object or the probe.
  return gst_pad_add_probe(pad, mask, callback, new std::shared_ptr<State>(state),
                           [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

void AddPacket(RtpCapture::State* state, GstBuffer* buffer) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  // Buffers that do not map as RTP are skipped without being recorded.
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
  gpointer extension = nullptr;
  guint extension_size = 0;
  // Set only when the first one-byte header extension with id 3 exists and carries exactly 3
  // bytes.
  const bool abs_send_time =
      gst_rtp_buffer_get_extension_onebyte_header(&rtp, 3, 0, &extension, &extension_size) &&
      extension_size == 3;
  RtpCapture::Packet packet{gst_rtp_buffer_get_payload_type(&rtp), gst_rtp_buffer_get_ssrc(&rtp),
                            abs_send_time};
  // The header fields are read before unmapping, and the mapping ends before the lock is taken, so
  // the mutex is never held while the buffer is mapped.
  gst_rtp_buffer_unmap(&rtp);
  std::lock_guard<std::mutex> lock(state->mutex);
  state->packets.push_back(packet);
  state->changed.notify_all();
}

GstPadProbeReturn OnRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
  RtpCapture::State* state = static_cast<std::shared_ptr<RtpCapture::State>*>(data)->get();
  // The probe mask includes both kinds, so a list is unpacked and each buffer in it is recorded in
  // order.
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    AddPacket(state, GST_PAD_PROBE_INFO_BUFFER(info));
  } else if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
      AddPacket(state, gst_buffer_list_get(list, i));
    }
  }
  // The probe only observes: data always passes on unchanged.
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  BufferCounter::State* state = static_cast<std::shared_ptr<BufferCounter::State>*>(data)->get();
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // The whole buffer is copied each time so Last() can return the latest bytes; the copy is made
  // before locking to keep the lock short.
  std::vector<uint8_t> bytes(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
  std::lock_guard<std::mutex> lock(state->mutex);
  ++state->buffers;
  // Any buffer without the DELTA_UNIT flag counts as a key frame, whatever its media type.
  if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) ++state->key_frames;
  state->bytes += bytes.size();
  state->last = std::move(bytes);
  state->changed.notify_all();
  return GST_PAD_PROBE_OK;
}

}  // namespace

RtpCapture::RtpCapture(GstPad* pad)
    : pad_(GST_PAD(gst_object_ref(pad))), state_(std::make_shared<State>()) {
  probe_ = AddStateProbe(
      pad_,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      OnRtp, state_);
}

RtpCapture::~RtpCapture() {
  gst_pad_remove_probe(pad_, probe_);
  gst_object_unref(pad_);
}

bool RtpCapture::WaitForPackets(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The wait is on the total number of packets recorded; the list is never trimmed.
  return state_->changed.wait_for(lock, orvane_test::ScaledTimeout(timeout), [&] { return state_->packets.size() >= count; });
}

std::vector<RtpCapture::Packet> RtpCapture::Packets() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->packets;
}

BufferCounter::BufferCounter(GstPad* pad)
    : pad_(GST_PAD(gst_object_ref(pad))), state_(std::make_shared<State>()) {
  // Only single buffers are probed: buffers sent as a buffer list pass this pad uncounted.
  probe_ = AddStateProbe(pad_, GST_PAD_PROBE_TYPE_BUFFER, OnBuffer, state_);
}

BufferCounter::~BufferCounter() {
  gst_pad_remove_probe(pad_, probe_);
  gst_object_unref(pad_);
}

bool BufferCounter::WaitForBuffers(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, orvane_test::ScaledTimeout(timeout), [&] { return state_->buffers >= count; });
}

size_t BufferCounter::Buffers() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->buffers;
}

size_t BufferCounter::KeyFrames() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->key_frames;
}

uint64_t BufferCounter::Bytes() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->bytes;
}

std::vector<uint8_t> BufferCounter::Last() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Empty until the first buffer arrives.
  return state_->last;
}

namespace {

// The videotestsrc GType, resolved once and reused as the parent for every camera factory name.
GType g_camera_parent = 0;

// Property id 0 is reserved by GObject, so "device" is 1.
enum { PROP_CAMERA_0, PROP_CAMERA_DEVICE };

void CameraSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (id == PROP_CAMERA_DEVICE) {
    // The string is kept as object data; g_free releases the previous value when it is replaced
    // and the last value when the object is finalised.
    g_object_set_data_full(object, "device", g_value_dup_string(value), g_free);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void CameraGetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id == PROP_CAMERA_DEVICE) {
    // Gives NULL until "device" has been set, because the spec's default is not stored here.
    // CameraChangeState treats NULL as "/dev/video0".
    g_value_set_string(value, static_cast<const gchar*>(g_object_get_data(object, "device")));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

GstElementClass* g_camera_parent_class = nullptr;

// Opening, as a V4L2 camera does on its way to READY: when the test device
// provider announced cameras, only theirs open, each with its own picture.
GstStateChangeReturn CameraChangeState(GstElement* element, GstStateChange transition) {
  // Only the NULL to READY step is checked, and only once fake video sources were announced;
  // otherwise every device opens. A device such as "/dev/video1" with no announced path fails with
  // a not-found element error.
  if (transition == GST_STATE_CHANGE_NULL_TO_READY && FakeDevicesAnnounced("Video/Source")) {
    const auto* set = static_cast<const gchar*>(g_object_get_data(G_OBJECT(element), "device"));
    const std::string device = set != nullptr ? set : "/dev/video0";
    const FakeDevice* announced = FindFakeDevice("device.path", device);
    if (announced == nullptr) {
      GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND,
                        ("Cannot identify device '%s'.", device.c_str()), (nullptr));
      return GST_STATE_CHANGE_FAILURE;
    }
    // A negative pattern leaves videotestsrc's own default in place.
    if (announced->pattern >= 0) g_object_set(element, "pattern", announced->pattern, nullptr);
  }
  // Every transition, the checked one included once it has passed, is handled by videotestsrc.
  return g_camera_parent_class->change_state(element, transition);
}

void CameraClassInit(gpointer klass, gpointer) {
  // Saved so CameraChangeState can chain up to videotestsrc.
  g_camera_parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
  GST_ELEMENT_CLASS(klass)->change_state = CameraChangeState;
  // Like a V4L2 camera, it may be linked for JPEG output as well (it only
  // ever produces raw video).
  GstPadTemplate* raw = gst_element_class_get_pad_template(
      GST_ELEMENT_CLASS(g_type_class_peek_parent(klass)), "src");
  // The parent's caps are copied rather than changed. The new template, also named "src", takes
  // precedence over the inherited one for this class, and gst_pad_template_new takes its own
  // reference, hence the unref below.
  GstCaps* caps = gst_caps_copy(GST_PAD_TEMPLATE_CAPS(raw));
  gst_caps_append(caps, gst_caps_from_string("image/jpeg; video/x-raw(memory:NVMM)"));
  gst_element_class_add_pad_template(GST_ELEMENT_CLASS(klass),
                                     gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = CameraSetProperty;
  object_class->get_property = CameraGetProperty;
  // Installed with the same id that CameraSetProperty and CameraGetProperty switch on.
  g_object_class_install_property(
      object_class, PROP_CAMERA_DEVICE,
      g_param_spec_string("device", "Device", "Device location", "/dev/video0",
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void CameraInstanceInit(GTypeInstance* instance, gpointer) {
  // As a live source it produces data only in PLAYING, as a capture device does.
  gst_base_src_set_live(GST_BASE_SRC(instance), TRUE);
}

}  // namespace

// Results are memoised per factory name under the mutex. A later call for the same name, even
// after a failure, returns the first result without registering again.
bool InstallCameraStandin(const char* factory_name) {
  static std::mutex mutex;
  static std::map<std::string, bool> installed;  // guarded by mutex
  std::lock_guard<std::mutex> lock(mutex);
  const std::string name = factory_name;
  auto found = installed.find(name);
  if (found != installed.end()) return found->second;

  orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer();
  if (g_camera_parent == 0) {
    GstElementFactory* factory = gst_element_factory_find("videotestsrc");
    // A failure here is cached only for this name; a call with another name retries, because
    // g_camera_parent is still 0.
    if (factory == nullptr) return installed[name] = false;
    GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory));
    gst_object_unref(factory);
    if (loaded == nullptr) return installed[name] = false;
    g_camera_parent = gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded));
    gst_object_unref(loaded);
  }
  GTypeQuery query;
  g_type_query(g_camera_parent, &query);
  GTypeInfo info{};
  // Class and instance sizes come from the parent, so the subclass adds no fields; GTypeInfo holds
  // them as guint16.
  info.class_size = static_cast<guint16>(query.class_size);
  info.class_init = CameraClassInit;
  info.instance_size = static_cast<guint16>(query.instance_size);
  info.instance_init = CameraInstanceInit;
  // GType names must be unique, so each factory name gets its own type, e.g. "v4l2src" gives
  // "OrvaneTestCamera_v4l2src".
  const std::string type_name = "OrvaneTestCamera_" + name;
  const GType type = g_type_register_static(g_camera_parent, type_name.c_str(), &info,
                                            static_cast<GTypeFlags>(0));
  GstRegistry* registry = gst_registry_get();
  GstPluginFeature* existing = gst_registry_lookup_feature(registry, name.c_str());
  if (existing != nullptr) {
    gst_registry_remove_feature(registry, existing);
    // Kept: element classes may still point at the factory.
    static std::vector<GstPluginFeature*> retired;
    retired.push_back(existing);
  }
  // A null plugin registers a static element of rank none under the factory name. The rescan that
  // follows lets HardwarePlatform see the changed factory set.
  const bool ok = gst_element_register(nullptr, name.c_str(), GST_RANK_NONE, type) == TRUE;
  orvane_sdk::media_elements::HardwarePlatform::Rescan();
  return installed[name] = ok;
}

namespace {

void MicrophoneSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  // Id 1 is "device", as installed in MicrophoneClassInit.
  if (id == 1) {
    g_object_set_data_full(object, "device", g_value_dup_string(value), g_free);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}
void MicrophoneGetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id == 1) {
    g_value_set_string(value, static_cast<const gchar*>(g_object_get_data(object, "device")));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}
void MicrophoneClassInit(gpointer klass, gpointer) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = MicrophoneSetProperty;
  object_class->get_property = MicrophoneGetProperty;
  g_object_class_install_property(
      object_class, 1,
      g_param_spec_string("device", "Device", "ALSA device", "hw:0",
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}
void MicrophoneInstanceInit(GTypeInstance* instance, gpointer) {
  // is-live makes it produce only in PLAYING, as a capture device does.
  g_object_set(instance, "is-live", TRUE, "wave", 0, nullptr);
}

}  // namespace

// Unlike the camera, only success is memoised, so a failed install is retried on the next call,
// and HardwarePlatform is not rescanned.
bool InstallMicrophoneStandin() {
  static std::mutex mutex;
  static bool installed = false;  // guarded by mutex
  std::lock_guard<std::mutex> lock(mutex);
  if (installed) return true;
  GstElementFactory* factory = gst_element_factory_find("audiotestsrc");
  if (factory == nullptr) return false;
  GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory));
  gst_object_unref(factory);
  if (loaded == nullptr) return false;
  const GType parent = gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded));
  gst_object_unref(loaded);
  GTypeQuery query;
  g_type_query(parent, &query);
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(query.class_size);
  info.class_init = MicrophoneClassInit;
  info.instance_size = static_cast<guint16>(query.instance_size);
  info.instance_init = MicrophoneInstanceInit;
  const GType type = g_type_register_static(parent, "OrvaneTestMicrophone", &info,
                                            static_cast<GTypeFlags>(0));
  GstRegistry* registry = gst_registry_get();
  if (GstPluginFeature* existing = gst_registry_lookup_feature(registry, "alsasrc")) {
    gst_registry_remove_feature(registry, existing);  // a real ALSA source, if installed
  }
  installed = gst_element_register(nullptr, "alsasrc", GST_RANK_NONE, type) == TRUE;
  return installed;
}

}  // namespace orvane_test
