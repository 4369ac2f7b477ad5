/*
 * Checks how GHandle owns GStreamer and GLib objects. TakeReference sinks a floating object or
 * adds a reference. Adopt takes over a reference that already exists without changing the count.
 * Reset, move and release then pass that ownership on or end it. Finalized sees the moment an
 * object dies through a weak reference, and CriticalCapture collects critical log messages, so
 * each test can prove when an object is freed and what was logged.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "media_elements/GHandle.h"

using orvane_sdk::media_elements::Adopt;
using orvane_sdk::media_elements::GHandle;
using orvane_sdk::media_elements::TakeReference;

namespace {

class GHandleTest : public ::testing::Test {
 protected:
  // The suite runs gst_init once, before any test makes an element; without it the factory lookups
  // used below find no registry.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// Notes when an object is finalized.
struct Finalized {
  // The weak-reference callback writes through the address of done, so a Finalized must stay alive
  // until the object it watches has been finalized.
  explicit Finalized(gpointer object) {
    g_object_weak_ref(
        G_OBJECT(object), [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &done);
  }
  bool done = false;
};

// Collects the critical warnings logged meanwhile.
class CriticalCapture {
 public:
  CriticalCapture() {
    // The old default handler is kept so the destructor can put it back; while capturing, every
    // message goes through this lambda instead.
    previous_ = g_log_set_default_handler(
        [](const gchar*, GLogLevelFlags level, const gchar* message, gpointer data) {
          // Only critical messages are recorded; messages of any other level are dropped, not
          // passed on to the old handler.
          if (level & G_LOG_LEVEL_CRITICAL) {
            static_cast<std::vector<std::string>*>(data)->push_back(message);
          }
        },
        &messages_);
  }
  ~CriticalCapture() { g_log_set_default_handler(previous_, nullptr); }
  const std::vector<std::string>& Messages() const { return messages_; }

 private:
  GLogFunc previous_;
  std::vector<std::string> messages_;
};

TEST_F(GHandleTest, TakingAReferenceSinksAFloatingElementAndDropsItAtTheEnd) {
  GstElement* element = gst_element_factory_make("identity", nullptr);
  // A freshly made element starts floating, which is what makes this a test of sinking rather than
  // of plain referencing.
  ASSERT_TRUE(g_object_is_floating(element));
  Finalized finalized(element);
  {
    GHandle<GstElement> held = TakeReference(element);
    EXPECT_FALSE(g_object_is_floating(element));
    // The floating reference became the handle's own, so the count is 1, not 2.
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element), 1);
    // A bin adds its own reference and does not steal ours.
    GstElement* bin = gst_bin_new(nullptr);
    gst_object_ref_sink(bin);
    ASSERT_TRUE(gst_bin_add(GST_BIN(bin), element));
    // The count of 2 is the handle's reference plus the bin's.
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element), 2);
    // Dropping the bin removes only its reference, so the element survives until the handle leaves
    // the scope.
    gst_object_unref(bin);
    EXPECT_FALSE(finalized.done);
  }
  EXPECT_TRUE(finalized.done);
}

TEST_F(GHandleTest, AdoptingKeepsTheCountAndReleasesOnReset) {
  GstElement* element = gst_element_factory_make("identity", nullptr);
  GHandle<GstElement> owner = TakeReference(element);
  GHandle<GstPad> pad = Adopt(gst_element_get_static_pad(element, "src"));
  ASSERT_TRUE(pad);
  // gst_element_get_static_pad returns a new reference, and Adopt keeps it rather than adding one,
  // so reset must bring the count to count - 1.
  const int count = GST_OBJECT_REFCOUNT_VALUE(pad.get());
  EXPECT_EQ(count, 2);  // the element's and ours
  GstPad* raw = pad.get();
  pad.reset();
  EXPECT_FALSE(pad);
  EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(raw), count - 1);

  // Types that are only freed are adopted; moving hands the one owner on.
  GstSDPMessage* message = nullptr;
  ASSERT_EQ(gst_sdp_message_new(&message), GST_SDP_OK);
  GHandle<GstSDPMessage> first = Adopt(message);
  // Moving leaves the source handle empty, so the message is freed once, by second.
  GHandle<GstSDPMessage> second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), message);
  GHandle<gchar> text = Adopt(g_strdup("text"));
  EXPECT_STREQ(text.get(), "text");
  // release gives the pointer back without freeing it, so the caller now owns it and must call
  // g_free.
  gchar* released = text.release();
  EXPECT_FALSE(text);
  g_free(released);
}

TEST_F(GHandleTest, AdoptingAFloatingReferenceIsReportedAndStillOwnsIt) {
  GstElement* element = gst_element_factory_make("identity", nullptr);
  Finalized finalized(element);
  {
    CriticalCapture criticals;
    // Adopting a floating object logs exactly one critical that mentions "floating", but the
    // handle still sinks it, holds the only reference and frees it at the end of the scope.
    GHandle<GstElement> adopted = Adopt(element);
    ASSERT_EQ(criticals.Messages().size(), 1u);
    EXPECT_NE(criticals.Messages()[0].find("floating"), std::string::npos);
    EXPECT_FALSE(g_object_is_floating(element));
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element), 1);
  }
  EXPECT_TRUE(finalized.done);

  // Caps are never floating: adopting a new one says nothing.
  CriticalCapture criticals;
  // Caps are mini objects with no floating state, so Adopt logs nothing, and TakeReference adds a
  // second reference, giving a count of 2.
  GHandle<GstCaps> caps = Adopt(gst_caps_new_empty_simple("video/x-raw"));
  GHandle<GstCaps> shared = TakeReference(caps.get());
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps.get()), 2);
  EXPECT_TRUE(criticals.Messages().empty());
}

}  // namespace
