#ifndef ORVANE_SDK_REST_CLIENT_H
#define ORVANE_SDK_REST_CLIENT_H

// One synchronous HTTPS request per call against one REST host.
//
//   1. Resolve the host, connect, and perform a verifying TLS handshake (chain
//      against the system trust store, host name or IP checked, SNI for names).
//   2. Write the hand-made request text (Connection: close) in one write.
//   3. Read the status line; only 200 and 201 go on. Read the header block
//      (first value of a repeated header wins, names case-sensitive), then the
//      body until the server closes the connection; LF characters are dropped.
//      The framing is HttpResponseReader's; a response whose headers or body
//      exceed its caps (NetworkLimits.h) fails with a logged reason and an
//      empty result.
//
// Every step has a deadline (NetworkLimits.h). Runs entirely on the calling
// thread, on an io_context private to the call (destroying it discards any
// handler an aborted step left behind); no exception leaves a call, failures are
// logged under "RestClient::HttpsGet" / "RestClient::HttpsPost" and give false.
// One object serves any number of sequential requests from one thread at a time.

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "NetworkLimits.h"

namespace orvane_sdk {

enum class eRestAuthorizationType : int32_t {
  None = 0,    // no authorisation header
  Bearer = 1,  // "Authorization: Bearer <token>"
  Basic = 2,   // "Authorization: Basic <base64(user:password)>"
};

struct RestClientAuthorization {
  eRestAuthorizationType type_ = eRestAuthorizationType::None;
  std::string token_;      // Bearer only
  std::string user_name_;  // Basic only
  std::string password_;   // Basic only
};

struct RestResponse {
  std::map<std::string, std::string> headers_;
  std::string body_;
  // Why a call returned false, for the caller's own message: "HTTP status
  // 500", or the logged reason ("Timed out waiting for the response of ...").
  std::string failure_;
};

struct HttpsTimeLimits {
  std::chrono::milliseconds resolve = kHttpsResolveTimeout;
  std::chrono::milliseconds connect = kHttpsConnectTimeout;
  std::chrono::milliseconds handshake = kHttpsHandshakeTimeout;
  std::chrono::milliseconds exchange = kHttpsExchangeTimeout;  // the whole call
};

class RestClient {
 public:
  // `host` is a bare host, optionally prefixed "https://" and optionally
  // followed by ":port"; an explicit port replaces `port`.
  RestClient(const std::string& host, const int& port);
  virtual ~RestClient();

  RestClient(const RestClient&) = delete;
  RestClient& operator=(const RestClient&) = delete;

  bool HttpsGet(const std::string& url, RestResponse& response);
  bool HttpsGet(const std::string& url, const RestClientAuthorization& authorization,
                RestResponse& response);
  bool HttpsPost(const std::string& url, const std::string& body, RestResponse& response);
  bool HttpsPost(const std::string& url, const RestClientAuthorization& authorization,
                 const std::string& body, RestResponse& response);

  void SetTimeLimits(const HttpsTimeLimits& limits) { limits_ = limits; }
  // The limits of clients constructed from now on (default HttpsTimeLimits());
  // process-wide, for tests of the callers.
  static void SetDefaultTimeLimits(const HttpsTimeLimits& limits);

 protected:
  static std::string GetDomainName(const std::string& host);
  static void AddAuthorizationHeader(std::ostream& request,
                                     const RestClientAuthorization& authorization);

 private:
  enum class Method { kGet, kPost };
  bool Perform(Method method, const std::string& url,
               const RestClientAuthorization& authorization, const std::string& body,
               RestResponse& response);

  std::string host_addr_;  // as written on the Host line ("name", "1.2.3.4" or "[::1]")
  int port_number_;
  HttpsTimeLimits limits_;
};

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_REST_CLIENT_H
