/*
 * Integration tests that run two webrtcbin elements in one GStreamer pipeline and check the SDK's
 * SDP and transceiver helpers against real negotiation. The WebRtcPair fixture owns the pipeline
 * with an offerer and an answerer, and keeps ICE on loopback. Tests add transceivers, create
 * offers and answers through the loopback support helpers, and inspect the SDP text with two small
 * string helpers, Occurrences and MediaSection. The cases cover SdpUtils::FixWebRtcOffer and a
 * peer's acceptance of its output, candidate extraction from a gathered answer, BaseWebRtcPipeline
 * transceiver setup, and per-m-line FEC settings.
 */
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_elements/BaseWebRtcPipeline.h"
#include "media_elements/MediaPipeline.h"
#include "media_elements/SdpUtils.h"
#include "support/webrtc_loopback.h"
#include "support/test_timing.h"

using namespace orvane_sdk::media_elements;
using orvane_test::CreateAnswer;
using orvane_test::CreateOffer;
using orvane_test::RestrictIceToLoopback;
using orvane_test::SdpText;
using orvane_test::SetLocalDescription;
using orvane_test::SetRemoteDescription;

namespace {

using Description = orvane_sdk::media_elements::GHandle<GstWebRTCSessionDescription>;
using Sdp = orvane_sdk::media_elements::GHandle<GstSDPMessage>;
using orvane_sdk::media_elements::Adopt;
using orvane_test::ParseSdp;

// Counts overlapping matches, because each search restarts one character after the last hit; for
// example, "aaa" with pattern "aa" gives 2.
size_t Occurrences(const std::string& text, const std::string& pattern) {
  size_t count = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) {
    ++count;
  }
  return count;
}

// Two webrtcbins in one pipeline, ICE kept on loopback.
class WebRtcPair : public testing::Test {
 protected:
  void SetUp() override {
    MediaPipeline::InitializeGStreamer();
    // gst_object_ref_sink takes the floating reference, so pipeline_ holds the only owning ref.
    // The webrtcbins added below are owned by the bin, which is why TearDown unrefs only the
    // pipeline.
    pipeline_ = static_cast<GstElement*>(gst_object_ref_sink(gst_pipeline_new(nullptr)));
    offerer_ = gst_element_factory_make("webrtcbin", "offerer");
    answerer_ = gst_element_factory_make("webrtcbin", "answerer");
    // A failed ASSERT inside SetUp ends the test before its body runs, for example when the
    // webrtcbin plugin is unavailable.
    ASSERT_NE(offerer_, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), offerer_, answerer_, nullptr);
    RestrictIceToLoopback(offerer_);
    RestrictIceToLoopback(answerer_);
  }
  void TearDown() override {
    // The state drops to NULL before the unref so that the elements release their resources first.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }

  // Takes ownership of caps and unrefs them. It also drops the reference the signal returns, while
  // the webrtcbin keeps its own. A failed ASSERT here returns only from this helper, not from the
  // calling test.
  void AddTransceiver(GstElement* webrtcbin, GstWebRTCRTPTransceiverDirection direction,
                      GstCaps* caps) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtcbin, "add-transceiver", direction, caps, &transceiver);
    ASSERT_NE(transceiver, nullptr);
    gst_object_unref(transceiver);
    gst_caps_unref(caps);
  }

  // An offer with Opus audio and the given video codec, both sendrecv.
  Description AudioVideoOffer(CodecType video) {
    AddTransceiver(offerer_, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                   BaseWebRtcPipeline::GetRtpCaps(kOPUS, 0));
    AddTransceiver(offerer_, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                   BaseWebRtcPipeline::GetRtpCaps(video, 112233));
    // The offer is created only after the pipeline reaches READY.
    gst_element_set_state(pipeline_, GST_STATE_READY);
    return Adopt(CreateOffer(offerer_));
  }

  GstElement* pipeline_ = nullptr;
  GstElement* offerer_ = nullptr;
  GstElement* answerer_ = nullptr;
};

// The section of an SDP text that belongs to m-line `index` (0-based).
std::string MediaSection(const std::string& text, int index) {
  // The first pass searches from 0, and each later pass starts one past the previous "m=". The
  // result runs up to and including the CRLF before the next "\r\nm=", or to the end of the text.
  // It returns "" if there are fewer than index+1 matches.
  size_t start = 0;
  for (int i = 0; i <= index; ++i) {
    start = text.find("m=", start + (i == 0 ? 0 : 1));
    if (start == std::string::npos) return "";
  }
  const size_t end = text.find("\r\nm=", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end + 2 - start);
}

// Attributes that the fixed offer must carry in the video section only, in exactly this order.
const char* const kVideoAttributes[] = {
    "a=rtcp-fb:105 goog-remb\r\n",
    "a=x-google-flag:conference\r\n",
    "a=extmap:2 urn:ietf:params:rtp-hdrext:toffset\r\n",
    "a=extmap:3 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n",
    "a=extmap:4 urn:3gpp:video-orientation\r\n",
    "a=extmap:6 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n",
    "a=extmap:7 http://www.webrtc.org/experiments/rtp-hdrext/video-content-type\r\n",
    "a=extmap:8 http://www.webrtc.org/experiments/rtp-hdrext/video-timing\r\n",
};

TEST_F(WebRtcPair, FixedOfferCarriesTheServerConventionsAndStillNegotiates) {
  struct Case {
    WebRtcEndpointType type;
    CodecType video;
    const char* direction;
    const char* answer_direction;
  } cases[] = {{kSENDONLY, kVP8, "a=sendonly\r\n", "a=recvonly\r\n"},
               {kRECVONLY, kH264, "a=recvonly\r\n", "a=sendonly\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    // Each case rebuilds the fixture so that transceivers from the previous case don't add extra
    // m-lines. The first pass also discards the fixture's initial setup.
    TearDown();
    SetUp();
    Description offer = AudioVideoOffer(c.video);
    ASSERT_NE(offer, nullptr);
    // The raw webrtcbin offer uses uppercase OPUS with payload 104. Checking it here makes the
    // lowercase expectation after fixing meaningful.
    ASSERT_NE(SdpText(offer->sdp).find("a=rtpmap:104 OPUS/48000\r\n"), std::string::npos);

    const std::string fixed = SdpUtils::FixWebRtcOffer(offer->sdp, c.type, "orsdk1700000000000");
    EXPECT_NE(fixed.find("t=0 0\r\na=msid-semantic: WMS *\r\n"), std::string::npos) << fixed;
    EXPECT_NE(fixed.find("a=rtpmap:104 opus/48000/2\r\n"), std::string::npos) << fixed;
    EXPECT_EQ(fixed.find("OPUS"), std::string::npos);
    // Two means one direction line per m-line. The next check confirms that no sendrecv line
    // remains.
    EXPECT_EQ(Occurrences(fixed, c.direction), 2u);
    EXPECT_EQ(fixed.find("sendrecv"), std::string::npos);
    const std::string audio = MediaSection(fixed, 0);
    const std::string video = MediaSection(fixed, 1);
    ASSERT_EQ(audio.rfind("m=audio", 0), 0u);
    ASSERT_EQ(video.rfind("m=video", 0), 0u);
    size_t previous = 0;
    // previous starts at 0 and EXPECT_GT is strict, so every attribute must appear after the one
    // before it. The first attribute can't sit at 0, because the section begins with "m=video".
    for (const char* attribute : kVideoAttributes) {
      const size_t at = video.find(attribute);
      EXPECT_NE(at, std::string::npos) << attribute;
      EXPECT_GT(at, previous) << "out of order: " << attribute;
      previous = at;
      EXPECT_EQ(audio.find(attribute), std::string::npos) << attribute;
    }

    // Reparsing confirms that the edited text is still valid SDP. The orientation extension id 4
    // must come from the "extmap:4" line above.
    Sdp reparsed = ParseSdp(fixed);
    EXPECT_EQ(SdpUtils::GetVideoOrientationExtensionId(gst_sdp_message_get_media(reparsed.get(), 1)),
              4);
    EXPECT_EQ(SdpUtils::GetMediaName(reparsed.get(), 0), "audio0");
    EXPECT_EQ(SdpUtils::GetMediaName(reparsed.get(), 1), "video1");

    // A WebRTC peer accepts the edited offer and answers its directions.
    AddTransceiver(answerer_, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                   BaseWebRtcPipeline::GetRtpCaps(kOPUS, 0));
    // The answerer needs matching transceivers before it takes the remote offer, so that it can
    // answer both m-lines with directions opposite to the offer's.
    AddTransceiver(answerer_, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                   BaseWebRtcPipeline::GetRtpCaps(c.video, 5));
    Description edited = Adopt(orvane_test::ParseDescription(GST_WEBRTC_SDP_TYPE_OFFER, fixed));
    ASSERT_NE(edited, nullptr);
    ASSERT_TRUE(SetRemoteDescription(answerer_, edited.get()));
    Description answer = Adopt(CreateAnswer(answerer_));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(Occurrences(SdpText(answer->sdp), c.answer_direction), 2u) << SdpText(answer->sdp);
  }
}

TEST_F(WebRtcPair, CandidatesAreReadFromARealAnswer) {
  struct Gathered {
    std::mutex mutex;
    std::vector<std::string> candidates[2];  // guarded by mutex, by m-line
  } gathered;
  g_signal_connect(answerer_, "on-ice-candidate",
                   G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                     auto* gathered = static_cast<Gathered*>(data);
                     std::lock_guard<std::mutex> lock(gathered->mutex);
                     // Candidates for any m-line beyond the two offered ones are dropped.
                     if (mline < 2) gathered->candidates[mline].push_back(candidate);
                   }),
                   &gathered);

  Description offer = AudioVideoOffer(kVP8);
  ASSERT_NE(offer, nullptr);
  ASSERT_TRUE(SetLocalDescription(offerer_, offer.get()));
  ASSERT_TRUE(SetRemoteDescription(answerer_, offer.get()));
  Description answer = Adopt(CreateAnswer(answerer_));
  ASSERT_NE(answer, nullptr);
  // Setting the answerer's local description starts its ICE gathering, which the loop below waits
  // on.
  ASSERT_TRUE(SetLocalDescription(answerer_, answer.get()));

  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  // The loop polls every 10 ms until gathering completes, or until the scaled 20-second deadline
  // passes.
  const auto deadline = std::chrono::steady_clock::now() + orvane_test::ScaledTimeout(std::chrono::seconds(20));
  while (std::chrono::steady_clock::now() < deadline) {
    g_object_get(answerer_, "ice-gathering-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) break;
    g_usleep(10000);
  }
  ASSERT_EQ(state, GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE);

  GstWebRTCSessionDescription* local = nullptr;
  // g_object_get hands back a reference, which is adopted so that it is released at scope exit.
  g_object_get(answerer_, "local-description", &local, nullptr);
  ASSERT_NE(local, nullptr);
  Description local_owned = Adopt(local);
  const std::string text = SdpText(local->sdp);

  const IceCandidateCollection collection = SdpUtils::GetIceCandidatesFromSdpAnswer(text);
  // The lock is held during the comparison in case late candidate callbacks still arrive.
  std::lock_guard<std::mutex> lock(gathered.mutex);
  const std::vector<std::string>* lists[2] = {&collection.audio_candidates_,
                                              &collection.video_candidates_};
  for (int mline = 0; mline < 2; ++mline) {
    SCOPED_TRACE(mline);
    ASSERT_FALSE(gathered.candidates[mline].empty()) << text;
    std::vector<std::string> expected;
    for (const auto& candidate : gathered.candidates[mline]) {
      ASSERT_EQ(candidate.rfind("candidate:", 0), 0u) << candidate;
      // The collection stores candidates without the 10-character "candidate:" prefix, so the
      // prefix is cut off here.
      expected.push_back(candidate.substr(10));
    }
    EXPECT_EQ(*lists[mline], expected) << text;
    // The extracted list must match exactly the "a=candidate:" lines in that m-line's section of
    // the answer.
    EXPECT_EQ(lists[mline]->size(), Occurrences(MediaSection(text, mline), "a=candidate:"));
    for (const auto& candidate : *lists[mline]) {
      // Because ICE is restricted to loopback, every candidate should carry 127.0.0.1.
      EXPECT_NE(candidate.find(" 127.0.0.1 "), std::string::npos) << candidate;
    }
  }
}

// A receive-side pipeline without branches: what remains is the base
// behaviour for transceivers.
class TransceiverPipeline : public BaseWebRtcPipeline {
 public:
  // The constructor sets only the video codec. The overrides below do nothing, so only the base
  // class's transceiver logic runs.
  TransceiverPipeline(std::shared_ptr<MediaPipeline> pipeline, CodecType video)
      : BaseWebRtcPipeline(std::move(pipeline), nullptr) {
    internal_video_pipeline_.codec = video;
  }
  void ReconfigurePipeline(const orvane_sdk::MediaSettings&) override {}
  void UpdateMediaSettings(const orvane_sdk::MediaSettings&) override {}
  void ApplyTransform(const orvane_sdk::MediaSettings&) override {}
  void ConnectToWebRtcBin(gpointer, gpointer) override {}
  void ConnectToWebRtcBin(MediaType, gpointer, gpointer) override {}
  void CreateRembManager(gpointer, unsigned, gpointer, bool) override {}
  // The test expects the configured transceiver to carry this direction.
  GstWebRTCRTPTransceiverDirection GetDirection() override {
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
  }
  const WebRtcPipeline& Video() const { return internal_video_pipeline_; }
};

// Returns the element's transceivers without taking references of its own, or an empty vector if
// the signal yields no array.
std::vector<GstWebRTCRTPTransceiver*> Transceivers(GstElement* webrtcbin) {
  GArray* array = nullptr;
  g_signal_emit_by_name(webrtcbin, "get-transceivers", &array);
  std::vector<GstWebRTCRTPTransceiver*> result;
  for (guint i = 0; array != nullptr && i < array->len; ++i) {
    result.push_back(g_array_index(array, GstWebRTCRTPTransceiver*, i));
  }
  if (array != nullptr) g_array_unref(array);  // the element keeps its transceivers
  return result;
}

TEST_F(WebRtcPair, ReceiveTransceiverIsAddedOnceWithTheReceiveCaps) {
  auto media = std::make_shared<MediaPipeline>();
  TransceiverPipeline internal(media, kH264);
  internal.ConfigureTransceiver(offerer_);
  // The second call checks that configuring again adds no further transceiver.
  internal.ConfigureTransceiver(offerer_);

  const auto transceivers = Transceivers(offerer_);
  ASSERT_EQ(transceivers.size(), 1u);
  EXPECT_EQ(internal.Video().transceiver.get(), transceivers[0]);
  EXPECT_EQ(internal.Video().webrtcbin, offerer_);
  GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
  GstCaps* preferences = nullptr;
  // The codec-preferences caps come back with a reference, which is released below.
  g_object_get(transceivers[0], "direction", &direction, "codec-preferences", &preferences,
               nullptr);
  EXPECT_EQ(direction, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY);
  GstCaps* expected = BaseWebRtcPipeline::GetRtpCaps(kH264, 112233);
  EXPECT_TRUE(preferences != nullptr && gst_caps_is_equal(preferences, expected));
  gst_caps_unref(expected);
  if (preferences != nullptr) gst_caps_unref(preferences);

  gst_element_set_state(pipeline_, GST_STATE_READY);
  Description offer = Adopt(CreateOffer(offerer_));
  ASSERT_NE(offer, nullptr);
  const std::string text = SdpText(offer->sdp);
  // A single "m=" shows that exactly one media section was offered.
  EXPECT_EQ(Occurrences(text, "m="), 1u);
  EXPECT_NE(text.find("a=recvonly\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a=rtpmap:105 H264/90000\r\n"), std::string::npos) << text;
}

TEST_F(WebRtcPair, OnlyTheTransceiverOfTheSecondMLineSendsFec) {
  g_signal_connect(answerer_, "on-new-transceiver",
                   G_CALLBACK(+[](GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer) {
                     BaseWebRtcPipeline::AddFecToOffer(transceiver);
                   }),
                   nullptr);
  Description offer = AudioVideoOffer(kVP8);
  ASSERT_NE(offer, nullptr);
  ASSERT_TRUE(SetRemoteDescription(answerer_, offer.get()));
  // The answer creates the transceivers of the offered m-lines.
  Description answer = Adopt(CreateAnswer(answerer_));
  ASSERT_NE(answer, nullptr);

  const auto transceivers = Transceivers(answerer_);
  ASSERT_EQ(transceivers.size(), 2u);
  for (auto* transceiver : transceivers) {
    guint mline = 0;
    GstWebRTCFECType fec = GST_WEBRTC_FEC_TYPE_NONE;
    guint percentage = 0;
    gboolean nack = FALSE;
    g_object_get(transceiver, "mlineindex", &mline, "fec-type", &fec, "fec-percentage",
                 &percentage, "do-nack", &nack, nullptr);
    SCOPED_TRACE(mline);
    EXPECT_EQ(fec, mline == 1 ? GST_WEBRTC_FEC_TYPE_ULP_RED : GST_WEBRTC_FEC_TYPE_NONE);
    EXPECT_EQ(nack, mline == 1 ? TRUE : FALSE);
    if (mline == 1) EXPECT_EQ(percentage, 100u);
  }
}

}  // namespace
