#ifndef ORVANE_SDK_MIDDLEWARE_MW_MESSAGE_H
#define ORVANE_SDK_MIDDLEWARE_MW_MESSAGE_H

// Messages of the moderation server: one JSON object per WebSocket message,
//   {"type": "web", "token": <token or "">, "data": {"method": <name>, "params": {...}}}
// MWMessage decodes a received one into its method name and its params (as
// compact JSON); MWMessage::CreateMessageTemplate starts an outgoing one.

#include <rapidjson/document.h>

#include <string>

#include "orvane_sdk/participant.h"

namespace orvane_sdk {
namespace middleware {

class MWMessage {
 public:
  MWMessage();

  // Throws std::invalid_argument("Failed to parse JSON. Error code: N") when
  // the text is not one JSON value. A message without "data" gives an empty
  // method and params.
  void FillFromString(const std::string& message);

  // "data"."method" when it is a string, else "".
  std::string GetMethod() const { return method_; }
  // "data"."params" as compact JSON (any type), else "".
  std::string GetParams() const { return params_; }

  // {"type":"web","token":token,"data":{"method":method,"params":{}}}; the
  // token is "" unless use_token.
  static rapidjson::Document CreateMessageTemplate(const std::string& method,
                                                   const std::string& token, bool use_token);
  // The params object of a message made by CreateMessageTemplate.
  static rapidjson::Value& Params(rapidjson::Document& message);

  // Fills a Participant from one participant object of the server; missing
  // or wrongly typed members leave their defaults ("" and 0).
  static Participant ReadParticipant(const rapidjson::Value& object);

 private:
  rapidjson::Document document_;
  std::string method_;
  std::string params_;
};

}  // namespace middleware
}  // namespace orvane_sdk

#endif  // ORVANE_SDK_MIDDLEWARE_MW_MESSAGE_H
