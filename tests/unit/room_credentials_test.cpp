/*
 * Tests how RoomCredentials and Credentials read service JSON into their members and the settings
 * derived from them: bandwidth in Kbps, video size, codec, simulcast and PIN protection. Each test
 * builds an object from a JSON text and checks fields and getters. The tests cover present values,
 * missing or wrongly typed values that fall back to defaults, and unparsable text that is logged
 * and thrown. ConsoleCapture collects what the constructors log, so warnings and errors can be
 * matched by their exact text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Credentials.h"
#include "RoomCredentials.h"
#include "support/console_capture.h"

namespace {

using orvane_sdk::BandwidthFromString;
using orvane_sdk::Credentials;
using orvane_sdk::RoomCredentials;
namespace me = orvane_sdk::media_elements;

// Every JSON name differs from its member name, so a swapped mapping would fail here.
TEST(RoomCredentials, EveryMemberIsReadFromItsJsonName) {
  const RoomCredentials room(R"j({
    "optimized_layout_full_quality":"4","optimized_layout_threshold":"9","accessPIN":"1111",
    "audioCodec":"opus","bandwidth":"768 Kbps","enableChat":true,"enableSharing":true,"id":"r-1",
    "isWaitingRoom":true,"createdAt":"2024-01-01","maximumParticipants":25,"muteWhenJoin":true,
    "name":"Room","note":"n","nuveId":"nv","onlyOwnerCanShare":true,"ownerPID":"2222",
    "resolution":"640x480 (VGA)","simulcastLayers":"3","startWithLecture":true,
    "streamingBitrate":900,"streamingBw":"256 Kbps","streamingResolution":"auto",
    "videoCodec":"H264","_id":"oid","enabledTranscript":true,"enabledTranslate":true})j");
  EXPECT_EQ(room.optimized_layout_full_quality_, "4");
  EXPECT_EQ(room.optimized_layout_threshold_, "9");
  EXPECT_EQ(room.access_pin_, "1111");
  EXPECT_EQ(room.audio_codec_, "opus");
  EXPECT_EQ(room.bandwidth_, "768 Kbps");
  EXPECT_TRUE(room.enable_chat_);
  EXPECT_TRUE(room.enable_sharing_);
  EXPECT_EQ(room.id_, "r-1");
  EXPECT_TRUE(room.is_waiting_room_);
  // The JSON name createdAt is stored in last_used_.
  EXPECT_EQ(room.last_used_, "2024-01-01");
  EXPECT_EQ(room.maximum_participants_, 25);
  EXPECT_TRUE(room.mute_when_join_);
  EXPECT_EQ(room.name_, "Room");
  EXPECT_EQ(room.note_, "n");
  EXPECT_EQ(room.nuve_id_, "nv");
  EXPECT_TRUE(room.only_owner_can_share_);
  // ownerPID is stored in owner_pin_, which IsProtectedByPin reads later.
  EXPECT_EQ(room.owner_pin_, "2222");
  EXPECT_EQ(room.resolution_, "640x480 (VGA)");
  EXPECT_EQ(room.simulcast_layers_, "3");
  EXPECT_TRUE(room.start_with_lecture_);
  EXPECT_EQ(room.streaming_bitrate_, 900);
  EXPECT_EQ(room.streaming_bw_, "256 Kbps");
  EXPECT_EQ(room.streaming_resolution_, "auto");
  EXPECT_EQ(room.video_codec_, "H264");
  EXPECT_EQ(room._id_, "oid");
  EXPECT_TRUE(room.enabled_transcript_);
  EXPECT_TRUE(room.enabled_translate_);

  EXPECT_EQ(room.GetId(), "r-1");
  EXPECT_TRUE(room.GetMuteWhenJoin());
  // GetMaxBw takes its number from the bandwidth text: "768 Kbps" gives 768.
  EXPECT_EQ(room.GetMaxBw(), 768);
  // The minimum stays at 64 whatever the maximum is.
  EXPECT_EQ(room.GetMinBw(), 64);
  // IsAutoResolution reads streamingResolution, not resolution.
  EXPECT_TRUE(room.IsAutoResolution());
  // The streaming bitrate comes from the streamingBw text "256 Kbps", not from the numeric
  // streamingBitrate of 900.
  EXPECT_EQ(room.GetStreamingBitrate(), 256);
  EXPECT_EQ(room.GetVideoWidth(), 640);
  EXPECT_EQ(room.GetVideoHeight(), 480);
  EXPECT_EQ(room.GetVideoCodec(), me::kH264);
  EXPECT_EQ(room.GetAudioCodec(), me::kOPUS);
  EXPECT_EQ(room.GetVideoCodecName(), "H264");
  EXPECT_EQ(room.GetAudioCodecName(), "opus");
  EXPECT_TRUE(room.IsSimulcastEnabled());
  EXPECT_TRUE(room.IsTranscriptEnabled());
  EXPECT_TRUE(room.IsTranslateEnabled());
}

// Root values that are not objects ("[]", "7") parse without throwing and leave every member
// empty. Members of the wrong JSON type are left empty, zero or false rather than converted. For
// example, 2.5 does not become 2, and "true" does not become true.
TEST(RoomCredentials, MissingOrWronglyTypedMembersReadAsEmpty) {
  for (const char* json : {"{}", "[]", "7",
                           R"({"accessPIN":1,"enableChat":"true","maximumParticipants":2.5,
                               "streamingBitrate":"900","videoCodec":null})"}) {
    SCOPED_TRACE(json);
    const RoomCredentials room(json);
    EXPECT_EQ(room.access_pin_, "");
    EXPECT_FALSE(room.enable_chat_);
    EXPECT_EQ(room.maximum_participants_, 0);
    EXPECT_EQ(room.streaming_bitrate_, 0);
    EXPECT_EQ(room.video_codec_, "");
    // The defaults are H265, 512 Kbps, 1920x1080, no simulcast and no PIN.
    EXPECT_EQ(room.GetVideoCodec(), me::kH265);
    EXPECT_EQ(room.GetMaxBw(), 512);
    EXPECT_EQ(room.GetVideoWidth(), 1920);
    EXPECT_EQ(room.GetVideoHeight(), 1080);
    EXPECT_FALSE(room.IsSimulcastEnabled());
    EXPECT_FALSE(room.IsProtectedByPin());
  }
}

// A truncated object must throw std::invalid_argument, so reaching ADD_FAILURE means nothing was
// thrown.
TEST(RoomCredentials, UnparsableJsonIsLoggedAndThrown) {
  orvane_test::ConsoleCapture console;
  try {
    RoomCredentials room("{\"id\":");
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    // The message must start with the parse-failure prefix, followed by the parser's error code.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to parse JSON. Error code: ", 0), 0u);
    // The same message must appear in the log at ERROR level, prefixed by the constructor's name.
    EXPECT_NE(console.Finish().find(std::string("[ERROR]: RoomCredentials::RoomCredentials - ") +
                                    e.what()),
              std::string::npos);
  }
}

// Only the exact "<number> Kbps" texts in this list are recognised. Anything else gives 512,
// including 2048, lowercase "kbps", a bare number, a leading space and empty text.
TEST(RoomCredentials, BandwidthTexts) {
  const struct {
    const char* text;
    int kbps;
  } cases[] = {{"128 Kbps", 128},     {"256 Kbps", 256},     {"384 Kbps", 384},
               {"512 Kbps", 512},     {"768 Kbps", 768},     {"1024 Kbps", 1024},
               {"1280 Kbps", 1280},   {"1536 Kbps", 1536},   {"1920 Kbps", 1920},
               {"3000 Kbps", 3000},   {"4096 Kbps", 4096},   {"10240 Kbps", 10240},
               {"2048 Kbps", 512},    {"128 kbps", 512},     {"128", 512},
               {" 128 Kbps", 512},    {"", 512},             {"auto", 512}};
  for (const auto& c : cases) {
    EXPECT_EQ(BandwidthFromString(c.text), c.kbps) << c.text;
    // The same text goes into bandwidth and streamingBw, so both parsers are checked on each case.
    const RoomCredentials room(std::string(R"({"bandwidth":")") + c.text +
                               R"(","streamingBw":")" + c.text + R"("})");
    // A bandwidth of "auto" switches GetMaxBw to the automatic rule tested below, so only the
    // streaming bitrate is compared for it.
    if (std::string(c.text) != "auto") {
      EXPECT_EQ(room.GetMaxBw(), c.kbps) << c.text;
    }
    EXPECT_EQ(room.GetStreamingBitrate(), c.kbps) << c.text;
  }
}

// When bandwidth is "auto", the maximum depends on the resolution label, the codec and whether
// simulcast is on. At 720p, VP8 gives 1920, or 2500 with two layers. VP9 gives 1024 either way.
// H264 with "0" layers gives 1920, the same as no simulcast. A resolution without a known label in
// parentheses, such as bare "1280x720" or "(XGA)", gives 512. At 480p, lowercase "vp9" gives the
// same 768 as an empty codec.
TEST(RoomCredentials, AutomaticBandwidthFollowsResolutionCodecAndSimulcast) {
  const struct {
    const char* resolution;
    const char* codec;
    const char* simulcast;
    int kbps;
  } cases[] = {
      {"1280x720 (720p)", "VP8", "", 1920},     {"1280x720 (720p)", "VP8", "2", 2500},
      {"1280x720 (720p)", "VP9", "", 1024},     {"1280x720 (720p)", "VP9", "2", 1024},
      {"1280x720 (720p)", "H264", "0", 1920},   {"352x240 (240p)", "H264", "", 350},
      {"352x240 (240p)", "VP9", "", 150},       {"480x360 (360p)", "VP8", "1", 500},
      {"640x480 (VGA)", "VP8", "1", 1024},      {"858x480 (480p)", "", "", 768},
      {"858x480 (480p)", "vp9", "", 768},       {"1920x1080 (1080p)", "VP8", "3", 4000},
      {"3840x2160 (4K)", "VP8", "2", 10240},    {"3840x2160 (4K)", "VP9", "", 8192},
      {"1280x720", "VP8", "", 512},             {"1024x768 (XGA)", "VP9", "2", 512},
  };
  for (const auto& c : cases) {
    const RoomCredentials room(std::string(R"({"bandwidth":"auto","resolution":")") +
                               c.resolution + R"(","videoCodec":")" + c.codec +
                               R"(","simulcastLayers":")" + c.simulcast + R"("})");
    EXPECT_EQ(room.GetMaxBw(), c.kbps) << c.resolution << " " << c.codec << " " << c.simulcast;
  }
}

// The resolution must be exactly "<width>x<height>", optionally followed by a label. Each side
// must be between 1 and 16384. Any other size falls back to 1920x1080 with a warning. "auto" and
// empty text fall back silently.
TEST(RoomCredentials, VideoSizeFromResolutionText) {
  const struct {
    const char* resolution;
    int width;
    int height;
    bool warned;
  } cases[] = {{"1920x1080 (1080p)", 1920, 1080, false},
               {"1280x720 (720p)", 1280, 720, false},
               {"858x480", 858, 480, false},
               {"auto", 1920, 1080, false},
               {"", 1920, 1080, false},
               // A size the service should never send falls back to the
               // default, with a warning, instead of throwing or wrapping.
               {"640x480x2", 1920, 1080, true},
               {"widex480", 1920, 1080, true},
               {"640x (VGA)", 1920, 1080, true},
               {"x720", 1920, 1080, true},
               {"99999999999x1", 1920, 1080, true},
               {"-640x480", 1920, 1080, true},
               {"640x-480", 1920, 1080, true},
               {"0x480", 1920, 1080, true},
               {"16385x100", 1920, 1080, true},
               {"16384x1", 16384, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    // A fresh capture for each case ties each warning to the construction that produced it.
    orvane_test::ConsoleCapture console;
    const RoomCredentials room(std::string(R"({"resolution":")") + c.resolution + R"("})");
    EXPECT_EQ(room.GetVideoWidth(), c.width);
    EXPECT_EQ(room.GetVideoHeight(), c.height);
    const std::string log = console.Finish();
    EXPECT_EQ(log.find("[WARNING]: RoomCredentials - Room resolution \"" +
                       std::string(c.resolution) + "\" is not <width>x<height>; using 1920x1080") !=
                  std::string::npos,
              c.warned)
        << log;
  }
}

// Codec names are matched case-sensitively: "h264" falls to the default H265.
TEST(RoomCredentials, CodecSimulcastAndPinRules) {
  const struct {
    const char* codec;
    me::CodecType type;
  } codecs[] = {{"VP8", me::kVP8},   {"VP9", me::kVP9},   {"H264", me::kH264},
                {"H265", me::kH265}, {"h264", me::kH265}, {"", me::kH265}};
  for (const auto& c : codecs) {
    EXPECT_EQ(RoomCredentials(std::string(R"({"videoCodec":")") + c.codec + "\"}").GetVideoCodec(),
              c.type)
        << c.codec;
  }

  // Simulcast is on for any non-empty text other than "0"; "00" counts as on.
  for (const auto& layers : {std::make_pair("", false), std::make_pair("0", false),
                             std::make_pair("1", true), std::make_pair("00", true)}) {
    EXPECT_EQ(RoomCredentials(std::string(R"({"simulcastLayers":")") + layers.first + "\"}")
                  .IsSimulcastEnabled(),
              layers.second)
        << layers.first;
  }

  // A room is protected by its access PIN, or by an owner PIN only when it is also a waiting room.
  // Empty strings count as absent.
  const struct {
    const char* json;
    bool protected_by_pin;
  } pins[] = {{R"({"accessPIN":"1"})", true},
              {R"({"ownerPID":"2","isWaitingRoom":true})", true},
              {R"({"ownerPID":"2","isWaitingRoom":false})", false},
              {R"({"isWaitingRoom":true})", false},
              {R"({"accessPIN":"","ownerPID":""})", false}};
  for (const auto& c : pins) {
    EXPECT_EQ(RoomCredentials(c.json).IsProtectedByPin(), c.protected_by_pin) << c.json;
  }
  // "Auto" with a capital letter does not count as automatic.
  EXPECT_FALSE(RoomCredentials(R"({"streamingResolution":"Auto"})").IsAutoResolution());
}

// The nested room object is parsed into its own RoomCredentials, and unknown nested members are
// ignored. It is 720p, "auto" and two layers with no codec, and gives 2500, the same as the VP8
// case above.
TEST(Credentials, ParticipantMembersAndRoomSettings) {
  const Credentials credentials(R"j({
    "createdAt":"c","id":"i","name":"Alice","nuveId":"bnV2ZQ==","role":"Moderator",
    "roomId":"rid","roomNuveId":"rnid","token":"tok","updatedAt":"u","_id":"p-1",
    "room":{"id":"r-1","resolution":"1280x720 (720p)","bandwidth":"auto","simulcastLayers":"2",
            "nested":{"a":[1,2,{"b":"c"}]}}})j");
  EXPECT_EQ(credentials.created_at_, "c");
  EXPECT_EQ(credentials.id_, "i");
  EXPECT_EQ(credentials.name_, "Alice");
  EXPECT_EQ(credentials.nuve_id_, "bnV2ZQ==");
  EXPECT_EQ(credentials.role_, "Moderator");
  EXPECT_EQ(credentials.room_id_, "rid");
  EXPECT_EQ(credentials.room_nuve_id_, "rnid");
  EXPECT_EQ(credentials.token_, "tok");
  EXPECT_EQ(credentials.updated_at_, "u");
  EXPECT_EQ(credentials._id_, "p-1");
  // invitation_token_ is absent from the JSON and stays empty.
  EXPECT_EQ(credentials.invitation_token_, "");
  ASSERT_NE(credentials.room_, nullptr);
  EXPECT_EQ(credentials.room_->GetId(), "r-1");
  EXPECT_EQ(credentials.room_->GetMaxBw(), 2500);
}

// Without a room member, room_ stays null, so callers must check it before use.
TEST(Credentials, MissingRoomAndWrongTypes) {
  const Credentials credentials(R"({"name":7,"token":null,"_id":["x"]})");
  EXPECT_EQ(credentials.name_, "");
  EXPECT_EQ(credentials.token_, "");
  EXPECT_EQ(credentials._id_, "");
  EXPECT_EQ(credentials.room_, nullptr);
}

// Empty text cannot be parsed, and the logged message carries error code 1.
TEST(Credentials, UnparsableJsonIsLoggedAndThrown) {
  orvane_test::ConsoleCapture console;
  EXPECT_THROW(Credentials(""), std::invalid_argument);
  EXPECT_NE(console.Finish().find(
                "[ERROR]: Credentials::Credentials - Failed to parse JSON. Error code: 1"),
            std::string::npos);
}

}  // namespace
