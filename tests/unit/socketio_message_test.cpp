/*
 * Tests Message, which decodes one socket.io text packet with FillFromString and exposes its
 * packet code, request number, event type, array elements, body and delivery number ("socketgd").
 * Parameterised tables cover three things: decoding, rejecting malformed packets with either
 * out_of_range or invalid_argument, and encoding with EncodeEvent. Further tests cover reading
 * string elements, state reset on refill, a nesting-depth limit, and encoded events decoding back
 * to the same body.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <stdexcept>
#include <string>

#include "Message.h"

using orvane_sdk::eSignallingType;
using orvane_sdk::Message;

namespace {

// One decoding expectation: the packet text, then the value each getter must return. mode is the
// argument given to GetBodyStr.
struct DecodeCase {
  const char* text;
  int id;
  int request_id;
  const char* type;
  int size;
  eSignallingType mode;
  const char* body;
  int socketgd;
};

class MessageDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// GetArraySize and GetSize are expected to agree on every case in the table.
TEST_P(MessageDecodeTest, DecodesPacket) {
  const DecodeCase& c = GetParam();
  Message message;
  message.FillFromString(c.text);
  EXPECT_EQ(message.GetId(), c.id);
  EXPECT_EQ(message.GetRequestId(), c.request_id);
  EXPECT_EQ(message.GetType(), c.type);
  EXPECT_EQ(message.GetArraySize(), c.size);
  EXPECT_EQ(message.GetSize(), c.size);
  EXPECT_EQ(message.GetBodyStr(c.mode), c.body);
  EXPECT_EQ(message.GetSocketGd(), c.socketgd);
}

// Traced example: "4317[1234,\"e\",\"c\"]" gives code 43 and request number 17. The type is the
// first element as text, even though it is a number. The body is the second element, and the
// delivery number is -1 because that element is not an object. With WithACK the body is the "msg"
// member of the wrapper; with WithoutACK it is the whole second element.
INSTANTIATE_TEST_SUITE_P(
    Packets, MessageDecodeTest,
    ::testing::Values(
        DecodeCase{"0{\"pingInterval\":25000}", 0, 0, "unknown", 2, orvane_sdk::ZeroMessage,
                   "{\"pingInterval\":25000}", 0},
        DecodeCase{"40", 40, 0, "unknown", 0, orvane_sdk::WithoutACK, "", -1},
        DecodeCase{"431[\"success\",{\"id\":\"r\"}]", 43, 1, "success", 2,
                   orvane_sdk::WithoutACK, "{\"id\":\"r\"}", 0},
        DecodeCase{"4317[1234,\"e\",\"c\"]", 43, 17, "1234", 3, orvane_sdk::WithoutACK,
                   "\"e\"", -1},
        DecodeCase{"435[true]", 43, 5, "true", 1, orvane_sdk::WithoutACK, "", -1},
        DecodeCase{"42[\"connected\",{\"msg\":{\"a\":1},\"socketgd\":4}]", 42, 0, "connected", 2,
                   orvane_sdk::WithACK, "{\"a\":1}", 4},
        DecodeCase{"42[\"connected\",{\"msg\":{\"a\":1},\"socketgd\":4}]", 42, 0, "connected", 2,
                   orvane_sdk::WithoutACK, "{\"msg\":{\"a\":1},\"socketgd\":4}", 4},
        DecodeCase{"42[\"socketgd_ack\",{\"id\":9}]", 42, 0, "socketgd_ack", 2,
                   orvane_sdk::WithACK, "{\"id\":9}", 0},
        // No "msg" in the delivery wrapper: no body; no "socketgd": number 0.
        DecodeCase{"42[\"onAddStream\",{\"id\":1}]", 42, 0, "onAddStream", 2,
                   orvane_sdk::WithACK, "", 0},
        DecodeCase{"42[\"onAddStream\",{\"id\":1}]", 42, 0, "onAddStream", 2,
                   orvane_sdk::Unknown, "", 0},
        // The second element is not an object: no delivery number at all.
        DecodeCase{"42[true,\"e\",\"c\"]", 42, 0, "true", 3, orvane_sdk::WithoutACK, "\"e\"",
                   -1},
        DecodeCase{"42[\"only\"]", 42, 0, "only", 1, orvane_sdk::WithACK, "", -1},
        DecodeCase{"42[{\"a\":1},2]", 42, 0, "{\"a\":1}", 2, orvane_sdk::WithoutACK, "2", -1},
        DecodeCase{"42[]", 42, 0, "unknown", 0, orvane_sdk::WithoutACK, "", -1},
        DecodeCase{"3", 3, 0, "unknown", 0, orvane_sdk::WithoutACK, "", -1},
        DecodeCase{"2", 2, 0, "unknown", 0, orvane_sdk::WithoutACK, "", -1},
        DecodeCase{"41", 41, 0, "unknown", 0, orvane_sdk::WithoutACK, "", -1}));

// GetArrayData returns only string elements. A number element, an index past the end and a
// negative index all return "".
TEST(MessageTest, ArrayDataReadsOnlyStrings) {
  Message message;
  message.FillFromString("4317[1234,\"e\",\"c\"]");
  EXPECT_EQ(message.GetArrayData(0), "");
  EXPECT_EQ(message.GetArrayData(1), "e");
  EXPECT_EQ(message.GetArrayData(2), "c");
  EXPECT_EQ(message.GetArrayData(3), "");
  EXPECT_EQ(message.GetArrayData(-1), "");
}

// A second FillFromString must clear the request number and array of the first packet, not merge
// with them.
TEST(MessageTest, RefillingForgetsThePreviousPacket) {
  Message message;
  message.FillFromString("4317[1234,\"e\",\"c\"]");
  message.FillFromString("40");
  EXPECT_EQ(message.GetId(), 40);
  EXPECT_EQ(message.GetRequestId(), 0);
  EXPECT_EQ(message.GetArraySize(), 0);
}

// out_of_range selects which exception the case expects. message_prefix applies only to
// invalid_argument.
struct RejectCase {
  const char* text;
  bool out_of_range;
  const char* message_prefix;  // "" = any
};

class MessageRejectTest : public ::testing::TestWithParam<RejectCase> {};

// Catching the wrong exception type fails through the EXPECT in the other branch. Any other
// exception type escapes the test and fails it.
TEST_P(MessageRejectTest, RejectsMalformedPacket) {
  const RejectCase& c = GetParam();
  Message message;
  try {
    message.FillFromString(c.text);
    FAIL() << "accepted " << c.text;
  } catch (const std::out_of_range& e) {
    EXPECT_TRUE(c.out_of_range) << c.text << ": " << e.what();
  } catch (const std::invalid_argument& e) {
    EXPECT_FALSE(c.out_of_range) << c.text;
    EXPECT_EQ(std::string(e.what()).rfind(c.message_prefix, 0), 0u) << e.what();
  }
}

// Cases that overflow the numbers are expected as out_of_range: "99999999999" as a code and
// "4399999999999" as a request number. "437" also expects out_of_range, since it has a request
// number but no array. Trailing text after valid JSON ("42[1] x") is a parse error.
INSTANTIATE_TEST_SUITE_P(
    Malformed, MessageRejectTest,
    ::testing::Values(RejectCase{"43[true]", false, ""},  // no request number
                      RejectCase{"437", true, ""},        // no array
                      RejectCase{"42[", false, "Failed to parse JSON. Error code: "},
                      RejectCase{"42[1] x", false, "Failed to parse JSON. Error code: "},
                      RejectCase{"0{bad", false, "Failed to parse JSON. Error code: "},
                      RejectCase{"0", false, "Failed to parse JSON. Error code: "},
                      RejectCase{"x[1]", false, ""}, RejectCase{"", false, ""},
                      RejectCase{"4x2[1]", false, ""},
                      RejectCase{"99999999999[1]", true, ""},
                      RejectCase{"4399999999999[1]", true, ""}));

// 100000 unclosed or nested brackets must be rejected with invalid_argument, not parsed
// recursively. The last packet holds 1000 '[' inside a string and must still decode, with that
// string as its type.
TEST(MessageTest, RefusesDeeplyNestedJsonWithoutOverflowingTheStack) {
  const std::string deep = "42" + std::string(100000, '[') + std::string(100000, ']');
  Message message;
  EXPECT_THROW(message.FillFromString(deep), std::invalid_argument);
  const std::string open = "0" + std::string(100000, '{');
  EXPECT_THROW(message.FillFromString(open), std::invalid_argument);
  // Brackets inside strings do not count.
  message.FillFromString("42[\"" + std::string(1000, '[') + "\"]");
  EXPECT_EQ(message.GetType(), std::string(1000, '['));
}

// value is passed to EncodeEvent only when has_value is set. payload is parsed only when it is not
// null.
struct EncodeCase {
  eSignallingType mode;
  const char* name;
  const char* payload;  // JSON text, or nullptr for none
  bool has_value;
  long value;
  bool add_null;
  int request_number;
  int delivery_number;
  const char* expected;
};

class MessageEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(MessageEncodeTest, EncodesEvent) {
  const EncodeCase& c = GetParam();
  rapidjson::Document payload;
  if (c.payload != nullptr) payload.Parse(c.payload);
  const std::string text = Message::EncodeEvent(
      c.mode, c.name, c.payload != nullptr ? &payload : nullptr, c.has_value ? &c.value : nullptr,
      c.add_null, c.request_number, c.delivery_number);
  EXPECT_EQ(text, c.expected);
}

// Traced examples: with WithoutACK, request 7 and add_null, the result is
// "427[\"subscribe\",{...},null]". WithACK wraps the payload as
// {"socketgd":n,"msg":{"options":payload}}. clientDisconnection never gets its request number, and
// unpublish never gets a trailing null.
INSTANTIATE_TEST_SUITE_P(
    Events, MessageEncodeTest,
    ::testing::Values(
        EncodeCase{orvane_sdk::WithoutACK, "subscribe", "{\"a\":1}", false, 0, true, 7, 0,
                   "427[\"subscribe\",{\"a\":1},null]"},
        EncodeCase{orvane_sdk::Unknown, "token", "{\"token\":{\"t\":1}}", false, 0, false, 0, 0,
                   "420[\"token\",{\"token\":{\"t\":1}}]"},
        EncodeCase{orvane_sdk::WithACK, "publish", "{\"a\":1}", false, 0, true, 12, 3,
                   "4212[\"publish\",{\"socketgd\":3,\"msg\":{\"options\":{\"a\":1}}}]"},
        EncodeCase{orvane_sdk::WithoutACK, "clientDisconnection", "null", false, 0, true, 4, 0,
                   "42[\"clientDisconnection\",null,null]"},
        EncodeCase{orvane_sdk::WithACK, "clientDisconnection", nullptr, false, 0, true, 4, 5,
                   "42[\"clientDisconnection\",{\"socketgd\":5},null]"},
        // The stream id of "unpublish" is its one argument in both modes.
        EncodeCase{orvane_sdk::WithoutACK, "unpublish", nullptr, true, 123, true, 9, 0,
                   "429[\"unpublish\",123]"},
        EncodeCase{orvane_sdk::WithACK, "unpublish", nullptr, true, 123, true, 9, 2,
                   "429[\"unpublish\",{\"socketgd\":2,\"msg\":123}]"},
        EncodeCase{orvane_sdk::WithoutACK, "x", nullptr, false, 0, false, 1, 0, "421[\"x\"]"}));

// The acknowledgement is always code 42 with the received delivery number as "id".
TEST(MessageTest, DeliveryAcknowledgementCarriesNoRequestNumber) {
  EXPECT_EQ(Message::EncodeDeliveryAck(4), "42[\"socketgd_ack\",{\"id\":4}]");
}

// A quoted string containing brackets must survive the round trip, and the request number 3 comes
// back folded into the code as 423. In WithACK mode, decoding returns the "msg" wrapper
// ({"options":...}) together with the delivery number 8.
TEST(MessageTest, EncodedEventsDecodeBack) {
  rapidjson::Document payload;
  payload.Parse("{\"streamId\":123,\"text\":\"a \\\"quoted\\\" [x]\"}");
  const std::string plain =
      Message::EncodeEvent(orvane_sdk::WithoutACK, "subscribe", &payload, nullptr, true, 3, 0);
  Message decoded;
  decoded.FillFromString(plain);
  EXPECT_EQ(decoded.GetId(), 423);  // an outgoing request number is part of the code
  EXPECT_EQ(decoded.GetType(), "subscribe");
  EXPECT_EQ(decoded.GetBodyStr(orvane_sdk::WithoutACK),
            "{\"streamId\":123,\"text\":\"a \\\"quoted\\\" [x]\"}");

  const std::string wrapped =
      Message::EncodeEvent(orvane_sdk::WithACK, "publish", &payload, nullptr, true, 3, 8);
  decoded.FillFromString(wrapped);
  EXPECT_EQ(decoded.GetSocketGd(), 8);
  EXPECT_EQ(decoded.GetBodyStr(orvane_sdk::WithACK),
            "{\"options\":{\"streamId\":123,\"text\":\"a \\\"quoted\\\" [x]\"}}");
}

}  // namespace
