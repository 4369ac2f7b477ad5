/*
 * Checks the SdpUtils functions that turn webrtcbin's local offers and answers into what the media
 * server expects, and the readers of answers and media sections. Inputs are fixture files from the
 * source tree or text built line by line with Lines, parsed into GstSDPMessage handles. Results
 * are compared as printed text, often exactly. FixWebRtcOffer and the Prepare functions edit a
 * parsed message in place, while EditLocalOffer works on plain text. The readers return
 * candidates, extension ids, the nack flag or a section's mid.
 */
#include <gst/sdp/sdp.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "media_elements/SdpUtils.h"
#include "support/webrtc_loopback.h"

using orvane_sdk::media_elements::kRECVONLY;
using orvane_sdk::media_elements::kSENDONLY;
using orvane_sdk::media_elements::SdpUtils;

namespace {

// Reads in binary mode so the fixtures' CRLF line ends reach the parser unchanged. The directory
// comes from the ORVANE_SOURCE_DIR macro, which must be defined when this file is compiled. A file
// that cannot be opened gives an empty string.
std::string ReadFixture(const std::string& name) {
  std::ifstream file(std::string(ORVANE_SOURCE_DIR) + "/tests/data/sdp/" + name,
                     std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

using Sdp = orvane_sdk::media_elements::GHandle<GstSDPMessage>;

// Each test keeps the returned handle alive while it passes get() to the functions under test.
Sdp Parse(const std::string& text) { return orvane_test::ParseSdp(text); }

// Text from a message built line by line, as webrtcbin would print it.
std::string Lines(std::initializer_list<const char*> lines) {
  // Ends every line with CRLF, the SDP line terminator, so built text compares equal to what
  // gst_sdp_message_as_text prints.
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// Resumes the search one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa". The patterns used here end with CRLF and cannot overlap themselves.
size_t Occurrences(const std::string& text, const std::string& pattern) {
  size_t count = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) {
    ++count;
  }
  return count;
}

// The whole output is compared with a fixture written by hand. The message itself is edited too:
// the video section at index 1 gains the conference flag and the orientation extension with id 4,
// while the audio section at index 0 gets no extmap.
TEST(FixWebRtcOffer, RewritesAHandWrittenOfferExactly) {
  Sdp offer = Parse(ReadFixture("offer_three_media.sdp"));
  const std::string fixed = SdpUtils::FixWebRtcOffer(offer.get(), kSENDONLY, "orsdk1");
  EXPECT_EQ(fixed, ReadFixture("offer_three_media.sendonly.sdp"));

  // The media edits are made on the message itself, too.
  const GstSDPMedia* video = gst_sdp_message_get_media(offer.get(), 1);
  EXPECT_STREQ(gst_sdp_media_get_attribute_val(video, "x-google-flag"), "conference");
  EXPECT_EQ(SdpUtils::GetVideoOrientationExtensionId(video), 4);
  EXPECT_EQ(gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(offer.get(), 0), "extmap"),
            nullptr);
}

// Both directions are tried. The output must carry exactly three lines of the chosen direction and
// no sendrecv.
TEST(FixWebRtcOffer, DirectionEditsApplyToEverySection) {
  // The third section is a simulcast layer: it sends like the other two.
  for (auto type : {kSENDONLY, kRECVONLY}) {
    const std::string direction = type == kSENDONLY ? "sendonly" : "recvonly";
    Sdp offer = Parse(ReadFixture("offer_three_media.sdp"));
    const std::string fixed = SdpUtils::FixWebRtcOffer(offer.get(), type, "label");
    EXPECT_EQ(Occurrences(fixed, "a=" + direction + "\r\n"), 3u) << direction;
    EXPECT_EQ(Occurrences(fixed, "a=sendrecv\r\n"), 0u) << direction;
    // Searching from the third m= line proves the simulcast layer has a direction line of its own.
    EXPECT_NE(fixed.find("a=" + direction, fixed.find("m=video 9 UDP/TLS/RTP/SAVPF 98")),
              std::string::npos);
  }
}

// Three audio-only offers. An OPUS or opus rtpmap comes out as opus/48000/2, with the channel
// count added when it is missing. Only the media-level b=AS:500 line yields the conference flag;
// b=AS:800 and no b= line yield none. Every result gets a=msid-semantic: WMS * right after the t=
// line, and no extmap or goog-remb.
TEST(FixWebRtcOffer, TextEditsApplyOnlyWhereTheirPatternIsPresent) {
  struct Case {
    const char* rtpmap;
    const char* expected_rtpmap;
    const char* bandwidth;  // media-level b= line or nullptr
    bool session_flag;      // a=x-google-flag:conference in place of the b= line
  } cases[] = {
      {"a=rtpmap:111 OPUS/48000", "a=rtpmap:111 opus/48000/2\r\n", nullptr, false},
      {"a=rtpmap:111 OPUS/48000/2", "a=rtpmap:111 opus/48000/2\r\n", "b=AS:500", true},
      {"a=rtpmap:111 opus/48000/2", "a=rtpmap:111 opus/48000/2\r\n", "b=AS:800", false},
  };
  for (const auto& c : cases) {
    std::string text = Lines({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0",
                              "m=audio 9 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 0.0.0.0"});
    if (c.bandwidth != nullptr) text += std::string(c.bandwidth) + "\r\n";
    text += Lines({c.rtpmap, "a=sendrecv"});
    Sdp offer = Parse(text);
    const std::string fixed = SdpUtils::FixWebRtcOffer(offer.get(), kSENDONLY, "x");
    // expected_rtpmap ends with CRLF, so this matches the whole line and not just a prefix.
    EXPECT_NE(fixed.find(c.expected_rtpmap), std::string::npos) << c.rtpmap << "\n" << fixed;
    EXPECT_EQ(fixed.find("OPUS"), std::string::npos) << c.rtpmap;
    EXPECT_EQ(fixed.find("a=x-google-flag:conference") != std::string::npos, c.session_flag)
        << fixed;
    // An audio m-line gets none of the video attributes.
    EXPECT_EQ(fixed.find("extmap"), std::string::npos);
    EXPECT_EQ(fixed.find("goog-remb"), std::string::npos);
    EXPECT_NE(fixed.find("t=0 0\r\na=msid-semantic: WMS *\r\n"), std::string::npos);
  }
}

// A video m= line with no payload formats gets no rtcp-fb line. It still gets the conference flag,
// the video-timing extension with id 8 and the requested recvonly direction.
TEST(FixWebRtcOffer, VideoWithoutPayloadFormatGetsNoFeedbackLine) {
  Sdp offer = Parse(Lines({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0",
                           "m=video 9 UDP/TLS/RTP/SAVPF", "a=sendrecv"}));
  const std::string fixed = SdpUtils::FixWebRtcOffer(offer.get(), kRECVONLY, "x");
  EXPECT_EQ(fixed.find("rtcp-fb"), std::string::npos) << fixed;
  EXPECT_NE(fixed.find("a=x-google-flag:conference\r\n"), std::string::npos);
  EXPECT_NE(fixed.find("a=extmap:8 http://www.webrtc.org/experiments/rtp-hdrext/video-timing"),
            std::string::npos);
  EXPECT_NE(fixed.find("a=recvonly"), std::string::npos);
}

// Both argument checks throw std::invalid_argument with an exact message. The video section has no
// extmap afterwards, while a successful call adds one there. So the empty label is rejected before
// any edit.
TEST(FixWebRtcOffer, RejectsMissingMessageAndEmptyLabel) {
  try {
    SdpUtils::FixWebRtcOffer(nullptr, kSENDONLY, "label");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "SdpMessage can't be NULL");
  }
  Sdp offer = Parse(ReadFixture("offer_three_media.sdp"));
  try {
    SdpUtils::FixWebRtcOffer(offer.get(), kSENDONLY, "");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "label can't be empty");
  }
  // Nothing was edited before the arguments were checked.
  EXPECT_EQ(gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(offer.get(), 1), "extmap"),
            nullptr);
}

// What webrtcbin writes for a publication of audio and video.
std::string WebRtcBinOffer() {
  // Has mids audio0 and video1, an upper-case OPUS rtpmap, ssrc lines carrying the msid, and video
  // extension ids 4 and 6, which the server's sdes extensions also use.
  return Lines({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0",
                "a=group:BUNDLE audio0 video1",
                "m=audio 9 UDP/TLS/RTP/SAVPF 96", "c=IN IP4 0.0.0.0", "a=mid:audio0",
                "a=sendrecv", "a=rtpmap:96 OPUS/48000/2", "a=ssrc:223344 msid:orsdk1 audio",
                "m=video 9 UDP/TLS/RTP/SAVPF 97", "c=IN IP4 0.0.0.0", "a=mid:video1",
                "a=extmap:4 urn:3gpp:video-orientation",
                "a=extmap:6 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
                "a=sendrecv", "a=rtpmap:97 VP8/90000", "a=ssrc:112233 msid:orsdk1 video"});
}

std::string Printed(GstSDPMessage* message) {
  // gst_sdp_message_as_text returns a newly allocated string, so it is copied into the result
  // before g_free releases it.
  gchar* text = gst_sdp_message_as_text(message);
  std::string result = text;
  g_free(text);
  return result;
}

// Trace: mids audio0 and video1 become 0 and 1, and the BUNDLE group follows. Each section gets an
// a=msid line copied from its ssrc line's msid value, such as orsdk1 audio. Nothing else changes:
// OPUS keeps its case, and the video extension ids stay 4 and 6.
TEST(PrepareLocalOffer, NamesMediaAsTheServerDoesAndAddsTheirMsid) {
  Sdp offer = Parse(WebRtcBinOffer());
  SdpUtils::PrepareLocalOffer(offer.get());
  EXPECT_EQ(Printed(offer.get()),
            Lines({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0 1",
                   "m=audio 9 UDP/TLS/RTP/SAVPF 96", "c=IN IP4 0.0.0.0", "a=mid:0",
                   "a=sendrecv", "a=rtpmap:96 OPUS/48000/2", "a=ssrc:223344 msid:orsdk1 audio",
                   "a=msid:orsdk1 audio", "m=video 9 UDP/TLS/RTP/SAVPF 97", "c=IN IP4 0.0.0.0",
                   "a=mid:1", "a=extmap:4 urn:3gpp:video-orientation",
                   "a=extmap:6 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
                   "a=sendrecv", "a=rtpmap:97 VP8/90000", "a=ssrc:112233 msid:orsdk1 video",
                   "a=msid:orsdk1 video"}));

  // Other media ids and groups are the server's own already: left alone.
  Sdp other = Parse(Lines({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0",
                           "a=group:BUNDLE video1 audio0", "m=video 9 RTP/AVP 97", "a=mid:v"}));
  // A message whose mid is v prints the same before and after, even though its group names video1
  // and audio0.
  const std::string before = Printed(other.get());
  SdpUtils::PrepareLocalOffer(other.get());
  EXPECT_EQ(Printed(other.get()), before);
  EXPECT_THROW(SdpUtils::PrepareLocalOffer(nullptr), std::invalid_argument);
}

// On text, the three sdes extensions with ids 4 to 6 go right after each m= line, before c=. mids
// and the group are renumbered as in PrepareLocalOffer, but no msid line is added. The video
// section's ids 4 and 6 move to 13 and 14. In the audio-only offer, the orientation extension
// keeps id 4.
TEST(EditLocalOffer, PutsTheServersExtensionsFirstInEverySection) {
  const std::string extensions = Lines({"a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid",
                                        "a=extmap:5 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
                                        "a=extmap:6 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id"});
  EXPECT_EQ(SdpUtils::EditLocalOffer(WebRtcBinOffer()),
            Lines({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0 1",
                   "m=audio 9 UDP/TLS/RTP/SAVPF 96"}) +
                extensions +
                Lines({"c=IN IP4 0.0.0.0", "a=mid:0", "a=sendrecv", "a=rtpmap:96 OPUS/48000/2",
                       "a=ssrc:223344 msid:orsdk1 audio", "m=video 9 UDP/TLS/RTP/SAVPF 97"}) +
                extensions +
                Lines({"c=IN IP4 0.0.0.0", "a=mid:1", "a=extmap:13 urn:3gpp:video-orientation",
                       "a=extmap:14 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
                       "a=sendrecv", "a=rtpmap:97 VP8/90000", "a=ssrc:112233 msid:orsdk1 video"}));

  // Audio alone: the extensions go into its section and no id moves.
  const std::string audio_only =
      Lines({"v=0", "s=-", "t=0 0", "m=audio 9 UDP/TLS/RTP/SAVPF 96", "a=mid:0",
             "a=extmap:4 urn:3gpp:video-orientation"});
  EXPECT_EQ(SdpUtils::EditLocalOffer(audio_only),
            Lines({"v=0", "s=-", "t=0 0", "m=audio 9 UDP/TLS/RTP/SAVPF 96"}) + extensions +
                Lines({"a=mid:0", "a=extmap:4 urn:3gpp:video-orientation"}));
}

// The same with a simulcast layer's third section, as webrtcbin writes it.
std::string WebRtcBinSimulcastOffer() {
  std::string offer = WebRtcBinOffer();
  // 20 is the length of "BUNDLE audio0 video1", so the group gains video2 in place.
  offer.replace(offer.find("BUNDLE audio0 video1"), 20, "BUNDLE audio0 video1 video2");
  return offer + Lines({"m=video 9 UDP/TLS/RTP/SAVPF 98", "c=IN IP4 0.0.0.0", "a=mid:video2",
                        "a=extmap:4 urn:3gpp:video-orientation",
                        "a=extmap:6 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
                        "a=sendrecv", "a=rtpmap:98 VP8/90000",
                        "a=ssrc:445566 msid:orsdk1 video"});
}

// The third section, video2, becomes 2 in the group and in its mid, and gets its msid line. In
// EditLocalOffer its extensions are edited exactly like the second section's, with 4 and 6 moving
// to 13 and 14.
TEST(SimulcastOffer, TheThirdSectionIsNamedAndEditedLikeTheSecond) {
  Sdp offer = Parse(WebRtcBinSimulcastOffer());
  SdpUtils::PrepareLocalOffer(offer.get());
  const std::string prepared = Printed(offer.get());
  EXPECT_NE(prepared.find("a=group:BUNDLE 0 1 2\r\n"), std::string::npos) << prepared;
  const size_t third = prepared.find("m=video 9 UDP/TLS/RTP/SAVPF 98");
  ASSERT_NE(third, std::string::npos);
  EXPECT_NE(prepared.find("a=mid:2\r\n", third), std::string::npos) << prepared;
  EXPECT_NE(prepared.find("a=msid:orsdk1 video\r\n", third), std::string::npos) << prepared;

  const std::string edited = SdpUtils::EditLocalOffer(WebRtcBinSimulcastOffer());
  const size_t layer = edited.find("m=video 9 UDP/TLS/RTP/SAVPF 98");
  ASSERT_NE(layer, std::string::npos);
  EXPECT_NE(edited.find("a=group:BUNDLE 0 1 2\r\n"), std::string::npos) << edited;
  EXPECT_EQ(edited.substr(layer),
            Lines({"m=video 9 UDP/TLS/RTP/SAVPF 98", "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid",
                   "a=extmap:5 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
                   "a=extmap:6 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id",
                   "c=IN IP4 0.0.0.0", "a=mid:2", "a=extmap:13 urn:3gpp:video-orientation",
                   "a=extmap:14 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
                   "a=sendrecv", "a=rtpmap:98 VP8/90000", "a=ssrc:445566 msid:orsdk1 video"}));
  // A fourth index is webrtcbin's too; a name that only looks like one is not.
  EXPECT_NE(SdpUtils::EditLocalOffer(Lines({"v=0", "m=video 9 RTP/AVP 97", "a=mid:video3"}))
                .find("a=mid:3\r\n"),
            std::string::npos);
  EXPECT_NE(SdpUtils::EditLocalOffer(Lines({"v=0", "m=video 9 RTP/AVP 97", "a=mid:videox"}))
                .find("a=mid:videox\r\n"),
            std::string::npos);
}

TEST(PrepareLocalAnswer, AddsTheServersAttributesPerMedia) {
  Sdp answer = Parse(Lines({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0",
                            "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=mid:0",
                            "a=rtpmap:111 OPUS/48000/2", "m=video 9 UDP/TLS/RTP/SAVPF 98",
                            "a=mid:1", "a=rtpmap:98 VP9/90000", "m=application 9 DTLS/SCTP 5000",
                            "a=mid:2"}));
  SdpUtils::PrepareLocalAnswer(answer.get());
  EXPECT_EQ(
      Printed(answer.get()),
      Lines({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=msid-semantic: WMS",
             "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=mid:0", "a=rtpmap:111 opus/48000/2",
             "a=rtcp:9 IN IP4 0.0.0.0", "a=ice-options:trickle",
             "a=fmtp:111 minptime=10;useinbandfec=1",
             "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
             "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
             "m=video 9 UDP/TLS/RTP/SAVPF 98", "a=mid:1", "a=rtpmap:98 VP9/90000",
             "a=rtcp:9 IN IP4 0.0.0.0", "a=ice-options:trickle", "a=rtcp-fb:98 goog-remb",
             "a=fmtp:98 profile-id=0", "a=extmap:14 urn:ietf:params:rtp-hdrext:toffset",
             "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
             "a=extmap:13 urn:3gpp:video-orientation",
             "a=extmap:12 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
             "m=application 9 DTLS/SCTP 5000", "a=mid:2", "a=rtcp:9 IN IP4 0.0.0.0",
             "a=ice-options:trickle"}));
  EXPECT_THROW(SdpUtils::PrepareLocalAnswer(nullptr), std::invalid_argument);
}

// The first m= line's candidates form the audio list and the second's the video list. A single m=
// line counts as audio, and a description with no m= line gives two empty lists.
TEST(GetIceCandidatesFromSdpAnswer, TakesTheFirstTwoMediaAsAudioAndVideo) {
  auto both = SdpUtils::GetIceCandidatesFromSdpAnswer(ReadFixture("answer_with_candidates.sdp"));
  EXPECT_EQ(both.audio_candidates_,
            (std::vector<std::string>{
                "1 1 udp 2013266431 127.0.0.1 40001 typ host generation 0",
                "2 1 tcp 1010827775 127.0.0.1 9 typ host tcptype active generation 0"}));
  EXPECT_EQ(both.video_candidates_,
            (std::vector<std::string>{"3 1 udp 2013266431 127.0.0.1 40002 typ host generation 0"}));

  // A single m-line counts as audio, whatever its media name.
  auto single = SdpUtils::GetIceCandidatesFromSdpAnswer(ReadFixture("answer_single_media.sdp"));
  EXPECT_EQ(single.audio_candidates_,
            (std::vector<std::string>{"7 1 udp 2013266431 127.0.0.1 40007 typ host"}));
  EXPECT_TRUE(single.video_candidates_.empty());

  auto none = SdpUtils::GetIceCandidatesFromSdpAnswer(Lines({"v=0", "s=-", "t=0 0"}));
  EXPECT_TRUE(none.audio_candidates_.empty());
  EXPECT_TRUE(none.video_candidates_.empty());
}

TEST(GetIceCandidatesFromSdpAnswer, TextThatIsNotSdpThrows) {
  // Empty text, plain prose, JSON and three NUL bytes must each throw std::runtime_error with the
  // same message. The length-taking constructor keeps the NULs in the string.
  for (const std::string text : {std::string(), std::string("not a session description"),
                                 std::string("{\"type\":\"answer\"}"),
                                 std::string("\0\0\0", 3)}) {
    try {
      SdpUtils::GetIceCandidatesFromSdpAnswer(text);
      FAIL() << "no exception for: " << text;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Failed to parse sdp message");
    }
  }
}

// The URI must equal the whole second token, split at single spaces. A /recvonly suffix on the id
// is dropped, giving 13, and extra tokens after the URI are allowed. A longer URI or a double
// space gives -1. With two matching lines the first wins, giving 9.
TEST(ExtensionIds, FindTheIdOfTheExactUri) {
  struct Case {
    std::vector<const char*> extmaps;
    int expected;
  } cases[] = {
      {{"2 urn:ietf:params:rtp-hdrext:toffset", "4 urn:3gpp:video-orientation"}, 4},
      {{"13/recvonly urn:3gpp:video-orientation"}, 13},
      {{"5 urn:3gpp:video-orientation extra-attribute"}, 5},
      {{"4 urn:3gpp:video-orientation:2"}, -1},
      {{"4  urn:3gpp:video-orientation"}, -1},  // split at single spaces: second token is empty
      {{"urn:3gpp:video-orientation"}, -1},
      {{"9 urn:3gpp:video-orientation", "4 urn:3gpp:video-orientation"}, 9},
      {{}, -1},
  };
  for (const auto& c : cases) {
    std::string text = Lines({"v=0", "s=-", "t=0 0", "m=video 9 RTP/AVP 96"});
    for (const char* extmap : c.extmaps) text += std::string("a=extmap:") + extmap + "\r\n";
    Sdp message = Parse(text);
    const GstSDPMedia* media = gst_sdp_message_get_media(message.get(), 0);
    EXPECT_EQ(SdpUtils::GetVideoOrientationExtensionId(media), c.expected) << text;
  }
  Sdp answer = Parse(ReadFixture("answer_with_candidates.sdp"));
  const GstSDPMedia* video = gst_sdp_message_get_media(answer.get(), 1);
  // The general lookup reads the fixture's own ids: 3 for abs-send-time in the video section and 1
  // for audio level in the audio section.
  EXPECT_EQ(sdp_utils_get_ext_header_id(
                video, "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"),
            3);
  EXPECT_EQ(sdp_utils_get_ext_header_id(gst_sdp_message_get_media(answer.get(), 0),
                                        "urn:ietf:params:rtp-hdrext:ssrc-audio-level"),
            1);
  EXPECT_EQ(SdpUtils::GetVideoOrientationExtensionId(nullptr), -1);
}

// Only an rtcp-fb value that is a payload or * followed by exactly nack counts. nack pli alone,
// nackx or no feedback at all give false, while a plain nack after other entries still gives true.
TEST(OffersNack, OnlyPlainNackCounts) {
  struct Case {
    std::vector<const char*> feedback;
    bool expected;
  } cases[] = {
      {{"96 nack"}, true},
      {{"* nack"}, true},
      {{"96 goog-remb", "96 nack pli", "96 nack"}, true},
      {{"96 nack pli"}, false},
      {{"96 ccm fir", "96 goog-remb"}, false},
      {{"96 nackx"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string text = Lines({"v=0", "s=-", "t=0 0", "m=video 9 RTP/AVP 96"});
    for (const char* value : c.feedback) text += std::string("a=rtcp-fb:") + value + "\r\n";
    Sdp message = Parse(text);
    EXPECT_EQ(SdpUtils::OffersNack(gst_sdp_message_get_media(message.get(), 0)), c.expected)
        << text;
  }
}

// GetMediaName returns a section's mid, or an empty string when the section has none. An index
// below 0 or at or beyond the section count, 2 here, throws std::invalid_argument naming the index
// and the count. A null message throws with its own message.
TEST(GetMediaName, ReadsTheMidAndRejectsBadIndices) {
  Sdp answer = Parse(ReadFixture("answer_with_candidates.sdp"));
  EXPECT_EQ(SdpUtils::GetMediaName(answer.get(), 0), "audio");
  EXPECT_EQ(SdpUtils::GetMediaName(answer.get(), 1), "video");
  Sdp no_mid = Parse(ReadFixture("answer_single_media.sdp"));
  EXPECT_EQ(SdpUtils::GetMediaName(no_mid.get(), 0), "");

  for (int index : {-1, 2, 100}) {
    try {
      SdpUtils::GetMediaName(answer.get(), index);
      FAIL() << "no exception for " << index;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()),
                "Incorrect media index: " + std::to_string(index) + " , medias num: 2");
    }
  }
  try {
    SdpUtils::GetMediaName(nullptr, 0);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "sdp message can't be NULL");
  }
}

}  // namespace
