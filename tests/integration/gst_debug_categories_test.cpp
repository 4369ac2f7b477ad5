// GStreamer debugging of the library: every debug category it logs to starts
// with "orvane", so that GST_DEBUG=orvane*:5 shows all of it, and the
// library's own log reaches GStreamer's debug system in the category "orvane"
// (log category in the function field) at the matching level.

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Logger/Logger.h"
#include "media_elements/KeyframeUtils.h"
#include "media_elements/MediaPipeline.h"

namespace {

// One captured debug message, with its strings copied out of GStreamer's memory so they outlive
// the callback.
struct Record {
  std::string category;
  GstDebugLevel level;
  std::string file;
  std::string function;
  std::string message;
};

// Every debug message that passes the thresholds, instead of printing it.
class DebugRecorder {
 public:
  // Replaces GStreamer's default printing handler with OnLog for as long as the recorder exists.
  DebugRecorder() {
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(&DebugRecorder::OnLog, this, nullptr);
  }
  // Undoes the constructor and drops the thresholds the tests raise. Later tests then neither log
  // into a destroyed recorder nor keep the raised debug levels.
  ~DebugRecorder() {
    gst_debug_remove_log_function_by_data(this);
    gst_debug_set_default_threshold(GST_LEVEL_NONE);
    gst_debug_unset_threshold_for_name("orvane*");
    gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
  }
  std::vector<Record> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  // May run on any streaming thread, hence the lock. Null file, function or text become empty
  // strings because a std::string cannot be built from a null pointer.
  static void OnLog(GstDebugCategory* category, GstDebugLevel level, const gchar* file,
                    const gchar* function, gint, GObject*, GstDebugMessage* message,
                    gpointer data) {
    auto* self = static_cast<DebugRecorder*>(data);
    const gchar* text = gst_debug_message_get(message);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back({gst_debug_category_get_name(category), level, file ? file : "",
                              function ? function : "", text ? text : ""});
  }

  std::mutex mutex_;
  std::vector<Record> records_;  // guarded by mutex_
};

class Environment : public testing::Environment {
 public:
  // GStreamer is initialised through the library once, before any test runs.
  void SetUp() override { orvane_sdk::media_elements::MediaPipeline::InitializeGStreamer(); }
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

// Records carry the file path as compiled; comparing base names lets them match the names gathered
// from the source tree.
std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The names of the library's source files (src/ and platform/).
std::set<std::string> LibrarySourceFiles() {
  // ORVANE_SOURCE_DIR names the source root. Only base names are kept, so files with the same name
  // in different directories count once.
  std::set<std::string> names;
  for (const char* dir : {"/src", "/platform"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(ORVANE_SOURCE_DIR) + dir)) {
      if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    }
  }
  return names;
}

TEST(GstDebugCategories, TheLibraryLogReachesTheOrvaneCategoryAtItsLevel) {
  struct Case {
    // A pointer to a Logger member taking the function name and the message, so every level goes
    // through the same loop.
    void (Logger::*write)(const std::string&, std::string);
    GstDebugLevel level;
  };
  const std::vector<Case> cases = {
      {&Logger::logError, GST_LEVEL_ERROR},  {&Logger::logWarning, GST_LEVEL_WARNING},
      {&Logger::logInfo, GST_LEVEL_INFO},    {&Logger::logDebug, GST_LEVEL_DEBUG},
      {&Logger::logTrace, GST_LEVEL_LOG},
  };
  DebugRecorder recorder;
  // Level 5 is DEBUG for every category starting with orvane; TRUE resets all other thresholds
  // first.
  gst_debug_set_threshold_from_string("orvane*:5", TRUE);
  for (const Case& c : cases) {
    (Logger::getInstance()->*c.write)("Room::OnOffer", "mirrored at " + std::to_string(c.level));
  }
  std::vector<Record> mirrored;
  for (const Record& record : recorder.Records()) {
    // rfind at position 0 is a starts-with test that keeps only this test's own messages.
    if (record.message.rfind("mirrored at ", 0) == 0) mirrored.push_back(record);
  }
  // Trace lines (GStreamer's LOG level, 6) are above the threshold 5.
  ASSERT_EQ(mirrored.size(), cases.size() - 1);
  // Comparing by index relies on records arriving in call order; the trace entry is the one left
  // out and it comes last, so the indices still line up.
  for (size_t i = 0; i < mirrored.size(); ++i) {
    EXPECT_EQ(mirrored[i].category, "orvane");
    EXPECT_EQ(mirrored[i].level, cases[i].level);
    EXPECT_EQ(mirrored[i].function, "Room::OnOffer");
    EXPECT_EQ(mirrored[i].message, "mirrored at " + std::to_string(cases[i].level));
  }

  // Raising the threshold to 6 (LOG) lets the trace line through, showing that logTrace maps to
  // GStreamer's LOG level.
  gst_debug_set_threshold_from_string("orvane*:6", TRUE);
  Logger::getInstance()->logTrace("Room::OnOffer", "a trace line");
  bool traced = false;
  for (const Record& record : recorder.Records()) {
    traced = traced || (record.message == "a trace line" && record.level == GST_LEVEL_LOG);
  }
  EXPECT_TRUE(traced);
}

TEST(GstDebugCategories, WhatTheLibraryLogsThroughGStreamerIsUnderTheOrvanePrefix) {
  const std::set<std::string> ours = LibrarySourceFiles();
  // Guards against a wrong source directory, which would make the filter below drop every record
  // and pass with nothing checked.
  ASSERT_GT(ours.count("KeyframeUtils.cpp"), 0u);
  DebugRecorder recorder;
  // DEBUG as the default threshold covers every category, so a library message under a non-orvane
  // category would still be recorded and caught.
  gst_debug_set_default_threshold(GST_LEVEL_DEBUG);

  // The library's own element, the key-frame gate and the log, briefly.
  GstHarness* modifier = gst_harness_new("nvframemodifier");
  gst_harness_set_src_caps_str(modifier,
                               "video/x-raw, format=RGBA, width=8, height=8, framerate=30/1");
  g_object_set(modifier->element, "watermark-fd", 12345, nullptr);  // no such buffer: a warning
  gst_harness_push(modifier, gst_buffer_new_allocate(nullptr, 8 * 8 * 4, nullptr));
  // try_pull returns null instead of waiting when the element produced no buffer.
  if (GstBuffer* out = gst_harness_try_pull(modifier)) gst_buffer_unref(out);
  gst_harness_teardown(modifier);

  GstHarness* gate = gst_harness_new("identity");
  gst_harness_set_src_caps_str(gate, "video/x-h264, stream-format=byte-stream, alignment=au");
  GstPad* pad = gst_element_get_static_pad(gate->element, "sink");
  // Only installing the gate on the sink pad is exercised; no buffer is pushed through it.
  orvane_sdk::media_elements::webrtc_utils_drop_until_keyframe(pad, TRUE);
  gst_object_unref(pad);
  gst_harness_teardown(gate);

  Logger::getInstance()->logDebug("StreamManager::FollowStream", "a library decision");

  std::set<std::string> categories;
  std::vector<std::string> outside;
  for (const Record& record : recorder.Records()) {
    // Only records from the library's own source files count; everything else is skipped by file
    // name.
    if (ours.count(BaseName(record.file)) == 0) continue;
    categories.insert(record.category);
    if (record.category.rfind("orvane", 0) != 0) {
      outside.push_back(record.category + " " + record.file + ": " + record.message);
    }
  }
  EXPECT_TRUE(outside.empty()) << testing::PrintToString(outside);
  // Exactly these three categories must appear, so a new category, or one that stops logging,
  // fails here.
  EXPECT_EQ(categories,
            (std::set<std::string>{"orvane", "orvane-framemodifier", "orvane-keyframe"}));
}

}  // namespace
