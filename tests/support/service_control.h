#ifndef ORVANE_TESTS_SUPPORT_SERVICE_CONTROL_H
#define ORVANE_TESTS_SUPPORT_SERVICE_CONTROL_H

// The control channel of the local conference service (tools/conference-service,
// README "Control channel"): HTTPS on the service's port with its control
// token. Scripted participants, pushed moderation and Licode events, faults,
// run-time configuration, and the traffic log of what every client sent.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/conference_service.h"

namespace orvane_test {

class ServiceControl {
 public:
  explicit ServiceControl(const ConferenceService& service);

  // The answer's JSON body; throws std::runtime_error when the call fails.
  std::string Post(const std::string& call, const std::string& json = "{}");
  std::string Get(const std::string& call);

  // Traffic log entries (compact JSON objects) for a query such as
  // "channel=licode&dir=in".
  std::vector<std::string> Log(const std::string& query = "");
  // Waits until an entry of the query satisfies the predicate; returns it, or
  // "" after the timeout.
  std::string WaitForLog(const std::string& query,
                         const std::function<bool(const std::string& entry)>& match,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until the predicate holds for the "clients" answer (moderation and
  // Licode connections); false after the timeout.
  bool WaitForClients(const std::function<bool(const std::string& clients)>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::string host_;
  std::string token_;
};

// Members of JSON texts: a string, an integer, or any value written back as
// compact JSON ("" / 0 when absent). `path` is dotted ("evt.type"); a numeric
// part indexes an array ("connections.0.kind").
std::string JsonText(const std::string& json, const std::string& path);
long long JsonInteger(const std::string& json, const std::string& path);
std::string JsonValue(const std::string& json, const std::string& path);

// The payload (second array element, as compact JSON) of a Socket.IO event
// packet such as 42["name",{...}], and its event name; "" when it is none.
std::string SocketIoEventName(const std::string& packet);
std::string SocketIoPayload(const std::string& packet);

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_SERVICE_CONTROL_H
