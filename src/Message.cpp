/*
 * Decodes received Socket.IO packet texts into a packet number, a request number and a rapidjson
 * array, and encodes outgoing events and delivery acknowledgements as text. FillFromString resets
 * the state, picks the packet kind from the leading characters and hands the JSON part to
 * ParseArray. ParseArray stores either the parsed array itself or, for an open packet, a built
 * ["unknown", object]. The accessors then read element 0 as the type and element 1 as the body.
 * The two encoders are static and share nothing with the decoding state.
 */
#include "Message.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <climits>
#include <stdexcept>

#include "Logger/Logger.h"
#include "Utility.h"

namespace orvane_sdk {

const char Message::kDisconnectionEvent[] = "clientDisconnection";
const char Message::kDeliveryAckEvent[] = "socketgd_ack";

namespace {

const char kFillCategory[] = "Message::FillFromString";

// The packet numbers are plain decimal digits; anything else is malformed.
int ParseDecimal(const std::string& text) {
  if (text.empty()) throw std::invalid_argument("Packet number is missing");
  // The long long accumulator is checked after every digit, so it cannot overflow: "2147483648"
  // throws out_of_range on its last digit.
  long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw std::invalid_argument("Packet number is not decimal: " + text);
    number = number * 10 + (c - '0');
    if (number > INT_MAX) throw std::out_of_range("Packet number is too large: " + text);
  }
  return static_cast<int>(number);
}

}  // namespace

// A null document makes GetArraySize return 0 until a packet has been filled.
Message::Message() : array_(rapidjson::kNullType) {}

void Message::ParseArray(const std::string& json, bool open_packet) {
  rapidjson::Document parsed;
  Utility::ParseJson(json, parsed, kFillCategory);
  if (open_packet) {
    // The open packet's object becomes the body of a locally built array, so
    // that every packet is read through the same accessors.
    array_.SetArray();
    // The object is deep-copied with array_'s own allocator, so it stays valid after `parsed` goes
    // out of scope.
    auto& allocator = array_.GetAllocator();
    array_.PushBack(rapidjson::Value("unknown", allocator), allocator);
    array_.PushBack(rapidjson::Value(parsed, allocator), allocator);
  } else {
    // Swap takes the parsed array and its allocator without copying.
    array_.Swap(parsed);
  }
}

void Message::FillFromString(const std::string& text) {
  // Resetting first keeps a previous packet's numbers and array from leaking into one that has
  // none, such as "40" or "3".
  id_ = 0;
  request_id_ = 0;
  array_.SetArray();

  if (!text.empty() && text[0] == '0') {
    ParseArray(text.substr(1), true);
    return;
  }
  if (text == "40") {
    id_ = 40;
    return;
  }
  // "4312[...]" gives digits_end 4 and request number 12. "43[...]" gives ParseDecimal("") and
  // throws invalid_argument.
  if (text.compare(0, 2, "43") == 0) {
    id_ = 43;
    size_t digits_end = 2;
    while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9') {
      ++digits_end;
    }
    request_id_ = ParseDecimal(text.substr(2, digits_end - 2));
    const size_t bracket = text.find('[');
    if (bracket == std::string::npos) {
      throw std::out_of_range("Acknowledgement without an array: " + text.substr(0, 32));
    }
    ParseArray(text.substr(bracket), false);
    return;
  }
  // Plain packets: "3" has no bracket, so substr takes the whole text and the number is 3 with an
  // empty array. "42[...]" gives 42 and the parsed array. "[...]" throws because its number is
  // empty.
  const size_t bracket = text.find('[');
  id_ = ParseDecimal(text.substr(0, bracket));
  if (bracket != std::string::npos) ParseArray(text.substr(bracket), false);
}

int Message::GetSize() const { return GetArraySize(); }

int Message::GetArraySize() const {
  return array_.IsArray() ? static_cast<int>(array_.Size()) : 0;
}

std::string Message::GetType() const {
  if (GetArraySize() == 0) return "unknown";
  const rapidjson::Value& first = array_[0];
  if (first.IsString()) return std::string(first.GetString(), first.GetStringLength());
  return Utility::ToCompactJson(first);
}

std::string Message::GetBodyStr(eSignallingType mode) const {
  if (GetArraySize() < 2) return "";
  const rapidjson::Value& body = array_[1];
  // In WithoutACK and ZeroMessage modes, element 1 is the payload itself. In the other modes it is
  // a wrapper whose "msg" holds the payload, except for an acknowledgement, whose {"id":g} has no
  // "msg".
  if (mode == WithoutACK || mode == ZeroMessage) return Utility::ToCompactJson(body);
  if (GetType() == kDeliveryAckEvent) return Utility::ToCompactJson(body);
  if (!body.IsObject()) return "";
  auto msg = body.FindMember("msg");
  if (msg == body.MemberEnd()) return "";
  return Utility::ToCompactJson(msg->value);
}

int Message::GetSocketGd() const {
  // -1 tells an absent wrapper apart from a wrapper that lacks "socketgd".
  if (GetArraySize() <= 1 || !array_[1].IsObject()) return -1;
  return Utility::GetIntValueFromJson(array_[1], "socketgd");
}

std::string Message::GetArrayData(int index) const {
  if (index < 0 || index >= GetArraySize()) return "";
  const rapidjson::Value& element = array_[static_cast<rapidjson::SizeType>(index)];
  if (!element.IsString()) return "";
  return std::string(element.GetString(), element.GetStringLength());
}

std::string Message::EncodeEvent(eSignallingType mode, const std::string& name,
                                 const rapidjson::Value* payload, const long* value,
                                 bool add_null, int request_number, int delivery_number) {
  // A JSON null payload is treated exactly like no payload.
  if (payload != nullptr && payload->IsNull()) payload = nullptr;
  const bool disconnection = name == kDisconnectionEvent;

  rapidjson::Document array(rapidjson::kArrayType);
  auto& allocator = array.GetAllocator();
  array.PushBack(rapidjson::Value(name.c_str(), static_cast<rapidjson::SizeType>(name.size()),
                                  allocator),
                 allocator);
  if (mode == WithACK) {
    rapidjson::Value wrapper(rapidjson::kObjectType);
    // WithACK, name "publish", payload {"a":1}, delivery 5 and request 3 produce
    // 423["publish",{"socketgd":5,"msg":{"options":{"a":1}}}]. add_null is ignored in this mode.
    wrapper.AddMember("socketgd", delivery_number, allocator);
    if (payload != nullptr) {
      rapidjson::Value options(rapidjson::kObjectType);
      options.AddMember("options", rapidjson::Value(*payload, allocator), allocator);
      wrapper.AddMember("msg", options, allocator);
    } else if (value != nullptr) {
      wrapper.AddMember("msg", static_cast<int64_t>(*value), allocator);
    }
    array.PushBack(wrapper, allocator);
  } else if (payload != nullptr) {
    array.PushBack(rapidjson::Value(*payload, allocator), allocator);
    if (add_null) array.PushBack(rapidjson::Value(), allocator);
  } else if (value != nullptr) {
    // A request with one integer argument ("unpublish") carries it as that
    // argument; the trailing null stands for an absent second argument of the
    // requests with a payload object and is not added here.
    array.PushBack(static_cast<int64_t>(*value), allocator);
  } else if (add_null) {
    array.PushBack(rapidjson::Value(), allocator);
  }
  // With no payload, no value and add_null false, a disconnection is encoded as
  // 42["clientDisconnection",null].
  if (disconnection) array.PushBack(rapidjson::Value(), allocator);

  std::string prefix = "42";
  if (!disconnection) prefix += std::to_string(request_number);
  return prefix + Utility::ToCompactJson(array);
}

std::string Message::EncodeDeliveryAck(int delivery_number) {
  // Delivery number 7 produces 42["socketgd_ack",{"id":7}].
  return std::string("42[\"") + kDeliveryAckEvent + "\",{\"id\":" +
         std::to_string(delivery_number) + "}]";
}

}  // namespace orvane_sdk
