#ifndef ORVANE_SDK_MESSAGE_H
#define ORVANE_SDK_MESSAGE_H

// Socket.IO (Engine.IO 3) packets of the Licode signalling, in both directions.
//
// Received texts are decoded by Message::FillFromString:
//   "0{...}"      Engine.IO open; body (ZeroMessage) = the object
//   "3"           pong
//   "40"          Socket.IO connected
//   "42[...]"     event: [name, payload]
//   "43<n>[...]"  acknowledgement of our request number n: [reply values...]
// Outgoing events are encoded by Message::EncodeEvent:
//   plain:     "42<n>" + [name, payload?, null?]
//   WithACK:   "42<n>" + [name, {"socketgd": g, "msg": {"options": payload} | value}]
//   "clientDisconnection" carries no request number and one more null.
// Delivery acknowledgements ("socketgd_ack") are "42" + ["socketgd_ack",{"id":g}].

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

namespace orvane_sdk {

enum eSignallingType : int32_t {
  WithACK = 0,      // every event wrapped with a delivery number ("socketgd") and acknowledged
  WithoutACK = 1,   // plain Socket.IO events
  ZeroMessage = 2,  // only for reading the body of the Engine.IO open packet
  Unknown = 3,      // not yet decided (start of a connection)
};

class Message {
 public:
  Message();

  // Decodes one received packet. Throws std::invalid_argument on invalid JSON
  // or a missing/non-decimal packet number, std::out_of_range on an
  // acknowledgement without an array or a number that does not fit an int.
  void FillFromString(const std::string& text);

  int GetId() const { return id_; }
  int GetRequestId() const { return request_id_; }

  int GetSize() const;
  int GetArraySize() const;
  // Element 0's text, or its compact JSON when it is not a string; "unknown"
  // when there is no element.
  std::string GetType() const;
  // The payload as compact JSON, "" when there is none (see the header comment
  // for where each mode finds it).
  std::string GetBodyStr(eSignallingType mode) const;
  // -1 when element 1 is missing or not an object; else its integer
  // "socketgd", 0 when that is absent or not an integer.
  int GetSocketGd() const;
  // Element `index` when it is a string, else "".
  std::string GetArrayData(int index) const;

  // Builds the text of one outgoing event. `payload` may be null (or point at
  // a JSON null) for none; `value` may be null for none. In WithACK mode the
  // payload or value is wrapped with `delivery_number`; in the other modes the
  // value stands in place of the payload as the event's single argument, and
  // `add_null` appends a trailing null after the payload.
  static std::string EncodeEvent(eSignallingType mode, const std::string& name,
                                 const rapidjson::Value* payload, const long* value,
                                 bool add_null, int request_number, int delivery_number);
  // "42" + ["socketgd_ack",{"id":delivery_number}].
  static std::string EncodeDeliveryAck(int delivery_number);

  static const char kDisconnectionEvent[];  // "clientDisconnection"
  static const char kDeliveryAckEvent[];    // "socketgd_ack"

 private:
  void ParseArray(const std::string& json, bool open_packet);

  int id_ = 0;
  int request_id_ = 0;
  rapidjson::Document array_;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MESSAGE_H
