// The two REMB estimators on a real RTPSession (the "rtpsession" element's
// internal session): the receive side is driven by emitting the session's
// "on-sending-rtcp" with an RTCP compound, the send side by "on-feedback-rtcp".
// Statistics of incoming streams are fed through stand-in RTP sources, and
// time through a GstTestClock.

#include <gst/check/gstharness.h>
#include <gst/check/gsttestclock.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Logger/Logger.h"
#include "media_elements/remb/KmsRembEvent.h"
#include "media_elements/remb/KmsRembLocal.h"
#include "media_elements/remb/KmsRembRemote.h"
#include "media_elements/remb/KmsRtcpPsfbAfb.h"
#include "support/gst_log_capture.h"

// ---- An RTP source as the statistics pass sees it ----

G_BEGIN_DECLS
#define FAKE_TYPE_RTP_SOURCE (fake_rtp_source_get_type())
G_DECLARE_FINAL_TYPE(FakeRtpSource, fake_rtp_source, FAKE, RTP_SOURCE, GObject)
G_END_DECLS

struct _FakeRtpSource {
  // The tests write these fields directly; the class only exposes them as read-only properties.
  GObject parent;
  guint ssrc;
  gboolean is_validated;
  gboolean is_sender;
  // Owned by the source: SetStats replaces it and finalize frees it.
  GstStructure* stats;
};

G_DEFINE_TYPE(FakeRtpSource, fake_rtp_source, G_TYPE_OBJECT)

enum { PROP_0, PROP_SSRC, PROP_IS_VALIDATED, PROP_IS_SENDER, PROP_STATS };

// Serves the four properties from the struct fields. g_value_set_boxed copies the stats structure,
// so each reader gets its own copy.
static void fake_rtp_source_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  FakeRtpSource* self = FAKE_RTP_SOURCE(object);
  switch (id) {
    case PROP_SSRC:
      g_value_set_uint(value, self->ssrc);
      break;
    case PROP_IS_VALIDATED:
      g_value_set_boolean(value, self->is_validated);
      break;
    case PROP_IS_SENDER:
      g_value_set_boolean(value, self->is_sender);
      break;
    case PROP_STATS:
      g_value_set_boxed(value, self->stats);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Frees the stats structure before chaining up to GObject's finalize.
static void fake_rtp_source_finalize(GObject* object) {
  FakeRtpSource* self = FAKE_RTP_SOURCE(object);
  if (self->stats != nullptr) gst_structure_free(self->stats);
  G_OBJECT_CLASS(fake_rtp_source_parent_class)->finalize(object);
}

// No set_property is installed, because nothing sets these properties through GObject.
static void fake_rtp_source_class_init(FakeRtpSourceClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = fake_rtp_source_get_property;
  object_class->finalize = fake_rtp_source_finalize;
  g_object_class_install_property(
      object_class, PROP_SSRC, g_param_spec_uint("ssrc", "", "", 0, G_MAXUINT, 0, G_PARAM_READABLE));
  g_object_class_install_property(
      object_class, PROP_IS_VALIDATED,
      g_param_spec_boolean("is-validated", "", "", FALSE, G_PARAM_READABLE));
  g_object_class_install_property(
      object_class, PROP_IS_SENDER, g_param_spec_boolean("is-sender", "", "", FALSE, G_PARAM_READABLE));
  g_object_class_install_property(
      object_class, PROP_STATS,
      g_param_spec_boxed("stats", "", "", GST_TYPE_STRUCTURE, G_PARAM_READABLE));
}

// GObject zero-fills instances, so a new source has SSRC 0, both flags FALSE and no stats until
// Feed or SetStats runs.
static void fake_rtp_source_init(FakeRtpSource*) {}

namespace {

// The logger keeps its first configuration, so the whole binary logs at
// trace level into one file that the tests read back.
class LogEnvironment : public ::testing::Environment {
 public:
  // mkdtemp fills in the X's and creates the directory. The log file path goes into the shared
  // static so that every RembLog can open it.
  void SetUp() override {
    gst_init(nullptr, nullptr);
    char pattern[] = "/tmp/orvane-remb-XXXXXX";
    dir_ = mkdtemp(pattern);
    path() = dir_ + "/remb.log";
    Logger::getInstance()->initialize(orvane_sdk::TRACE, path());
  }
  // The file is removed first because rmdir only removes an empty directory.
  void TearDown() override {
    unlink(path().c_str());
    rmdir(dir_.c_str());
  }
  // A function-local static, shared by the environment and every RembLog in the binary.
  static std::string& path() {
    static std::string log_path;
    return log_path;
  }

 private:
  std::string dir_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// What the "REMB" category logged since construction.
class RembLog {
 public:
  // Records the file size at construction, so Text returns only lines written afterwards.
  RembLog() : start_(Size()) {}
  std::string Text() const {
    std::ifstream in(LogEnvironment::path());
    in.seekg(static_cast<std::streamoff>(start_));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Has(const std::string& level, const std::string& message) const {
    // Matches the tail of a whole line: the level, the category with two spaces after it, the
    // message and the newline. A message that is only a prefix of a logged line therefore does not
    // match.
    return Text().find("] " + level + " REMB  - " + message + "\n") != std::string::npos;
  }

 private:
  // Opens the file at its end to read the size; a file that cannot be opened counts as empty.
  static size_t Size() {
    std::ifstream in(LogEnvironment::path(), std::ios::ate);
    return in ? static_cast<size_t>(in.tellg()) : 0;
  }
  size_t start_;
};

// Trace and debug both land in the file as DEBUG.
#define EXPECT_LOGGED(log, message) EXPECT_TRUE((log).Has("DEBUG", message)) << (log).Text()
// On failure, both macros print everything logged since the RembLog was created.
#define EXPECT_LOGGED_ERROR(log, message) EXPECT_TRUE((log).Has("ERROR", message)) << (log).Text()

class RtpSessionFixture : public ::testing::Test {
 protected:
  // ref_sink takes ownership of the element's floating reference. internal-session returns a
  // reference that TearDown drops. The test clock starts at one second and moves only through
  // Advance.
  void SetUp() override {
    element_ = gst_element_factory_make("rtpsession", nullptr);
    ASSERT_NE(element_, nullptr);
    gst_object_ref_sink(element_);
    g_object_get(element_, "internal-session", &session_, NULL);
    ASSERT_NE(session_, nullptr);
    clock_ = gst_test_clock_new_with_start_time(GST_SECOND);
  }
  void TearDown() override {
    g_clear_object(&session_);
    gst_clear_object(&element_);
    gst_clear_object(&clock_);
  }
  // Converts milliseconds to clock nanoseconds. The estimators read time from this clock once
  // kms_remb_base_set_clock has been called.
  void Advance(guint ms) {
    gst_test_clock_advance_time(GST_TEST_CLOCK(clock_), ms * GST_MSECOND);
  }
  // The session's own SSRC: it goes into the receiver report, and the REMB's sender SSRC is
  // expected to equal it.
  guint InternalSsrc() {
    guint ssrc = 0;
    g_object_get(session_, "internal-ssrc", &ssrc, NULL);
    return ssrc;
  }

  GstElement* element_ = nullptr;
  GObject* session_ = nullptr;
  GstClock* clock_ = nullptr;
};

// ---- Receiver side ----

constexpr guint kRemoteSsrc = 0x11223344;  // 287454020

// Running totals per source, in the same form as the cumulative counters in a source's statistics.
struct Counters {
  guint64 bytes = 0;  // whole packets, as "bytes-received" counts them
  guint64 packets = 0;
  gint lost = 0;
};

struct Sent {
  // The boolean the signal's handler returned.
  gboolean result = FALSE;
  // Set when a PSFB packet is found. If there are several, the values of the last one remain.
  bool has_remb = false;
  guint32 bitrate = 0;  // as read back from the wire
  std::vector<guint32> ssrcs;
  guint32 sender = 0;
  guint packets = 0;  // packets in the compound
};

class LocalEstimator : public RtpSessionFixture {
 protected:
  // Destroys the estimator while the session it was created on still exists.
  void TearDown() override {
    Reset();
    RtpSessionFixture::TearDown();
  }

  // Back to a fresh estimator without sources, for table cases.
  void Reset() {
    // kms_remb_local_destroy accepts NULL, so Reset also works before the first Create.
    kms_remb_local_destroy(rl_);
    rl_ = nullptr;
    for (auto* source : sources_) g_object_unref(source);
    sources_.clear();
    counters_.clear();
    no_sources_ = false;
  }

  // min_bw and max_bw are passed as given, in kbit/s (see FloorsAndCeilingsOfTheSentValue). Each
  // remote SSRC is registered on the same session. The sources callback makes the estimator see
  // this fixture's sources instead of the session's.
  void Create(guint min_bw = 0, guint max_bw = 0, std::vector<guint> remote_ssrcs = {kRemoteSsrc}) {
    rl_ = kms_remb_local_create(session_, min_bw, max_bw);
    kms_remb_base_set_clock(&rl_->base, clock_);
    kms_remb_local_set_sources_func(rl_, &LocalEstimator::Sources, this);
    for (guint ssrc : remote_ssrcs) kms_remb_local_add_remote_session(rl_, session_, ssrc);
  }

  // Feeding zeros gives the source a stats structure from the start. sources_ holds one reference
  // to it.
  FakeRtpSource* AddSource(guint ssrc = kRemoteSsrc, bool validated = true, bool sender = true) {
    auto* source = FAKE_RTP_SOURCE(g_object_new(FAKE_TYPE_RTP_SOURCE, nullptr));
    source->ssrc = ssrc;
    source->is_validated = validated;
    source->is_sender = sender;
    sources_.push_back(source);
    Feed(source, 0, 0, 0, 0, 0);
    return source;
  }

  // Adds to the source's running totals, as RTPSource statistics grow.
  void Feed(FakeRtpSource* source, guint64 bytes, guint64 packets, gint lost, guint fraction_lost,
            guint64 bitrate) {
    // operator[] creates zeroed counters for a new source. Bytes, packets and lost accumulate,
    // while fraction_lost and bitrate are per-pass values.
    Counters& c = counters_[source];
    c.bytes += bytes;
    c.packets += packets;
    c.lost += lost;
    SetStats(source, c, fraction_lost, bitrate);
  }

  // Overwrites the totals, which can make them smaller than before, as after a restart. Fraction
  // lost is in 1/256 units and is stored under sent-rb-fractionlost.
  void SetStats(FakeRtpSource* source, const Counters& c, guint fraction_lost, guint64 bitrate) {
    counters_[source] = c;
    if (source->stats != nullptr) gst_structure_free(source->stats);
    source->stats = gst_structure_new("application/x-rtp-source-stats", "bitrate", G_TYPE_UINT64,
                                      bitrate, "bytes-received", G_TYPE_UINT64, c.bytes,
                                      "packets-received", G_TYPE_UINT64, c.packets, "packets-lost",
                                      G_TYPE_INT, c.lost, "sent-rb-fractionlost", G_TYPE_UINT,
                                      fraction_lost, NULL);
  }

  // Emits the session's signal on a compound holding one receiver report, as
  // the session builds it, and reads back what the estimator left in it.
  Sent Emit(guint mtu = 1400) {
    Sent sent;
    g_autoptr(GstBuffer) buffer = gst_rtcp_buffer_new(mtu);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    EXPECT_TRUE(gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp));
    GstRTCPPacket packet;
    EXPECT_TRUE(gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet));
    gst_rtcp_packet_rr_set_ssrc(&packet, InternalSsrc());
    // Unmapped before the signal, so the handler receives a buffer that is not mapped.
    gst_rtcp_buffer_unmap(&rtcp);

    // The second argument is the signal's early flag.
    g_signal_emit_by_name(session_, "on-sending-rtcp", buffer, FALSE, &sent.result);

    // Checks that any packet the estimator added still leaves a well-formed compound.
    EXPECT_TRUE(gst_rtcp_buffer_validate(buffer));
    EXPECT_TRUE(gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp));
    sent.packets = gst_rtcp_buffer_get_packet_count(&rtcp);
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
      if (gst_rtcp_packet_get_type(&packet) != GST_RTCP_TYPE_PSFB) continue;
      EXPECT_EQ(gst_rtcp_packet_fb_get_type(&packet), GST_RTCP_PSFB_TYPE_AFB);
      EXPECT_EQ(gst_rtcp_packet_fb_get_media_ssrc(&packet), 0u);
      sent.sender = gst_rtcp_packet_fb_get_sender_ssrc(&packet);
      const guint8* fci = gst_rtcp_packet_fb_get_fci(&packet);
      // Each PSFB's FCI is copied into a buffer of its own and decoded with the codec, so
      // sent.bitrate is the value the wire carries, not the estimator's internal value.
      g_autoptr(GstBuffer) fci_buffer =
          gst_buffer_new_memdup(fci, 4 * gst_rtcp_packet_fb_get_fci_length(&packet));
      KmsRTCPPSFBAFBBuffer afb = {};
      KmsRTCPPSFBAFBPacket afb_packet;
      KmsRTCPPSFBAFBREMBPacket remb = {};
      EXPECT_TRUE(kms_rtcp_psfb_afb_buffer_map(fci_buffer, GST_MAP_READ, &afb));
      EXPECT_TRUE(kms_rtcp_psfb_afb_get_packet(&afb, &afb_packet));
      EXPECT_TRUE(kms_rtcp_psfb_afb_remb_get_packet(&afb_packet, &remb));
      kms_rtcp_psfb_afb_buffer_unmap(&afb);
      sent.has_remb = true;
      sent.bitrate = remb.bitrate;
      sent.ssrcs.assign(remb.ssrcs, remb.ssrcs + remb.n_ssrcs);
    }
    gst_rtcp_buffer_unmap(&rtcp);
    return sent;
  }

  // The values set at creation. Every test that expects no estimate checks that they are
  // unchanged.
  void ExpectUntouched() {
    EXPECT_FALSE(rl_->probed);
    EXPECT_EQ(rl_->remb, 10000000u);
    EXPECT_EQ(rl_->remb_sent, 10000000u);
    EXPECT_EQ(rl_->last_sent_time, 0u);
  }

  // Returns a new array holding one reference per source, which the array releases when freed.
  // Returns NULL when no_sources_ is set.
  static GPtrArray* Sources(GObject*, gpointer data) {
    auto* self = static_cast<LocalEstimator*>(data);
    if (self->no_sources_) return nullptr;
    GPtrArray* array = g_ptr_array_new_with_free_func(g_object_unref);
    for (auto* source : self->sources_) g_ptr_array_add(array, g_object_ref(source));
    return array;
  }

  KmsRembLocal* rl_ = nullptr;
  std::vector<FakeRtpSource*> sources_;
  std::map<FakeRtpSource*, Counters> counters_;
  bool no_sources_ = false;
};

// threshold starts at the initial estimate of 10000000, and lineal_factor at lineal_factor_min.
TEST_F(LocalEstimator, CreationStartsFromTheDocumentedValues) {
  Create(128, 10000000);
  EXPECT_EQ(rl_->min_bw, 128u);
  EXPECT_EQ(rl_->max_bw, 10000000u);
  EXPECT_EQ(rl_->packets_recv_interval_top, 100u);
  EXPECT_FLOAT_EQ(rl_->exponential_factor, 0.04f);
  EXPECT_EQ(rl_->lineal_factor_min, 5000);
  EXPECT_FLOAT_EQ(rl_->lineal_factor_grade, 30.0f);
  EXPECT_FLOAT_EQ(rl_->decrement_factor, 0.5f);
  EXPECT_FLOAT_EQ(rl_->threshold_factor, 0.8f);
  EXPECT_EQ(rl_->up_losses, 26);
  EXPECT_EQ(rl_->threshold, 10000000u);
  EXPECT_EQ(rl_->lineal_factor, 5000u);
  EXPECT_EQ(rl_->max_br, 0u);
  EXPECT_EQ(rl_->avg_br, 0u);
  EXPECT_EQ(rl_->fraction_lost_record, 0u);
  ExpectUntouched();
}

// One stream over successive RTCP emissions one second apart: seeding,
// exponential growth, tolerated losses, heavy losses, linear regrowth.
TEST_F(LocalEstimator, FollowsTheIncomingStreamThroughGrowthAndLosses) {
  Create();
  FakeRtpSource* source = AddSource();
  // From the third pass on, growth starts from max_br: 3000000 × 1.04 = 3120000. avg_br then moves
  // one eighth of the way to 3000000 each pass: 2000000 + 1000000 / 8 = 2125000, then 2234375,
  // then 2330078. In the first B pass the threshold becomes 0.8 × 3120000 = 2496000. Each A.2 pass
  // adds lineal_factor: 3000000 + 20000, then 3020000 + 20000.
  struct Pass {
    const char* what;
    guint64 bytes, packets;
    gint lost;
    guint fraction_lost;
    guint64 source_bitrate;
    guint remb, wire, threshold, lineal_factor, max_br, avg_br;
    guint64 record;
  } passes[] = {
      // Seeded from the source's own bitrate; 2000000 x 1.04 in single precision is 2079999.875.
      {"A.1 first estimate", 25000, 100, 0, 0, 2000000, 2079999, 2079992, 10000000, 5000, 2000000, 2000000, 0},
      // From here on the bitrate is bytes over the elapsed time.
      {"A.1 growth", 250000, 100, 0, 0, 0, 2163199, 2163184, 10000000, 5000, 2000000, 2000000, 0},
      {"A.1 from a higher maximum", 375000, 100, 0, 0, 0, 3120000, 3120000, 10000000, 5000, 3000000, 2125000, 0},
      {"B holds at the maximum", 375000, 100, 5, 10, 0, 3000000, 3000000, 2496000, 20800, 3000000, 2234375, 10},
      {"B, loss history weighted", 375000, 50, 0, 0, 0, 3000000, 3000000, 2400000, 20000, 3000000, 2330078, 5},
      // 30/256 lost: 3000000 x (1 - 0.5 x 30/256).
      {"C lowers by half the loss and forgets", 375000, 100, 10, 30, 0, 2824218, 2824208, 2400000, 20000, 2824218, 0, 0},
      {"A.2 linear above the threshold", 375000, 100, 0, 0, 0, 3020000, 3020000, 2400000, 20000, 3000000, 3000000, 0},
      {"A.2 again", 375000, 100, 0, 0, 0, 3040000, 3040000, 2400000, 20000, 3000000, 3000000, 0},
  };
  bool first = true;
  for (const auto& p : passes) {
    SCOPED_TRACE(p.what);
    // One second between passes lets bytes convert directly to rates: 250000 × 8 = 2000000 bit/s,
    // and 375000 bytes give 3000000.
    if (!first) Advance(1000);
    first = false;
    Feed(source, p.bytes, p.packets, p.lost, p.fraction_lost, p.source_bitrate);
    Sent sent = Emit();
    ASSERT_TRUE(sent.has_remb);
    EXPECT_TRUE(sent.result);
    EXPECT_EQ(rl_->remb, p.remb);
    EXPECT_EQ(rl_->remb_sent, p.remb);
    // The wire carries 2079999 as exponent 3 and mantissa 259999, which reads back as 2079992.
    // 3120000 and 3000000 are carried exactly.
    EXPECT_EQ(sent.bitrate, p.wire);
    EXPECT_EQ(rl_->threshold, p.threshold);
    EXPECT_EQ(rl_->lineal_factor, p.lineal_factor);
    EXPECT_EQ(rl_->max_br, p.max_br);
    EXPECT_EQ(rl_->avg_br, p.avg_br);
    EXPECT_EQ(rl_->fraction_lost_record, p.record);
    EXPECT_EQ(sent.ssrcs, std::vector<guint32>{kRemoteSsrc});
    EXPECT_EQ(sent.sender, InternalSsrc());
    guint32 recorded = 0;
    // The base also records each estimate under the remote SSRC.
    EXPECT_TRUE(kms_remb_base_get_stat(&rl_->base, kRemoteSsrc, &recorded));
    EXPECT_EQ(recorded, p.remb);
  }
}

// Below 2 % of loss the estimate grows, up to 10 % it holds, and from there
// it falls by half the loss: total loss halves it (the decrement factor).
TEST_F(LocalEstimator, LossesGrowHoldOrLowerTheEstimate) {
  const struct {
    guint fraction_lost;  // of 256
    guint remb;
  } cases[] = {
      {4, 2079999},   // negligible: grown as without loss (case A)
      {5, 2000000},   // held (case B)
      {25, 2000000},
      {26, 1898437},  // 2000000 x (1 - 0.5 x 26/256)
      {128, 1500000},
      {255, 1003906},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fraction_lost);
    Reset();
    Create();
    // Each case starts fresh from the source's 2000000 bit/s, so the loss alone decides the
    // result. 5 and 25 of 256 hold the estimate, while 26 (up_losses) already lowers it. 128 gives
    // 2000000 × 0.75 = 1500000, and 255 gives 1003906.
    Feed(AddSource(), 25000, 100, 0, c.fraction_lost, 2000000);
    ASSERT_TRUE(Emit().has_remb);
    EXPECT_EQ(rl_->remb, c.remb);
  }
}

// After a decrease, small losses hold the lowered estimate even when one
// interval brings less (an encoder below its target): no ratchet downwards.
// A few per cent of random loss, whose per-interval figure swings from 0 to
// 8 %, never takes the estimate below the highest rate measured.
TEST_F(LocalEstimator, SteadyRandomLossHoldsTheEstimate) {
  Create();
  FakeRtpSource* source = AddSource();
  Feed(source, 25000, 100, 0, 0, 2000000);
  ASSERT_TRUE(Emit().has_remb);
  for (int pass = 0; pass < 4; ++pass) {
    for (guint fraction_lost : {13u, 5u, 20u, 0u, 8u, 3u}) {  // 8/256 on average
      SCOPED_TRACE(fraction_lost);
      Advance(1000);
      Feed(source, 250000, 100, 3, fraction_lost, 0);  // 2000000 bit/s
      ASSERT_TRUE(Emit().has_remb);
      // Over all 24 passes, the estimate never falls below the 2000000 bit/s measured each second.
      EXPECT_GE(rl_->remb, 2000000u);
    }
  }
}

TEST_F(LocalEstimator, SmallLossesAfterADecreaseHoldTheLoweredEstimate) {
  Create();
  FakeRtpSource* source = AddSource();
  // With 128/256 lost: 2000000 × (1 - 0.5 × 0.5) = 1500000.
  Feed(source, 25000, 100, 0, 128, 2000000);
  ASSERT_TRUE(Emit().has_remb);
  ASSERT_EQ(rl_->remb, 1500000u);
  Advance(1000);
  Feed(source, 125000, 100, 3, 10, 0);  // 1000000 bit/s in that second
  ASSERT_TRUE(Emit().has_remb);
  // A fraction_lost of 10 is in the hold band, so the lower measured rate does not pull the
  // estimate down.
  EXPECT_EQ(rl_->fraction_lost_record, 10u);
  EXPECT_EQ(rl_->remb, 1500000u);
}

TEST_F(LocalEstimator, FirstEstimateIsLoggedStepByStep) {
  Create();
  Feed(AddSource(), 25000, 100, 0, 0, 2000000);
  // Created after Feed, so only this emission's lines are searched. Each line is looked up on its
  // own, so their order is not checked.
  RembLog log;
  ASSERT_TRUE(Emit().has_remb);
  for (const char* line : {
           "Signal \"RTPSession::on-sending-rtcp\" ...",
           "KmsRembLocal: Get stats from 1 remote session(s)",
           "RTP Session with 1RTPSource(s) to gather stats",
           "SSRC match! RTPSource & SDP: 287454020",
           "packets_received: 100, packets_lost: 0, packets_received_expected_interval: 100, "
           "packets_received_expected_interval_accumulative: 100",
           "KmsRembLocal: New stats from 1 source(s), 100 packets",
           "packets_rcv_interval:100, fraction_lost: 0, fraction_lost_record: 0",
           "A.1) Exponential (0.04)",
           "REMB: 2079999, Threshold: 10000000, fraction_lost: 0 fraction_lost_record: 0, "
           "bitrate: 2000000, max_br: 2000000, avg_br: 2000000",
           "Send REMB, SSRC: 287454020, bitrate: 2079999",
       }) {
    EXPECT_LOGGED(log, line);
  }
}

TEST_F(LocalEstimator, NoUsableStatisticsMeansNoRembAndNoChange) {
  struct Case {
    const char* name;
    std::vector<guint> remote_ssrcs;
    bool has_source, validated, sender, no_sources, stats_fields;
    guint source_ssrc;
    guint64 packets, source_bitrate;
    const char* trace;
    const char* error;
  } cases[] = {
      {"no packets yet", {kRemoteSsrc}, true, true, true, false, true, kRemoteSsrc, 0, 0,
       "KmsRembLocal: No stats: No packets received yet", nullptr},
      {"remote SSRC not known", {}, true, true, true, false, true, kRemoteSsrc, 100, 2000000,
       "KmsRembLocal: No stats: No SSRC match for this KmsRembLocal", nullptr},
      {"SDP gave no SSRC", {0}, true, true, true, false, true, kRemoteSsrc, 100, 2000000,
       "RTP Session lacks SSRC provided by SDP", nullptr},
      {"other SSRC", {kRemoteSsrc}, true, true, true, false, true, 5, 100, 2000000,
       "SSRC mismatch, RTPSource: 5, SDP:287454020", nullptr},
      {"not validated", {kRemoteSsrc}, true, false, true, false, true, kRemoteSsrc, 100, 2000000,
       "Ignore uninteresting RTPSource SSRC: 287454020", nullptr},
      {"not a sender", {kRemoteSsrc}, true, true, false, false, true, kRemoteSsrc, 100, 2000000,
       "Ignore uninteresting RTPSource SSRC: 287454020", nullptr},
      {"no sources", {kRemoteSsrc}, false, true, true, true, true, kRemoteSsrc, 100, 2000000,
       nullptr, "RTP Session lacks any RTPSource"},
      {"bitrate 0 before the first estimate", {kRemoteSsrc}, true, true, true, false, true,
       kRemoteSsrc, 100, 0, "No probe, and bitrate == 0", nullptr},
      {"statistics without fields", {kRemoteSsrc}, true, true, true, false, false, kRemoteSsrc,
       100, 2000000, "KmsRembLocal: No stats: No packets received yet",
       "RTPSource stats lack property 'packets-received'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Create(0, 0, c.remote_ssrcs);
    no_sources_ = c.no_sources;
    if (c.has_source) {
      FakeRtpSource* source = AddSource(c.source_ssrc, c.validated, c.sender);
      // 250 bytes per packet. Zero packets gives the no-packets-yet case.
      Feed(source, c.packets * 250, c.packets, 0, 0, c.source_bitrate);
      // An empty structure makes the field lookup fail: the error names packets-received, and the
      // source counts as having received no packets.
      if (!c.stats_fields) {
        gst_structure_free(source->stats);
        source->stats = gst_structure_new_empty("application/x-rtp-source-stats");
      }
    }
    RembLog log;
    Sent sent = Emit();
    EXPECT_FALSE(sent.has_remb);
    EXPECT_FALSE(sent.result);
    EXPECT_EQ(sent.packets, 1u) << "the compound leaves as the session built it";
    ExpectUntouched();
    if (c.trace != nullptr) EXPECT_LOGGED(log, c.trace);
    if (c.error != nullptr) EXPECT_LOGGED_ERROR(log, c.error);
    // Every case ends with the same refusal line, whatever stopped it.
    EXPECT_LOGGED(log, "... Not sending: Stats not updated");
  }
}

TEST_F(LocalEstimator, SendsAtMostOneRembEvery200Ms) {
  Create();
  FakeRtpSource* source = AddSource();
  Feed(source, 25000, 100, 0, 0, 2000000);
  ASSERT_TRUE(Emit().has_remb);
  const GstClockTime first_sent = rl_->last_sent_time;

  struct Step {
    guint advance_ms;
    bool has_remb;
  } steps[] = {{150, false}, {49, false}, {1, true}, {199, false}, {1, true}};
  // Time since the last send at each step is 150, 199 and 200 ms, then 199 and 200 ms. So exactly
  // 200 ms is allowed, and each send restarts the wait.
  for (const auto& s : steps) {
    Advance(s.advance_ms);
    // Fresh bytes each step keep the statistics updated, so only the interval decides.
    Feed(source, 5000, 20, 0, 0, 0);
    RembLog log;
    Sent sent = Emit();
    EXPECT_EQ(sent.has_remb, s.has_remb);
    EXPECT_EQ(sent.result, s.has_remb);
    // A sent REMB adds one PSFB packet after the receiver report.
    EXPECT_EQ(sent.packets, s.has_remb ? 2u : 1u);
    if (!s.has_remb) EXPECT_LOGGED(log, "... Not sending: Interval < 200 ms");
  }
  EXPECT_EQ(rl_->last_sent_time, first_sent + 400 * GST_MSECOND);
}

TEST_F(LocalEstimator, FloorsAndCeilingsOfTheSentValue) {
  // The estimate is the bitrate × 1.04 (100 becomes 104). The floor and ceiling, scaled from
  // kbit/s, apply to remb_sent. max_bw 1000 caps both values at 1000000. 4294968 kbit/s is
  // 4294968000 bit/s, which is above 2^32 and would be 704 modulo 2^32.
  struct Case {
    guint min_bw, max_bw;
    guint64 bitrate;
    guint remb, sent;
  } cases[] = {
      {0, 0, 100, 104, 128},                      // never below 128 bit/s
      {128, 0, 100, 104, 128000},                 // the receive pipeline's floor, in kbit/s
      {0, 1000, 2000000, 1000000, 1000000},       // ceiling in kbit/s
      {0, 4294968, 2000000, 2079999, 2079999},    // 4294968000 must not wrap to 704
      {128, 10000000, 2000000, 2079999, 2079999},  // the receive pipeline's settings
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min_bw << "/" << c.max_bw << " " << c.bitrate);
    Reset();
    Create(c.min_bw, c.max_bw);
    Feed(AddSource(), 25000, 100, 0, 0, c.bitrate);
    Sent sent = Emit();
    ASSERT_TRUE(sent.has_remb);
    EXPECT_EQ(rl_->remb, c.remb);
    EXPECT_EQ(rl_->remb_sent, c.sent);
  }
}

TEST_F(LocalEstimator, SeveralRemoteStreamsShareOneRemb) {
  constexpr guint kOther = 0x55667788;
  Create(0, 0, {kRemoteSsrc, kOther});
  FakeRtpSource* a = AddSource(kRemoteSsrc);
  FakeRtpSource* b = AddSource(kOther);
  // Loss weighted by packets: (300 x 0 + 100 x 40) / 400 = 10 (a plain
  // average would give 20).
  Feed(a, 25000, 300, 0, 0, 1000000);
  Feed(b, 25000, 100, 0, 40, 1000000);
  Sent sent = Emit();
  ASSERT_TRUE(sent.has_remb);
  EXPECT_EQ(sent.ssrcs, (std::vector<guint32>{kRemoteSsrc, kOther}));
  EXPECT_EQ(rl_->fraction_lost_record, 10u);
  EXPECT_EQ(rl_->remb, 2000000u) << "seeded from the sum of both bitrates and held (case B)";
  guint32 recorded = 0;
  // The estimate is recorded under every remote SSRC, not only the first.
  EXPECT_TRUE(kms_remb_base_get_stat(&rl_->base, kOther, &recorded));
  EXPECT_EQ(recorded, 2000000u);
}

TEST_F(LocalEstimator, RestartedSourceCountersStartANewInterval) {
  Create();
  FakeRtpSource* source = AddSource();
  Feed(source, 25000, 100, 0, 0, 2000000);
  ASSERT_TRUE(Emit().has_remb);
  Advance(1000);
  // The source restarted after a sequence gap: its totals are small again.
  SetStats(source, Counters{2500, 10, 0}, 0, 0);
  RembLog log;
  ASSERT_TRUE(Emit().has_remb);
  EXPECT_LOGGED(log, "RTP stats restarted due to gap in RTP sequence numbers");
  // 2500 bytes over one second: 2500 × 8 = 20000 bit/s, measured from the restarted totals alone.
  EXPECT_LOGGED(log, "Time elapsed: 1000000000, bytes handled: 2500, bitrate: 20000");
  EXPECT_EQ(rl_->max_br, 2000000u);
  // max_br keeps 2000000, and the estimate grows from the previous one: 2079999 × 1.04 = 2163199.
  EXPECT_EQ(rl_->remb, 2163199u);
}

TEST_F(LocalEstimator, TwoPassesAtTheSameInstantUseTheSourcesBitrate) {
  Create();
  FakeRtpSource* source = AddSource();
  Feed(source, 25000, 100, 0, 0, 0);  // measured but not usable: no estimate yet
  EXPECT_FALSE(Emit().has_remb);
  Advance(500);
  Feed(source, 25000, 100, 0, 0, 0);  // the interval the stream began in
  EXPECT_FALSE(Emit().has_remb);
  // The second pass set a reference time, so the third pass sees no elapsed time.
  EXPECT_NE(rl_->last_time, 0u);
  Feed(source, 25000, 100, 0, 0, 2000000);
  Sent sent = Emit();  // no time has passed
  ASSERT_TRUE(sent.has_remb);
  // With no elapsed time, the source's own 2000000 bit/s seeds the estimate: × 1.04 = 2079999.
  EXPECT_EQ(rl_->remb, 2079999u);
}

// A real session's sources report no bitrate of their own at the first
// packets; the estimate is then seeded from measured intervals, but not from
// the one the stream began in, which holds its start rather than its rate.
TEST_F(LocalEstimator, TheIntervalTheStreamBeganInDoesNotSeedTheEstimate) {
  Create();
  FakeRtpSource* source = AddSource();
  Feed(source, 1500, 3, 0, 0, 0);
  {
    RembLog log;
    EXPECT_FALSE(Emit().has_remb);
    EXPECT_LOGGED(log, "No probe, and bitrate == 0");
  }
  Advance(700);
  Feed(source, 26250, 30, 0, 0, 0);  // 300 kbit/s while the stream starts
  {
    RembLog log;
    EXPECT_FALSE(Emit().has_remb);
    EXPECT_LOGGED(log, "No probe, the stream began in this interval");
    ExpectUntouched();
  }
  Advance(500);
  Feed(source, 50000, 45, 0, 0, 0);  // 800 kbit/s
  Sent sent = Emit();
  ASSERT_TRUE(sent.has_remb);
  // 800000 × 1.04 = 832000, which exponent 2 carries exactly.
  EXPECT_EQ(sent.bitrate, 832000u);
}

// The REMB stands for everything the sender sends on the path, which spends
// it on its audio too: the audio (and the video's retransmissions) are
// measured beside the video, but only the video is named, and audio alone,
// before the video starts, measures nothing.
TEST_F(LocalEstimator, MeasuresEveryStreamOnThePathAndNamesTheVideo) {
  constexpr guint kAudioSsrc = 0x55667788;
  Create();
  // The audio SSRC is measured but never named in the REMB.
  kms_remb_local_add_measured_session(rl_, session_, kAudioSsrc);
  FakeRtpSource* audio = AddSource(kAudioSsrc);
  FakeRtpSource* video = AddSource();
  for (int pass = 0; pass < 3; ++pass) {
    Advance(500);
    Feed(audio, 5000, 25, 0, 0, 80000);  // 80 kbit/s
    RembLog log;
    EXPECT_FALSE(Emit().has_remb);
    EXPECT_LOGGED(log, "KmsRembLocal: No stats: No video in this interval");
  }
  ExpectUntouched();

  // The video begins (reporting no rate of its own yet, whatever the audio
  // reports); the interval it began in is passed over; the next one seeds.
  Advance(500);
  Feed(audio, 5000, 25, 0, 0, 80000);
  Feed(video, 1500, 3, 0, 0, 0);
  {
    RembLog log;
    EXPECT_FALSE(Emit().has_remb);
    EXPECT_LOGGED(log, "No probe, and bitrate == 0");
  }
  Advance(500);
  Feed(audio, 5000, 25, 0, 0, 80000);
  Feed(video, 30000, 27, 0, 0, 400000);
  EXPECT_FALSE(Emit().has_remb);
  Advance(500);
  Feed(audio, 5000, 25, 0, 0, 80000);   // 80 kbit/s
  Feed(video, 50000, 45, 0, 0, 800000);  // 800 kbit/s
  Sent sent = Emit();
  ASSERT_TRUE(sent.has_remb);
  // Each stream is measured over 500 ms: 5000 × 8 / 0.5 = 80000, and 50000 × 8 / 0.5 = 800000. On
  // the wire the estimate loses its two low bits (exponent 2), so 915196 is a multiple of 4.
  EXPECT_EQ(sent.bitrate, 915196u) << "880 kbit/s measured, grown by 4 % (single precision)";
  EXPECT_EQ(sent.ssrcs, std::vector<guint32>{kRemoteSsrc});
}

// A description can come again and name the same streams: each is counted
// once, so the rate measured is not doubled.
TEST_F(LocalEstimator, AStreamNamedAgainIsCountedOnce) {
  constexpr guint kAudioSsrc = 0x55667788;
  // Both the remote SSRC and the measured SSRC are registered twice.
  Create(0, 0, {kRemoteSsrc, kRemoteSsrc});
  kms_remb_local_add_measured_session(rl_, session_, kAudioSsrc);
  kms_remb_local_add_measured_session(rl_, session_, kAudioSsrc);
  Feed(AddSource(), 25000, 100, 0, 0, 2000000);
  RembLog log;
  Sent sent = Emit();
  ASSERT_TRUE(sent.has_remb);
  // Both registrations appear in the count of remote sessions, yet the stream's bytes are measured
  // once.
  EXPECT_LOGGED(log, "KmsRembLocal: Get stats from 2 remote session(s)");
  // The video's own 2000000 bit/s grown by 4 % (2079999), as the wire holds it.
  EXPECT_EQ(sent.bitrate, 2079992u);
  EXPECT_EQ(sent.ssrcs, std::vector<guint32>{kRemoteSsrc});
}

TEST_F(LocalEstimator, CompoundWithoutRoomIsLeftAlone) {
  Create();
  FakeRtpSource* source = AddSource();
  Feed(source, 25000, 100, 0, 0, 2000000);

  RembLog log;
  Sent sent = Emit(12);  // room for the receiver report only
  EXPECT_FALSE(sent.result);
  EXPECT_EQ(sent.packets, 1u);
  EXPECT_LOGGED_ERROR(log, "... Cannot add RTCP packet");
  ExpectUntouched();

  // Room for the feedback header but not for its FCI: the estimate is made,
  // the packet taken out again, and the next try waits 200 ms.
  sent = Emit(24);
  EXPECT_TRUE(sent.result);
  EXPECT_FALSE(sent.has_remb);
  EXPECT_EQ(sent.packets, 1u);
  // remb_sent holds the estimate even though nothing went out on the wire.
  EXPECT_EQ(rl_->remb_sent, 2079999u);
  Advance(100);
  // Only 100 ms have passed since that attempt, so the 200 ms interval still blocks.
  EXPECT_FALSE(Emit().has_remb);
  Advance(100);
  // New bytes keep the statistics updated for when the interval next allows a send.
  Feed(source, 50000, 100, 0, 0, 0);
  EXPECT_TRUE(Emit().has_remb);
}

TEST_F(LocalEstimator, ParametersByName) {
  Create();
  // packets-recv-interval-top 0 is out of range. lineal-factor-grade is given as an int and stored
  // as 10.0.
  g_autoptr(GstStructure) params = gst_structure_new(
      "params", "packets-recv-interval-top", G_TYPE_INT, 0, "exponential-factor", G_TYPE_FLOAT,
      0.5f, "lineal-factor-min", G_TYPE_INT, 7000, "lineal-factor-grade", G_TYPE_INT, 10,
      "decrement-factor", G_TYPE_FLOAT, 0.25f, "threshold-factor", G_TYPE_FLOAT, 0.9f, "up-losses",
      G_TYPE_INT, 20, NULL);
  RembLog log;
  kms_remb_local_set_params(rl_, params);
  EXPECT_LOGGED_ERROR(log, "'packets-recv-interval-top' must be greater than 0. Set to 1.");
  EXPECT_EQ(rl_->packets_recv_interval_top, 1u);
  EXPECT_FLOAT_EQ(rl_->exponential_factor, 0.5f);
  EXPECT_EQ(rl_->lineal_factor_min, 7000);
  EXPECT_FLOAT_EQ(rl_->lineal_factor_grade, 10.0f);
  EXPECT_FLOAT_EQ(rl_->decrement_factor, 0.25f);
  EXPECT_FLOAT_EQ(rl_->threshold_factor, 0.9f);
  EXPECT_EQ(rl_->up_losses, 20);

  GstStructure* out = nullptr;
  kms_remb_local_get_params(rl_, &out);
  ASSERT_NE(out, nullptr);
  gint top = 0, up = 0, min = 0;
  gfloat grade = 0;
  EXPECT_TRUE(gst_structure_get_int(out, "packets-recv-interval-top", &top));
  EXPECT_TRUE(gst_structure_get_int(out, "up-losses", &up));
  EXPECT_TRUE(gst_structure_get_int(out, "lineal-factor-min", &min));
  EXPECT_TRUE(gst_structure_get(out, "lineal-factor-grade", G_TYPE_FLOAT, &grade, NULL));
  EXPECT_EQ(top, 1);
  EXPECT_EQ(up, 20);
  EXPECT_EQ(min, 7000);
  EXPECT_FLOAT_EQ(grade, 10.0f);
  // get_params reports all seven parameters, with lineal-factor-grade as a float.
  EXPECT_EQ(gst_structure_n_fields(out), 7);

  // What get_params hands out is taken back as it is.
  rl_->lineal_factor_grade = 1.0f;
  kms_remb_local_set_params(rl_, out);
  EXPECT_FLOAT_EQ(rl_->lineal_factor_grade, 10.0f);
  gst_structure_free(out);
}

TEST_F(LocalEstimator, DestroyDetachesFromTheSession) {
  Create();
  Feed(AddSource(), 25000, 100, 0, 0, 2000000);
  kms_remb_local_destroy(rl_);
  rl_ = nullptr;
  // The session's signal no longer reaches the destroyed estimator, so the compound leaves
  // unchanged.
  EXPECT_FALSE(Emit().has_remb);
  // Destroying NULL is accepted.
  kms_remb_local_destroy(nullptr);
}

// ---- Sender side ----

using Bytes = std::vector<guint8>;

// REMB FCI for a bitrate that the wire format carries exactly.
Bytes RembFci(guint32 bitrate, const std::vector<guint32>& ssrcs) {
  // Finds the smallest shift that fits the mantissa into 18 bits and checks that no bits are lost:
  // 2000000 needs shift 3 and mantissa 250000. Byte 4 is the SSRC count, byte 5 holds the exponent
  // in its top six bits and mantissa bits 16–17, and bytes 6 and 7 hold the rest.
  guint exp = 0;
  while ((bitrate >> exp) > 0x3FFFF) ++exp;
  EXPECT_EQ((bitrate >> exp) << exp, bitrate) << "not exact on the wire";
  const guint32 mantissa = bitrate >> exp;
  Bytes fci{'R', 'E', 'M', 'B', static_cast<guint8>(ssrcs.size()),
            static_cast<guint8>((exp << 2) | (mantissa >> 16)),
            static_cast<guint8>(mantissa >> 8), static_cast<guint8>(mantissa)};
  for (guint32 ssrc : ssrcs) {
    for (int shift = 24; shift >= 0; shift -= 8) fci.push_back((ssrc >> shift) & 0xFF);
  }
  return fci;
}

class RemoteEstimator : public RtpSessionFixture {
 protected:
  // The SSRC the estimator is created for and that each REMB built by Remb names.
  static constexpr guint kLocalSsrc = 112233;
  static constexpr guint kServer = 0x0BADCAFE;

  void SetUp() override {
    RtpSessionFixture::SetUp();
    // The identity element's source pad carries the caps that trigger the start value.
    harness_ = gst_harness_new("identity");
  }
  void TearDown() override {
    // kms_remb_remote_destroy accepts NULL, so a test need not create an estimator.
    kms_remb_remote_destroy(rm_);
    gst_harness_teardown(harness_);
    RtpSessionFixture::TearDown();
  }

  // The start value is reported when caps pass the harness's source pad.
  void Create(guint min_bw, guint target_bw, guint max_bw, bool with_pad = true) {
    // Bandwidths are in kbit/s, so remb_on_connect is target_bw × 1000. Without a pad the
    // estimator still handles REMBs but reports nothing.
    rm_ = kms_remb_remote_create(session_, kLocalSsrc, min_bw, target_bw, max_bw,
                                 with_pad ? harness_->srcpad : nullptr);
    kms_remb_base_set_clock(&rm_->base, clock_);
    kms_remb_remote_set_callback(rm_, &RemoteEstimator::OnBitrate, this, nullptr);
  }

  void Feedback(guint sender, const Bytes& fci, guint type = GST_RTCP_TYPE_PSFB,
                guint fbtype = GST_RTCP_PSFB_TYPE_AFB) {
    g_autoptr(GstBuffer) buffer = gst_buffer_new_memdup(fci.data(), fci.size());
    // After the two types come the sender SSRC, media SSRC 0 and the FCI buffer.
    g_signal_emit_by_name(session_, "on-feedback-rtcp", type, fbtype, sender, 0u, buffer);
  }
  void Remb(guint sender, guint32 bitrate) { Feedback(sender, RembFci(bitrate, {kLocalSsrc})); }

  // Swaps out the collected reports, leaving the list empty for the next step.
  std::vector<guint> TakeReports() {
    std::vector<guint> taken;
    taken.swap(reports_);
    return taken;
  }

  // Receives each applied bitrate. The estimator passed back must be the fixture's own.
  static void OnBitrate(KmsRembRemote* rm, guint bitrate, gpointer data) {
    auto* self = static_cast<RemoteEstimator*>(data);
    EXPECT_EQ(rm, self->rm_);
    self->reports_.push_back(bitrate);
  }

  GstHarness* harness_ = nullptr;
  KmsRembRemote* rm_ = nullptr;
  std::vector<guint> reports_;
};

TEST_F(RemoteEstimator, ReportsTheStartValueAtTheFirstCapsOnly) {
  struct Case {
    guint min_bw, target_bw, max_bw, expected;
  } cases[] = {
      {400, 1500, 2000, 1500000},
      {0, 1500, 1000, 1000000},  // bounded like every report
      {2000, 1500, 0, 2000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target_bw);
    // The whole fixture is rebuilt for each case so that each estimator meets its first caps. rm_
    // is cleared because TearDown has already destroyed it.
    TearDown();
    SetUp();
    rm_ = nullptr;
    RembLog log;
    Create(c.min_bw, c.target_bw, c.max_bw);
    // target_bw 1500 kbit/s gives 1500000, with bounds applied when the value is reported. Against
    // max 1000, 1500000 becomes 1000000; against min 2000, it becomes 2000000.
    EXPECT_EQ(rm_->remb_on_connect, static_cast<gint>(c.target_bw * 1000));
    EXPECT_TRUE(TakeReports().empty());
    gst_harness_set_src_caps_str(harness_, "video/x-h264");
    EXPECT_EQ(TakeReports(), std::vector<guint>{c.expected});
    // A second caps event reports nothing; only the first caps do.
    gst_harness_set_src_caps_str(harness_, "video/x-h264, width=640");
    EXPECT_TRUE(TakeReports().empty());
    EXPECT_LOGGED(log, "REMB kms_remb_remote_create: local_ssrc - 112233, min_bw - " +
                           std::to_string(c.min_bw) + ", target_bw - " +
                           std::to_string(c.target_bw) + ", max_bw - " + std::to_string(c.max_bw));
  }
}

TEST_F(RemoteEstimator, StartValueHoldsWhileRembsClimbBelowIt) {
  struct Case {
    const char* name;
    guint target_bw;
    std::vector<guint> rembs, reports;
  } cases[] = {
      {"climbing, then lower", 1500, {300000, 600000, 500000, 300000}, {1500000, 1500000, 500000, 300000}},
      {"reaches the start value", 1500, {300000, 1500000, 600000}, {1500000, 1500000, 600000}},
      {"first REMB above", 1500, {2000000, 300000}, {2000000, 300000}},
      {"no start value", 0, {300000, 600000}, {300000, 600000}},
  };
  // While each REMB is below the start value and higher than the one before, the start value is
  // reported. The first REMB that is lower than its predecessor, or above the start value, is
  // reported as it is, and so is every later one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On the first case rm_ is still NULL, which destroy accepts.
    kms_remb_remote_destroy(rm_);
    Create(0, c.target_bw, 0, true);
    for (guint remb : c.rembs) Remb(kServer, remb);
    EXPECT_EQ(TakeReports(), c.reports);
    // probed is set once any REMB has been handled.
    EXPECT_TRUE(rm_->probed);
  }
}

TEST_F(RemoteEstimator, LowestFreshSenderWins) {
  constexpr guint kA = 1, kB = 2;
  Create(0, 0, 0);
  struct Step {
    guint advance_ms, sender, bitrate, report;
  } steps[] = {
      {0, kA, 800000, 800000},
      {0, kB, 600000, 600000},
      {0, kA, 900000, 600000},
      {4999, kA, 900000, 600000},  // B's REMB is 4999 ms old: it still counts
      {1, kA, 900000, 900000},     // 5000 ms: it no longer does
      {0, kB, 700000, 700000},
  };
  // Each sender keeps its latest REMB and its time, and the report is the lowest among those
  // younger than 5000 ms. At 4999 ms, B's 600000 still beats A's 900000. At 5000 ms only A's
  // 900000 counts, and B's new 700000 then wins.
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << "sender " << s.sender << " " << s.bitrate);
    Advance(s.advance_ms);
    Remb(s.sender, s.bitrate);
    EXPECT_EQ(TakeReports(), std::vector<guint>{s.report});
  }
  EXPECT_EQ(g_hash_table_size(rm_->hash_table), 2u) << "one entry per sender, none removed";
}

TEST_F(RemoteEstimator, BoundsOfTheReportedTarget) {
  struct Case {
    guint min_bw, max_bw, remb, report;
  } cases[] = {
      {200, 1000, 50000, 200000},
      {200, 1000, 3000000, 1000000},
      {200, 1000, 500000, 500000},
      {0, 4294968, 3000000, 3000000},  // 4294968000 must not wrap to 704
      {4294968, 0, 3000000, G_MAXUINT32},
  };
  // min and max are in kbit/s: 200 raises 50000 to 200000, and 1000 lowers 3000000 to 1000000.
  // 4294968 kbit/s exceeds 32 bits in bit/s, so as a ceiling it lets 3000000 through, and as a
  // floor it yields G_MAXUINT32.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min_bw << "/" << c.max_bw << " " << c.remb);
    kms_remb_remote_destroy(rm_);
    Create(c.min_bw, 0, c.max_bw);
    Remb(kServer, c.remb);
    EXPECT_EQ(TakeReports(), std::vector<guint>{c.report});
  }
}

TEST_F(RemoteEstimator, IgnoredAndMalformedFeedbackChangesNothing) {
  // The count byte claims two SSRCs while the FCI carries one.
  Bytes two_ssrcs_claimed = RembFci(2000000, {kLocalSsrc});
  two_ssrcs_claimed[4] = 2;
  struct Case {
    const char* name;
    guint sender, type, fbtype;
    Bytes fci;
    const char* error;
  } cases[] = {
      {"sender 55543", 55543, GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_AFB, RembFci(2000000, {kLocalSsrc}), nullptr},
      {"picture loss", kServer, GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_PLI, RembFci(2000000, {kLocalSsrc}), nullptr},
      {"transport feedback", kServer, GST_RTCP_TYPE_RTPFB, GST_RTCP_PSFB_TYPE_AFB, RembFci(2000000, {kLocalSsrc}), nullptr},
      {"other application feedback", kServer, GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_AFB,
       {'G', 'O', 'O', 'G', 0, 0, 0, 0}, "Cannot get RTCP PSFB AFB packet"},
      {"no SSRC", kServer, GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_AFB, RembFci(2000000, {}),
       "REMB packet without any SSRC"},
      {"SSRC count beyond the packet", kServer, GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_AFB,
       two_ssrcs_claimed, nullptr},
  };
  // A start value of 1500 keeps start-up pending, which the final check relies on.
  Create(0, 1500, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RembLog log;
    Feedback(c.sender, c.fci, c.type, c.fbtype);
    EXPECT_TRUE(TakeReports().empty());
    // None of these cases changes state: no probe, no stored REMB, no sender entry and no per-SSRC
    // record.
    EXPECT_FALSE(rm_->probed);
    EXPECT_EQ(rm_->remb, 0u);
    EXPECT_EQ(g_hash_table_size(rm_->hash_table), 0u);
    EXPECT_FALSE(kms_remb_base_get_stat(&rm_->base, kLocalSsrc, nullptr));
    if (c.error != nullptr) EXPECT_LOGGED_ERROR(log, c.error);
  }
  {
    SCOPED_TRACE("no FCI at all");
    orvane_test::GLibCriticalCapture criticals;
    RembLog log;
    // A NULL FCI buffer is handled with a logged error, not a GLib critical.
    g_signal_emit_by_name(session_, "on-feedback-rtcp", GST_RTCP_TYPE_PSFB, GST_RTCP_PSFB_TYPE_AFB,
                          kServer, 0u, static_cast<GstBuffer*>(nullptr));
    EXPECT_LOGGED_ERROR(log, "Buffer cannot be mapped");
    EXPECT_TRUE(criticals.Messages().empty());
  }
  // Start-up is still pending: a first low REMB reports the start value.
  Remb(kServer, 300000);
  EXPECT_EQ(TakeReports(), std::vector<guint>{1500000});
}

TEST_F(RemoteEstimator, RecordsTheValueForEverySsrcAndLogsTheFirst) {
  Create(0, 0, 0);
  RembLog log;
  // One REMB names two SSRCs. Both are recorded, and one report is made.
  Feedback(kServer, RembFci(800000, {kLocalSsrc, kLocalSsrc + 1}));
  EXPECT_EQ(TakeReports(), std::vector<guint>{800000});
  for (guint ssrc : {kLocalSsrc, kLocalSsrc + 1}) {
    guint32 recorded = 0;
    EXPECT_TRUE(kms_remb_base_get_stat(&rm_->base, ssrc, &recorded));
    EXPECT_EQ(recorded, 800000u);
  }
  // 195939070 is kServer in decimal. Of the per-SSRC receive lines, only the first SSRC's is
  // checked.
  for (const char* line : {
           "Signal \"RTPSession::on-feedback-rtcp\": sender_ssrc: 195939070",
           "REMB packet with 2 SSRCs. An inconsistent management could take place",
           "Recv REMB, SSRC: 112233, bitrate: 800000",
           "Recv REMB bitrate: 800000, applied bitrate: 800000, sender: 195939070",
           "Recv REMB, applied bitrate: 800000",
           "[on-feedback-rtcp] send bitrate event upstream, ssrc: 112233, requested br:800000, "
           "range: [0, 0], applied: 800000",
       }) {
    EXPECT_LOGGED(log, line);
  }
}

TEST_F(RemoteEstimator, WithoutPadNothingIsReported) {
  Create(0, 1500, 0, false);
  Remb(kServer, 2000000);
  EXPECT_TRUE(TakeReports().empty());
  // probed is set even though nothing is reported.
  EXPECT_TRUE(rm_->probed);
}

TEST_F(RemoteEstimator, DestroyDetachesFromSessionAndPad) {
  Create(0, 1500, 0);
  // The estimator attaches itself to the session under the KMS_REMB_REMOTE key.
  EXPECT_EQ(g_object_get_data(session_, KMS_REMB_REMOTE), rm_);
  kms_remb_remote_destroy(rm_);
  rm_ = nullptr;
  EXPECT_EQ(g_object_get_data(session_, KMS_REMB_REMOTE), nullptr);
  // Neither the pad's probe nor the session's handler may reach the freed record.
  gst_harness_set_src_caps_str(harness_, "video/x-h264");
  Remb(kServer, 2000000);
  EXPECT_TRUE(TakeReports().empty());
  // Both calls accept NULL.
  kms_remb_remote_destroy(nullptr);
  kms_remb_remote_set_callback(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(RemoteEstimator, SessionWithoutEstimatorIsRefused) {
  RembLog log;
  // Connects the estimator's handler directly, with NULL user data, to a session that has no
  // estimator attached, so the handler refuses the feedback.
  const gulong id = g_signal_connect(session_, "on-feedback-rtcp",
                                     G_CALLBACK(kms_remb_remote_on_feedback_rtcp), nullptr);
  Remb(kServer, 2000000);
  g_signal_handler_disconnect(session_, id);
  EXPECT_LOGGED_ERROR(log, "Invalid RembRemote");
}

TEST_F(RemoteEstimator, StartValueByName) {
  Create(0, 1500, 0);
  // Replaces the 1500000 start value before the first caps arrive.
  g_autoptr(GstStructure) params = gst_structure_new("params", "remb-on-connect", G_TYPE_INT, 700000, NULL);
  kms_remb_remote_set_params(rm_, params);
  GstStructure* out = nullptr;
  kms_remb_remote_get_params(rm_, &out);
  gint value = 0;
  EXPECT_TRUE(gst_structure_get_int(out, "remb-on-connect", &value));
  EXPECT_EQ(value, 700000);
  gst_structure_free(out);
  gst_harness_set_src_caps_str(harness_, "video/x-h264");
  // The value reported is the one set by name, not target_bw × 1000.
  EXPECT_EQ(TakeReports(), std::vector<guint>{700000});
}

// ---- Upstream REMB events ----

TEST(RembEvent, CarriesBitrateAndSsrc) {
  g_autoptr(GstEvent) event = kms_utils_remb_event_upstream_new(1500000, 112233);
  EXPECT_TRUE(kms_utils_is_remb_event_upstream(event));
  guint bitrate = 0, ssrc = 0;
  EXPECT_TRUE(kms_utils_remb_event_upstream_parse(event, &bitrate, &ssrc));
  EXPECT_EQ(bitrate, 1500000u);
  EXPECT_EQ(ssrc, 112233u);

  g_autoptr(GstEvent) other = gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                                   gst_structure_new_empty("NOT-REMB"));
  g_autoptr(GstEvent) downstream = gst_event_new_custom(
      GST_EVENT_CUSTOM_DOWNSTREAM,
      gst_structure_new("REMB", "bitrate", G_TYPE_UINT, 1u, "ssrc", G_TYPE_UINT, 2u, NULL));
  // Carries a REMB structure without ssrc: it is recognised as a REMB event but cannot be parsed.
  g_autoptr(GstEvent) incomplete = gst_event_new_custom(
      GST_EVENT_CUSTOM_UPSTREAM, gst_structure_new("REMB", "bitrate", G_TYPE_UINT, 1u, NULL));
  EXPECT_FALSE(kms_utils_is_remb_event_upstream(other));
  EXPECT_FALSE(kms_utils_remb_event_upstream_parse(other, &bitrate, &ssrc));
  // A downstream custom event is not taken as an upstream REMB, even with REMB fields.
  EXPECT_FALSE(kms_utils_is_remb_event_upstream(downstream));
  EXPECT_TRUE(kms_utils_is_remb_event_upstream(incomplete));
  EXPECT_FALSE(kms_utils_remb_event_upstream_parse(incomplete, &bitrate, &ssrc));

  // NULL raises a single GLib critical naming the failed check.
  orvane_test::GLibCriticalCapture criticals;
  EXPECT_FALSE(kms_utils_is_remb_event_upstream(nullptr));
  EXPECT_TRUE(criticals.OnlyOneNaming("event != NULL"));
}

}  // namespace
