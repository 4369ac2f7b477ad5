/*
 * Sends one HTTPS GET or POST per call to the host fixed at construction and returns the response
 * headers and body. All four public overloads go to Perform, which builds the request text,
 * resolves, connects, verifies TLS, writes, and feeds the reply to an HttpResponseReader. Each
 * asynchronous step runs on a private io_context driven by RunUntil against the earlier of that
 * step's limit and the whole-call limit. The limits come from a process-wide default copied at
 * construction, or from SetTimeLimits. Any exception inside Perform becomes false with a reason in
 * response.failure_.
 */
#include "RestClient.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "HostResolver.h"
#include "HttpResponseReader.h"
#include "Logger/Logger.h"
#include "Logger/Redact.h"
#include "TlsClient.h"
#include "Utility.h"

namespace orvane_sdk {

namespace {

using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using TlsStream = boost::asio::ssl::stream<tcp::socket>;

const char kHttpsPrefix[] = "https://";
const char kGetCategory[] = "RestClient::HttpsGet";
const char kPostCategory[] = "RestClient::HttpsPost";

// Accepts the port text only when Utility::ParseSmallPositive takes it with 65535 as the upper
// bound; otherwise the host text keeps its colon.
bool ParsePort(const std::string& text, int* port) {
  return Utility::ParseSmallPositive(text, 65535, port);
}

// True for a bare IPv6 address such as "::1"; a bracketed form or a host name fails to parse and
// gives false.
bool IsIpv6Literal(const std::string& text) {
  boost::system::error_code error;
  boost::asio::ip::make_address_v6(text, error);
  return !error;
}

// A request line or header value must stay on its own line.
bool HasLineBreak(const std::string& text) {
  // Used to reject a target or token that would end a line early and so add lines of its own to
  // the request.
  return text.find_first_of("\r\n") != std::string::npos;
}

// Runs the io_context until `done` is set or the deadline passes. At the
// deadline `cancel` aborts the pending operation, and its handler is still run
// here, so that no handler outlives the objects of the request.
bool RunUntil(boost::asio::io_context& io, const bool& done, Clock::time_point deadline,
              const std::function<void()>& cancel) {
  // restart() is needed because a previous run that stopped or ran out of work leaves the
  // io_context stopped. The first loop runs one handler at a time and ends when the handler sets
  // done, the deadline passes, or no work is left.
  io.restart();
  while (!done && Clock::now() < deadline && io.run_one_until(deadline) > 0) {
  }
  if (done) return true;
  cancel();
  io.restart();
  // After cancel closes the socket, the pending operation completes with an error, and its handler
  // must run here while the lambdas' captured locals still exist.
  while (!done && io.run_one() > 0) {
  }
  // Reached only if no handler remained to run after the cancel, which would leave the operation's
  // result unknown.
  if (!done) throw std::logic_error("An HTTPS operation did not complete");
  return false;
}

// Caught by Perform's std::exception handler, so its "Timed out ..." text becomes
// response.failure_.
class Timeout : public std::runtime_error {
 public:
  explicit Timeout(const std::string& step) : std::runtime_error("Timed out " + step) {}
};

}  // namespace

namespace {
// The default limits that each RestClient copies when it is constructed; a later
// SetDefaultTimeLimits does not change clients that already exist.
std::mutex default_limits_mutex;
HttpsTimeLimits default_limits;  // guarded by default_limits_mutex
}  // namespace

void RestClient::SetDefaultTimeLimits(const HttpsTimeLimits& limits) {
  std::lock_guard<std::mutex> lock(default_limits_mutex);
  default_limits = limits;
}

// Parses the host text. "name:8443" gives host "name" and port 8443; "[::1]:444" gives "[::1]" and
// 444; a bare "::1" has two colons, keeps the given port, and is bracketed to "[::1]"; "name:abc"
// fails ParsePort and stays as it is.
RestClient::RestClient(const std::string& host, const int& port) : port_number_(port) {
  {
    std::lock_guard<std::mutex> lock(default_limits_mutex);
    limits_ = default_limits;
  }
  std::string name = GetDomainName(host);
  int explicit_port = 0;
  // A bracketed IPv6 literal keeps its brackets; only a ":port" directly after the closing bracket
  // is taken as the port.
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    if (close != std::string::npos && close + 1 < name.size() && name[close + 1] == ':' &&
        ParsePort(name.substr(close + 2), &explicit_port)) {
      name.erase(close + 1);
      port_number_ = explicit_port;
    }
  } else {
    // A single colon separates a port; text with two or more colons is left to the IPv6 test
    // below.
    const size_t colon = name.find(':');
    if (colon != std::string::npos && name.find(':', colon + 1) == std::string::npos &&
        ParsePort(name.substr(colon + 1), &explicit_port)) {
      name.erase(colon);
      port_number_ = explicit_port;
    }
  }
  // The Host line needs brackets around an IPv6 literal; Perform removes them again before
  // resolving.
  host_addr_ = IsIpv6Literal(name) ? "[" + name + "]" : name;
}

RestClient::~RestClient() = default;

std::string RestClient::GetDomainName(const std::string& host) {
  static const std::string kPrefix = kHttpsPrefix;
  if (host.compare(0, kPrefix.size(), kPrefix) == 0) return host.substr(kPrefix.size());
  return host;
}

// Bearer writes the token as given; Basic base64-encodes "user:password"; None adds no line.
void RestClient::AddAuthorizationHeader(std::ostream& request,
                                        const RestClientAuthorization& authorization) {
  switch (authorization.type_) {
    case eRestAuthorizationType::Bearer:
      request << "Authorization: Bearer " << authorization.token_ << "\r\n";
      break;
    case eRestAuthorizationType::Basic:
      request << "Authorization: Basic "
              << Utility::Encode64(authorization.user_name_ + ":" + authorization.password_)
              << "\r\n";
      break;
    case eRestAuthorizationType::None:
      break;
  }
}

// The overloads without an authorisation pass a default RestClientAuthorization, whose type is
// None.
bool RestClient::HttpsGet(const std::string& url, RestResponse& response) {
  return HttpsGet(url, RestClientAuthorization(), response);
}

bool RestClient::HttpsGet(const std::string& url, const RestClientAuthorization& authorization,
                          RestResponse& response) {
  return Perform(Method::kGet, url, authorization, std::string(), response);
}

bool RestClient::HttpsPost(const std::string& url, const std::string& body,
                           RestResponse& response) {
  return HttpsPost(url, RestClientAuthorization(), body, response);
}

bool RestClient::HttpsPost(const std::string& url, const RestClientAuthorization& authorization,
                           const std::string& body, RestResponse& response) {
  return Perform(Method::kPost, url, authorization, body, response);
}

// The result fields are cleared first, so a failed call never returns the previous call's headers
// or body.
bool RestClient::Perform(Method method, const std::string& url,
                         const RestClientAuthorization& authorization, const std::string& body,
                         RestResponse& response) {
  const std::string category = method == Method::kGet ? kGetCategory : kPostCategory;
  Logger* logger = Logger::getInstance();
  response.headers_.clear();
  response.body_.clear();
  response.failure_.clear();

  try {
    // Example: exchange 10 s and connect 3 s; if resolving has already taken 8 s, step_deadline
    // gives the connect only the remaining 2 s.
    const auto call_deadline = Clock::now() + limits_.exchange;
    auto step_deadline = [&call_deadline](std::chrono::milliseconds limit) {
      return std::min(call_deadline, Clock::now() + limit);
    };
    // The Host line and every message always carry the port, for example "[::1]:443".
    const std::string target = host_addr_ + ":" + std::to_string(port_number_);

    // A space or line break in the target would break the request line; only a Bearer token is
    // checked here, since a Basic header is base64 text.
    if (HasLineBreak(url) || url.find(' ') != std::string::npos ||
        (authorization.type_ == eRestAuthorizationType::Bearer &&
         HasLineBreak(authorization.token_))) {
      throw std::invalid_argument("Invalid request target or authorisation for " + target);
    }

    // The request text, exactly as the service expects it.
    std::ostringstream request;
    if (method == Method::kGet) {
      request << "GET " << url << " HTTP/1.1\r\n";
      request << "Host: " << target << "\r\n";
      AddAuthorizationHeader(request, authorization);
      request << "Accept: application/json; \r\n";
      request << "Connection: close\r\n\r\n";
    } else {
      // The POST body is trimmed, and Content-Length is the byte count of the trimmed text; an
      // empty body sends neither Content-Type nor Content-Length.
      const std::string trimmed = boost::algorithm::trim_copy(body);
      request << "POST " << url << " HTTP/1.1\r\n";
      request << "Host: " << target << "\r\n";
      request << "User-Agent: C/1.1\r\n";
      AddAuthorizationHeader(request, authorization);
      request << "Accept: */*\r\n";
      if (!trimmed.empty()) {
        request << "Content-Type: application/json; charset=utf-8\r\n";
        request << "Content-Length: " << trimmed.size() << "\r\n";
      }
      request << "Connection: close\r\n\r\n";
      request << trimmed;
    }
    const std::string request_text = request.str();
    logger->logDebug(category, std::string(method == Method::kGet ? "GET " : "POST ") +
                                   RedactSecrets(url) + " to " + target);

    // Resolution. Brackets of an IPv6 literal belong to the Host line only.
    std::string name = host_addr_;
    // Requires both brackets and at least one character between them; "[]" is passed to the
    // resolver as it is.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
    }
    boost::system::error_code error;
    const auto resolve_deadline = step_deadline(limits_.resolve);
    // The remaining time until the resolve deadline is handed to ResolveHost; its timed_out error
    // becomes a Timeout, any other error a system_error.
    const auto endpoints = ResolveHost(
        name, static_cast<unsigned short>(port_number_),
        std::chrono::duration_cast<std::chrono::milliseconds>(resolve_deadline - Clock::now()),
        error);
    if (error == boost::asio::error::timed_out) throw Timeout("resolving " + name);
    if (error) throw boost::system::system_error(error);

    // A fresh io_context and TLS stream per call, destroyed on return, so nothing from an aborted
    // step outlives the call.
    boost::asio::io_context io_service;
    boost::asio::ssl::context context = MakeTlsClientContext();
    TlsStream stream(io_service, context);
    // The cancel action of every RunUntil: closing the socket makes the pending operation finish
    // with an error.
    auto close_socket = [&stream]() {
      boost::system::error_code ignored;
      stream.lowest_layer().close(ignored);
    };

    bool done = false;
    // The handlers write into error and done, which live on this stack frame; RunUntil returns
    // only once the handler has run, so these references stay valid.
    boost::asio::async_connect(stream.lowest_layer(), endpoints,
                               [&](const boost::system::error_code& ec, const tcp::endpoint&) {
                                 error = ec;
                                 done = true;
                               });
    if (!RunUntil(io_service, done, step_deadline(limits_.connect), close_socket)) {
      throw Timeout("connecting to " + target);
    }
    if (error) throw boost::system::system_error(error);

    std::string peer_error;
    // The peer's name is set on the native handle before the handshake; a false return ends the
    // call with the message it gives.
    if (!ConfigureTlsPeer(stream.native_handle(), name, &peer_error)) {
      throw std::invalid_argument(peer_error);
    }
    done = false;
    stream.async_handshake(boost::asio::ssl::stream_base::client,
                           [&](const boost::system::error_code& ec) {
                             error = ec;
                             done = true;
                           });
    if (!RunUntil(io_service, done, step_deadline(limits_.handshake), close_socket)) {
      throw Timeout("in the TLS handshake with " + target);
    }
    // A verification rejection, when DescribeTlsVerifyFailure names one, is reported with the
    // target in place of the bare TLS error code.
    if (error) {
      const std::string rejection = DescribeTlsVerifyFailure(stream.native_handle());
      if (!rejection.empty()) throw std::runtime_error(rejection + " (" + target + ")");
      throw boost::system::system_error(error);
    }

    // From here on only the whole-call deadline applies.
    auto run = [&]() {
      // Writing and reading share the remaining whole-call time; there is no separate limit per
      // read.
      if (!RunUntil(io_service, done, call_deadline, close_socket)) {
        throw Timeout("waiting for the response of " + target);
      }
    };

    done = false;
    boost::asio::async_write(stream, boost::asio::buffer(request_text),
                             [&](const boost::system::error_code& ec, size_t) {
                               error = ec;
                               done = true;
                             });
    run();
    if (error) throw boost::system::system_error(error);

    // The response, fed to the reader as it arrives, until the reader has
    // what it wants or the peer closes.
    HttpResponseReader reader;
    std::array<char, 16 * 1024> chunk;
    // Each read's bytes are fed even when the read ended in an error, and an error (end of stream
    // included) ends the loop after the feed.
    while (reader.WantsMore()) {
      size_t received = 0;
      done = false;
      stream.async_read_some(boost::asio::buffer(chunk),
                             [&](const boost::system::error_code& ec, size_t size) {
                               error = ec;
                               received = size;
                               done = true;
                             });
      run();
      // received stays 0 when the read failed without data, and then nothing is fed.
      reader.Feed(chunk.data(), received);
      if (error) break;
    }
    // A status other than the accepted ones returns false without the error log line below;
    // failure_ names the status, for example "HTTP status 500".
    if (reader.state() == HttpResponseReader::State::kRefused) {
      response.failure_ = "HTTP status " + std::to_string(reader.status_code());
      return false;  // callers log their own message
    }
    if (reader.state() == HttpResponseReader::State::kFailed) {
      throw std::runtime_error(reader.error() + " from " + target);
    }
    // Here error holds the read error that ended the loop, such as end of stream before the header
    // block was complete.
    if (reader.state() != HttpResponseReader::State::kBody) {
      // The stream ended, or failed, inside the status line or headers.
      throw boost::system::system_error(error);
    }
    // Marks the end of input before the headers and body are taken from the reader.
    reader.EndOfStream();
    response.headers_ = reader.TakeHeaders();
    response.body_ = reader.TakeBody();
    logger->logTrace(category, "Response body from " + target + ": " +
                                   RedactSignallingText(response.body_));

    if (method == Method::kGet) {
      // A GET body is read until the peer closes, so any end other than eof is a failure; a POST
      // skips this check and the TLS shutdown.
      if (error != boost::asio::error::eof) throw boost::system::system_error(error);
      done = false;
      stream.async_shutdown([&](const boost::system::error_code& ec) {
        error = ec;
        done = true;
      });
      // The peer has already closed; its answer to our close_notify is not needed.
      RunUntil(io_service, done, call_deadline, close_socket);
    }
    return true;
  } catch (const boost::system::system_error& e) {
    response.failure_ = e.code().message();
  } catch (const std::exception& e) {
    response.failure_ = e.what();
  } catch (...) {
    response.failure_ = "Unknown error";
  }
  logger->logError(category, response.failure_);
  return false;
}

}  // namespace orvane_sdk
