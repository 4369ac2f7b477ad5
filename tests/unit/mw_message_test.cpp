/*
 * Checks how MWMessage reads and builds JSON message envelopes, how it reads participant records,
 * and how MWErrors maps codes to texts. Parameterised cases pass text to FillFromString and
 * compare the method and params it exposes. Malformed text must throw std::invalid_argument with a
 * fixed message prefix. A template from CreateMessageTemplate is filled through Params and
 * serialised, which pins its member order. ReadParticipant cases show which members are taken and
 * that a mistyped member leaves its default.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>
#include <string>

#include "middleware/MWErrors.h"
#include "middleware/MWMessage.h"

using orvane_sdk::middleware::MWErrors;
using orvane_sdk::middleware::MWMessage;

namespace {

// One envelope text and the method and params strings expected from it. An empty expected string
// covers three cases: the member is absent, it has the wrong type, or it is not inside a "data"
// object.
struct EnvelopeCase {
  const char* text;
  const char* method;
  const char* params;
};

class MWMessageEnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(MWMessageEnvelopeTest, ReadsMethodAndParams) {
  const EnvelopeCase& c = GetParam();
  MWMessage message;
  message.FillFromString(c.text);
  // A numeric method (the third case) gives "" while its params are still read, so each member is
  // checked on its own.
  EXPECT_EQ(message.GetMethod(), c.method);
  // Params come back as compact JSON, not as the raw substring. The mute-update case has spaces
  // inside params and expects them gone. Arrays are accepted as params too.
  EXPECT_EQ(message.GetParams(), c.params);
}

// The last four cases yield nothing: method and params at the top level outside "data", "data"
// that is not an object, and a top-level array. The final case also shows that whitespace around
// the value is accepted.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, MWMessageEnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"{\"data\":{\"method\":\"ready\",\"params\":{}}}", "ready", "{}"},
        EnvelopeCase{"{\"data\":{\"method\":\"ready\"}}", "ready", ""},
        EnvelopeCase{"{\"data\":{\"method\":5,\"params\":{\"a\":1}}}", "", "{\"a\":1}"},
        EnvelopeCase{"{\"type\":\"web\",\"token\":\"t\",\"data\":{\"method\":\"mute-update\","
                     "\"params\":{ \"mute\" : {\"audio\": 1} }}}",
                     "mute-update", "{\"mute\":{\"audio\":1}}"},
        EnvelopeCase{"{\"data\":{\"method\":\"x\",\"params\":[1,\"two\"]}}", "x", "[1,\"two\"]"},
        EnvelopeCase{"{\"method\":\"ready\",\"params\":{}}", "", ""},
        EnvelopeCase{"{\"data\":5}", "", ""}, EnvelopeCase{"[1,2]", "", ""},
        EnvelopeCase{"  {\"data\":{}}  ", "", ""}));

// Each text must throw. The checks are empty input, an unclosed object, two values in a row, plain
// words, and a missing final brace. rfind(prefix, 0) == 0 tests for the prefix at position 0 only,
// and ADD_FAILURE records any text that was accepted.
TEST(MWMessageTest, RejectsTextThatIsNotOneJsonValue) {
  for (const char* text : {"", "{", "{} {}", "not json", "{\"data\":{\"method\":\"ready\"}"}) {
    MWMessage message;
    try {
      message.FillFromString(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Failed to parse JSON. Error code: ", 0), 0u)
          << e.what();
    }
  }
  MWMessage message;
  // A run of 100000 unclosed '[' must also end as std::invalid_argument.
  EXPECT_THROW(message.FillFromString(std::string(100000, '[')), std::invalid_argument);
}

// Writer emits members in insertion order, so the expected string fixes the order type, token,
// data.method, data.params. Params(doc) returns the params object, which is why streamId lands
// inside data.
TEST(MWMessageTest, TemplateHasEnvelopeMembersInOrder) {
  rapidjson::Document with_token = MWMessage::CreateMessageTemplate("publish", "tok", true);
  MWMessage::Params(with_token).AddMember("streamId", 7, with_token.GetAllocator());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  with_token.Accept(writer);
  EXPECT_STREQ(buffer.GetString(),
               "{\"type\":\"web\",\"token\":\"tok\",\"data\":{\"method\":\"publish\","
               "\"params\":{\"streamId\":7}}}");

  // With the third argument false, the token member is still present but empty, even though "tok"
  // was passed.
  rapidjson::Document without_token = MWMessage::CreateMessageTemplate("join-request", "tok", false);
  EXPECT_STREQ(without_token["token"].GetString(), "");
}

// Each member type is exercised once. ll mixes doubles, an integer and a string; status nests
// devices and unmuteRequest; streams carries a value above the 32-bit range.
TEST(MWMessageTest, ParticipantFromObject) {
  rapidjson::Document object;
  object.Parse(R"({"_id":"p1","name":"Ann","role":"Moderator","ip":"10.0.0.1","order":3,
    "city":"Berlin","country":"DE","os":"Linux","browser":"sdk","type":"user","avatar":"a.png",
    "ll":[52.5,13,13.25,"x"],
    "status":{"devices":{"audio":1,"video":0},"unmuteRequest":{"audio":true},"handRaised":true},
    "streams":{"screenStreamId":8000000000,"mediaStreamId":42}})");
  const orvane_sdk::Participant p = MWMessage::ReadParticipant(object);
  EXPECT_EQ(p._id, "p1");
  EXPECT_EQ(p.name, "Ann");
  EXPECT_EQ(p.role, "Moderator");
  EXPECT_EQ(p.ip, "10.0.0.1");
  EXPECT_EQ(p.order, 3);
  EXPECT_EQ(p.city, "Berlin");
  EXPECT_EQ(p.country, "DE");
  EXPECT_EQ(p.os, "Linux");
  EXPECT_EQ(p.browser, "sdk");
  EXPECT_EQ(p.type, "user");
  EXPECT_EQ(p.avatar, "a.png");
  EXPECT_EQ(p.ll, (std::vector<double>{52.5, 13.25}));  // integers are skipped
  EXPECT_EQ(p.status.devices.audio, 1);
  EXPECT_EQ(p.status.devices.video, 0);
  EXPECT_TRUE(p.status.unmuteRequest.audio);
  // unmuteRequest has no "video" member, so it stays at its false default.
  EXPECT_FALSE(p.status.unmuteRequest.video);
  EXPECT_FALSE(p.status.handRaised);  // not read
  // 8000000000 is beyond the int32 range, so the field must hold a 64-bit value read in full.
  EXPECT_EQ(p.streams.screenStreamId, 8000000000L);
  EXPECT_EQ(p.streams.mediaStreamId, 42);
}

// Wrong types leave defaults. A numeric name gives "", a string order gives 0, a string devices
// gives audio 0, and an array streams gives mediaStreamId 0. ll [52.5,13] keeps only 52.5.
TEST(MWMessageTest, ParticipantWithMissingOrWrongMembersKeepsDefaults) {
  rapidjson::Document object;
  object.Parse(R"({"_id":"p1","ll":[52.5,13],"name":7,"order":"1",
    "status":{"devices":"x"},"streams":[]})");
  const orvane_sdk::Participant p = MWMessage::ReadParticipant(object);
  EXPECT_EQ(p._id, "p1");
  EXPECT_EQ(p.ll, std::vector<double>{52.5});
  EXPECT_EQ(p.order, 0);
  EXPECT_EQ(p.name, "");
  EXPECT_EQ(p.status.devices.audio, 0);
  EXPECT_EQ(p.streams.mediaStreamId, 0);

  // A document that is not an object yields a default Participant, with an empty _id.
  rapidjson::Document not_an_object;
  not_an_object.Parse("[1]");
  EXPECT_EQ(MWMessage::ReadParticipant(not_an_object)._id, "");
}

// Some texts are fragments with a leading or trailing space, returned exactly as stored. Both 0
// and -10004 fall through to the unknown-code text.
TEST(MWErrorsTest, TextsByCode) {
  EXPECT_EQ(MWErrors::Get(-12001), "Failed to connect to the licode room.");
  EXPECT_EQ(MWErrors::Get(MWErrors::kParsingError), "Parsing Error. Please check message format.");
  EXPECT_EQ(MWErrors::Get(MWErrors::kWrongKUID), "Wrong kuid: ");
  EXPECT_EQ(MWErrors::Get(MWErrors::kAlreadyStarted), " already started.");
  EXPECT_EQ(MWErrors::Get(-13005), "Failed to mute SIP stream.");
  EXPECT_EQ(MWErrors::Get(0), "Unknown error code");
  EXPECT_EQ(MWErrors::Get(-10004), "Unknown error code");
  // Looking up an unknown code does not add it.
  EXPECT_EQ(MWErrors::Get(0), "Unknown error code");
}

}  // namespace
