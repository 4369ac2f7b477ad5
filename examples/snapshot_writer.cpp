/*
 * Turns the decoded RGBA frames of watched streams into PNG files. Each Tap subscriber copies
 * every video frame into its Stream's latest Frame under frames_mutex_ through Keep, then forwards
 * the call to the next subscriber. WriteSnapshots and WriteContactSheet copy frames out under the
 * same lock and encode outside it. Single frames go straight to EncodePng, while the contact sheet
 * is first painted onto a Canvas with DrawScaled and its labels are drawn by textoverlay elements.
 * Each encode builds, runs and tears down its own GStreamer pipeline.
 */
#include "snapshot_writer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

constexpr int kTileWidth = 320;
constexpr int kTileHeight = 240;
constexpr int kLabelHeight = 26;
constexpr int kGap = 8;
constexpr uint8_t kBackground = 0x28;
// Counts the three bytes of the "..." suffix, so a shortened name keeps at most 15 bytes of its
// own.
constexpr size_t kMaxNameBytes = 18;

struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  // Every pixel starts as opaque grey; w and h are not checked, so the caller must keep them
  // positive.
  Canvas(int w, int h, uint8_t grey) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4) {
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = rgba[i + 1] = rgba[i + 2] = grey;
      rgba[i + 3] = 255;
    }
  }
};

struct Label {
  std::string text;
  int x = 0;
  int y = 0;
};

// Scales an RGBA frame into a box of the canvas (nearest neighbour), keeping
// its aspect ratio, centred on opaque black.
void DrawScaled(Canvas* canvas, int box_x, int box_y, int box_w, int box_h,
                const std::vector<uint8_t>& rgba, int width, int height) {
  // The whole box is painted black first, so the margins left by aspect-ratio fitting stay black,
  // and an empty frame leaves a black tile.
  for (int y = box_y; y < box_y + box_h; ++y) {
    uint8_t* row = &canvas->rgba[(static_cast<size_t>(y) * canvas->width + box_x) * 4];
    for (int x = 0; x < box_w; ++x) {
      row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
      row[x * 4 + 3] = 255;
    }
  }
  if (width <= 0 || height <= 0) return;
  // For 1280x720 into 320x240, scale is min(0.25, 0.333) = 0.25, giving 320x180 drawn 30 rows
  // below box_y.
  const double scale = std::min(static_cast<double>(box_w) / width, static_cast<double>(box_h) / height);
  const int w = std::max(1, static_cast<int>(width * scale));
  const int h = std::max(1, static_cast<int>(height * scale));
  const int left = box_x + (box_w - w) / 2;
  const int top = box_y + (box_h - h) / 2;
  for (int y = 0; y < h; ++y) {
    // The clamp keeps the source row in range when y / scale rounds up to the frame's height.
    const int from_y = std::min(height - 1, static_cast<int>(y / scale));
    for (int x = 0; x < w; ++x) {
      const int from_x = std::min(width - 1, static_cast<int>(x / scale));
      const uint8_t* from = &rgba[(static_cast<size_t>(from_y) * width + from_x) * 4];
      uint8_t* to = &canvas->rgba[(static_cast<size_t>(top + y) * canvas->width + left + x) * 4];
      std::copy(from, from + 3, to);
      to[3] = 255;
    }
  }
}

// Returns null when the factory is not installed; an added element belongs to the pipeline and is
// freed with it.
GstElement* Make(GstElement* pipeline, const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element != nullptr) gst_bin_add(GST_BIN(pipeline), element);
  return element;
}

// appsrc ! videoconvert ! textoverlay (one a label) ! videoconvert ! pngenc ! filesink
bool EncodePng(const Canvas& canvas, const std::vector<Label>& labels, const std::string& path) {
  GstElement* pipeline = gst_pipeline_new("snapshot");
  std::vector<GstElement*> chain = {Make(pipeline, "appsrc"), Make(pipeline, "videoconvert")};
  for (const Label& label : labels) {
    GstElement* overlay = Make(pipeline, "textoverlay");
    if (overlay != nullptr) {
      // The text is a property value, never parsed as a pipeline description.
      g_object_set(overlay, "text", label.text.c_str(), "font-desc", "Sans 11", "auto-resize",
                   FALSE, "xpad", 0, "ypad", 0, "deltax", label.x, "deltay", label.y, nullptr);
      gst_util_set_object_arg(G_OBJECT(overlay), "halignment", "left");
      gst_util_set_object_arg(G_OBJECT(overlay), "valignment", "top");
    }
    chain.push_back(overlay);
  }
  for (const char* factory : {"videoconvert", "pngenc", "filesink"}) chain.push_back(Make(pipeline, factory));
  // A null anywhere in the chain fails before any linking is tried.
  bool ok = std::find(chain.begin(), chain.end(), nullptr) == chain.end();
  // Links neighbours in chain order and stops at the first link that fails.
  for (size_t i = 1; ok && i < chain.size(); ++i) ok = gst_element_link(chain[i - 1], chain[i]);
  if (!ok) {
    std::cerr << "[snapshots] GStreamer's videoconvert, textoverlay, pngenc and filesink are needed\n";
    gst_object_unref(pipeline);
    return false;
  }

  GstElement* source = chain.front();
  // Caps describe exactly one RGBA frame of the canvas size; framerate 0/1 marks a still image.
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width",
                                      G_TYPE_INT, canvas.width, "height", G_TYPE_INT, canvas.height,
                                      "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
  // Time format lets the buffer's PTS and duration be read as timestamps.
  g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
  gst_caps_unref(caps);
  g_object_set(chain.back(), "location", path.c_str(), nullptr);

  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // The pixels are copied into the buffer, so the canvas need not outlive the pipeline.
  GstBuffer* buffer = gst_buffer_new_memdup(canvas.rgba.data(), canvas.rgba.size());
  GST_BUFFER_PTS(buffer) = 0;
  GST_BUFFER_DURATION(buffer) = GST_SECOND;
  gst_app_src_push_buffer(GST_APP_SRC(source), buffer);  // takes the buffer
  // End of stream after the single buffer lets pngenc and filesink finish and post the EOS that is
  // waited for below.
  gst_app_src_end_of_stream(GST_APP_SRC(source));

  GstBus* bus = gst_element_get_bus(pipeline);
  // A ten-second timeout yields a null message, which counts as failure without an error being
  // printed.
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ok = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message != nullptr && !ok) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::cerr << "[snapshots] " << path << ": " << (error != nullptr ? error->message : "?") << "\n";
    g_clear_error(&error);
  }
  if (message != nullptr) gst_message_unref(message);
  gst_object_unref(bus);
  // The pipeline is stopped before its last reference is dropped, also when it failed.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

}  // namespace

// Keeps each frame of one stream and passes it on.
class SnapshotWriter::Tap : public orvane_sdk::IStreamSubscriber {
 public:
  // stream_ stays valid because each Stream is held by unique_ptr, so map insertions never move
  // it.
  Tap(SnapshotWriter* writer, Stream* stream, orvane_sdk::IStreamSubscriber* next)
      : writer_(writer), stream_(stream), next_(next) {}
  void OnVideoFrame(unsigned char* data, size_t size, size_t stride,
                    orvane_sdk::VideoOrientation orientation) override {
    // The frame is kept before it is forwarded, and both happen on the caller's streaming thread.
    writer_->Keep(stream_, data, size, stride);
    if (next_ != nullptr) next_->OnVideoFrame(data, size, stride, orientation);
  }
  void OnAudioFrame(unsigned char* data, size_t size, int channels, int bps) override {
    if (next_ != nullptr) next_->OnAudioFrame(data, size, channels, bps);
  }

 private:
  SnapshotWriter* writer_;
  Stream* stream_;
  orvane_sdk::IStreamSubscriber* next_;
};

SnapshotWriter::SnapshotWriter(std::string directory) : directory_(std::move(directory)) {
  gst_init(nullptr, nullptr);
  // If the directory already exists, mkdir fails and the result is not checked; a directory that
  // cannot be written only shows as failed encodes.
  mkdir(directory_.c_str(), 0755);
}

SnapshotWriter::~SnapshotWriter() = default;

orvane_sdk::IStreamSubscriber* SnapshotWriter::Watch(long stream_id, const std::string& participant,
                                                     orvane_sdk::IStreamSubscriber* next) {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  // A new id gets a null entry here. Watching the same id again reuses its Stream, replaces the
  // label and keeps the first Tap with its first `next`.
  auto& stream = streams_[stream_id];
  if (!stream) {
    stream = std::make_unique<Stream>();
    stream->id = stream_id;
  }
  // Long names are cut to keep the label within its tile.
  std::string name = participant.empty() ? std::string("?") : participant;
  if (name.size() > kMaxNameBytes) {
    size_t cut = kMaxNameBytes - 3;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // UTF-8
    name = name.substr(0, cut) + "...";
  }
  stream->label = name + " \xC2\xB7 stream " + std::to_string(stream_id);
  // A subscriber handed out once stays: the library may still be calling it.
  if (!stream->tap) stream->tap = std::make_unique<Tap>(this, stream.get(), next);
  return stream->tap.get();
}

void SnapshotWriter::Keep(Stream* stream, const unsigned char* data, size_t size, size_t stride) {
  if (data == nullptr || stride < 4 || size < stride) return;
  // The stride is taken as four bytes per pixel with no padding. For example, stride 2560 with
  // size 1843200 gives a 640x720 frame.
  const int width = static_cast<int>(stride / 4);
  const int height = static_cast<int>(size / stride);
  std::lock_guard<std::mutex> lock(frames_mutex_);
  // Copies only whole rows, so any trailing partial row in `data` is dropped.
  stream->latest.rgba.assign(data, data + static_cast<size_t>(width) * height * 4);
  stream->latest.width = width;
  stream->latest.height = height;
  // The frame counter is what WriteSnapshots compares against `written` to skip unchanged streams.
  ++stream->latest.number;
}

SnapshotWriter::Frame SnapshotWriter::Latest(const Stream& stream) const {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  return stream.latest;
}

std::vector<std::string> SnapshotWriter::WriteSnapshots() {
  std::vector<Stream*> streams;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    // Raw pointers are collected under the lock; each frame is later copied separately through
    // Latest.
    for (auto& entry : streams_) streams.push_back(entry.second.get());
  }
  std::vector<std::string> written;
  for (Stream* stream : streams) {
    const Frame frame = Latest(*stream);
    // Skips streams with no frame yet and streams whose newest frame has already been written.
    if (frame.number == 0 || frame.number == stream->written) continue;
    Canvas canvas(frame.width, frame.height, 0);
    canvas.rgba = frame.rgba;
    const std::string path = directory_ + "/stream-" + std::to_string(stream->id) + ".png";
    if (EncodePng(canvas, {}, path)) {
      // `written` is advanced only on success, so a failed write is tried again on the next call.
      stream->written = frame.number;
      written.push_back(path);
    }
  }
  return written;
}

std::string SnapshotWriter::WriteContactSheet() {
  std::vector<std::pair<std::string, Frame>> tiles;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    // The std::map keeps tiles in ascending stream id order.
    for (auto& entry : streams_) tiles.emplace_back(entry.second->label, entry.second->latest);
  }
  // The placeholder's frame number is 0, so it gets the "no picture" label below.
  if (tiles.empty()) tiles.emplace_back("no streams were watched", Frame());
  const int count = static_cast<int>(tiles.size());
  // With five tiles there are ceil(sqrt 5) = 3 columns and (5 + 2) / 3 = 2 rows, giving a 992x556
  // sheet (3*328+8 by 2*274+8).
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  const int rows = (count + columns - 1) / columns;
  const int cell_w = kTileWidth + kGap;
  const int cell_h = kTileHeight + kLabelHeight + kGap;
  Canvas sheet(columns * cell_w + kGap, rows * cell_h + kGap, kBackground);
  std::vector<Label> labels;
  for (int i = 0; i < count; ++i) {
    const int x = kGap + (i % columns) * cell_w;
    const int y = kGap + (i / columns) * cell_h;
    const Frame& frame = tiles[i].second;
    DrawScaled(&sheet, x, y, kTileWidth, kTileHeight, frame.rgba, frame.width, frame.height);
    // Each label sits in the kLabelHeight strip under its tile, 4 pixels in from the tile's edges.
    labels.push_back({tiles[i].first, x + 4, y + kTileHeight + 4});
    if (frame.number == 0) labels.push_back({"no picture", x + kTileWidth / 2 - 36, y + kTileHeight / 2 - 9});
  }
  const std::string path = directory_ + "/contact-sheet.png";
  return EncodePng(sheet, labels, path) ? path : "";
}
