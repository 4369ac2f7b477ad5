/*
 * Exercises RestClient end to end against a local scripted HTTPS server. Each test queues scripted
 * replies and calls HttpsGet or HttpsPost. It then checks the exact request bytes the server
 * recorded, the headers and body parsed into RestResponse, and the error lines captured from the
 * console. The suite trusts the test certificates once, before its first test, so servers built
 * with Certificate::kTrusted finish the handshake while the wrong-host and self-signed ones are
 * rejected. Failure tests shorten the client's time limits with SetTimeLimits so that silent
 * servers end each case quickly.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "RestClient.h"
#include "Utility.h"
#include "support/console_capture.h"
#include "support/scripted_https_server.h"
#include "support/test_certificates.h"

namespace {

using orvane_sdk::eRestAuthorizationType;
using orvane_sdk::RestClient;
using orvane_sdk::RestClientAuthorization;
using orvane_sdk::RestResponse;
using orvane_test::ScriptedHttpsServer;
using orvane_test::ScriptedReply;
using Action = ScriptedReply::Action;

constexpr std::chrono::milliseconds kWait{5000};

class RestClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { orvane_test::TestCertificates::Get().Trust(); }
};

// Builds a bearer credential; only type_ and token_ are set.
RestClientAuthorization Bearer(const std::string& token) {
  RestClientAuthorization authorization;
  authorization.type_ = eRestAuthorizationType::Bearer;
  authorization.token_ = token;
  return authorization;
}

RestClientAuthorization Basic(const std::string& user, const std::string& password) {
  RestClientAuthorization authorization;
  authorization.type_ = eRestAuthorizationType::Basic;
  authorization.user_name_ = user;
  authorization.password_ = password;
  return authorization;
}

// A complete 200 reply with a JSON content type and no Content-Length, so the body is whatever
// follows the blank line.
std::string OkJson(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body;
}

// The GET request carries no User-Agent and writes its Accept value with a trailing "; ". The
// Authorization line appears only for bearer or basic. A basic password that contains a colon is
// encoded as given, joined to the user name by one more colon.
TEST_F(RestClientTest, GetRequestTextMatchesTheServiceFormat) {
  struct Case {
    const char* name;
    RestClientAuthorization authorization;
    std::string authorization_line;
  } cases[] = {
      {"none", RestClientAuthorization(), ""},
      {"bearer", Bearer("tok-123"), "Authorization: Bearer tok-123\r\n"},
      {"basic", Basic("alice", "pa:ss"),
       "Authorization: Basic " + orvane_sdk::Utility::Encode64("alice:pa:ss") + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case, so Requests() holds exactly this case's request.
    ScriptedHttpsServer server;
    server.Script(ScriptedReply::Whole(OkJson("{}")));
    RestClient client("https://" + server.Host(), 443);
    RestResponse response;
    EXPECT_TRUE(client.HttpsGet("/fs/alice/files?x=1", c.authorization, response));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].bytes,
              "GET /fs/alice/files?x=1 HTTP/1.1\r\n"
              "Host: " + server.Host() + "\r\n" + c.authorization_line +
                  "Accept: application/json; \r\n"
                  "Connection: close\r\n\r\n");
  }
}

// Leading and trailing blanks, tabs, CR and LF are trimmed from the body while inner spaces stay.
// Content-Length counts bytes after trimming: the padded JSON sends 11 bytes, and in the
// multi-byte case each two-byte escape counts as two. A body that trims to nothing, or starts
// empty, sends neither content header nor body.
TEST_F(RestClientTest, PostRequestTextTrimsTheBodyAndCountsTrimmedBytes) {
  struct Case {
    const char* name;
    std::string body;
    std::string content;  // "" = no content headers and no body
  } cases[] = {
      {"padded json", "  \t{\"a\":\"b c\"} \r\n", "{\"a\":\"b c\"}"},
      {"blanks only", " \t \r\n ", ""},
      {"empty", "", ""},
      {"multi-byte", "{\"n\":\"\xc3\xa9t\xc3\xa9\"}", "{\"n\":\"\xc3\xa9t\xc3\xa9\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpsServer server;
    server.Script(ScriptedReply::Whole(OkJson("{}")));
    RestClient client(server.Host(), 443);
    RestResponse response;
    EXPECT_TRUE(client.HttpsPost("/api/v1/accesstokens", Basic("u", "p"), c.body, response));
    ASSERT_EQ(server.Requests().size(), 1u);
    std::string expected = "POST /api/v1/accesstokens HTTP/1.1\r\n"
                           "Host: " + server.Host() + "\r\n"
                           "User-Agent: C/1.1\r\n"
                           "Authorization: Basic dTpw\r\n"
                           "Accept: */*\r\n";
    // Content headers are expected only when something is left after trimming.
    if (!c.content.empty()) {
      expected += "Content-Type: application/json; charset=utf-8\r\n"
                  "Content-Length: " + std::to_string(c.content.size()) + "\r\n";
    }
    expected += "Connection: close\r\n\r\n" + c.content;
    EXPECT_EQ(server.Requests()[0].bytes, expected);
  }
}

// The overload without authorization writes no Authorization line at all; the rest matches the
// Basic POST format, with Content-Length 2 for "{}".
TEST_F(RestClientTest, PostWithoutAuthorizationWritesNoAuthorizationLine) {
  ScriptedHttpsServer server;
  server.Script(ScriptedReply::Whole(OkJson("{}")));
  RestClient client(server.Host(), 443);
  RestResponse response;
  EXPECT_TRUE(client.HttpsPost("/p", "{}", response));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].bytes,
            "POST /p HTTP/1.1\r\nHost: " + server.Host() +
                "\r\nUser-Agent: C/1.1\r\nAccept: */*\r\n"
                "Content-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n"
                "Connection: close\r\n\r\n{}");
}

// Of the statuses tried, only 200 and 201 count as success; 204 and 302 return false with headers
// and body emptied. Header names are case-sensitive, the first of repeated names wins, values lose
// surrounding whitespace, and only the first colon splits name from value. Body lines lose their
// LF but keep CR. A body cut without close_notify is accepted for POST, while GET returns false
// yet keeps what it parsed.
TEST_F(RestClientTest, ResponsesAreSplitIntoHeadersAndBody) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool get;
    bool ok;
    std::map<std::string, std::string> headers;
    std::string body;
  } cases[] = {
      {"200 in one write", ScriptedReply::Whole(OkJson("{\"a\":1}")), true, true,
       {{"Content-Type", "application/json"}}, "{\"a\":1}"},
      {"201 is a success", ScriptedReply::Http(201, "Created", {"X-Id: 7"}, "done"), false, true,
       {{"X-Id", "7"}}, "done"},
      {"204 fails with nothing kept", ScriptedReply::Http(204, "No Content", {"X: y"}, ""), true,
       false, {}, ""},
      {"302 fails with nothing kept",
       ScriptedReply::Http(302, "Found", {"Location: /elsewhere"}, "moved"), false, false, {}, ""},
      {"repeated header keeps its first value, names are case-sensitive",
       ScriptedReply::Http(200, "OK",
                           {"Set: first", "Set: second", "set: lower", "Spaced:   v  \t",
                            "Colon: a:b"},
                           ""),
       true, true,
       {{"Set", "first"}, {"set", "lower"}, {"Spaced", "v"}, {"Colon", "a:b"}}, ""},
      {"body lines are joined without LF, CR stays",
       ScriptedReply::Http(200, "OK", {"A: 1"}, "line one\r\nline two\nline three\n"), true,
       true, {{"A", "1"}}, "line one\rline twoline three"},
      {"non-JSON body is returned as it is",
       ScriptedReply::Http(200, "OK", {"A: 1"}, "<html>not json</html>"), false, true,
       {{"A", "1"}}, "<html>not json</html>"},
      {"no header lines", ScriptedReply::Http(200, "OK", {}, "{\"bare\":1}"), true, true, {},
       "{\"bare\":1}"},
      {"no header lines, blank line split across pieces",
       ScriptedReply::InPieces({"HTTP/1.1 200 OK\r\n\r", "\nbody"}), false, true, {}, "body"},
      {"status line only", ScriptedReply::Whole("HTTP/1.1 201 Created\r\n\r\n"), true, true, {},
       ""},
      {"response in pieces, split inside the status line, a header and the body",
       ScriptedReply::InPieces({"HTTP/1.1 2", "00 OK\r\nX-A: 1\r", "\nX-B: 2\r\n\r\n{\"par",
                                "t\":", "true}\n"}),
       true, true, {{"X-A", "1"}, {"X-B", "2"}}, "{\"part\":true}"},
      {"POST accepts a body cut without close_notify",
       {Action::kRespondThenCut, {OkJson("{\"cut\":1}")}}, false, true,
       {{"Content-Type", "application/json"}}, "{\"cut\":1}"},
      {"GET refuses a body cut without close_notify",
       {Action::kRespondThenCut, {OkJson("{\"cut\":1}")}}, true, false,
       {{"Content-Type", "application/json"}}, "{\"cut\":1}"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpsServer server;
    server.Script(c.reply);
    RestClient client(server.Host(), 443);
    RestResponse response;
    // The stale entries show that the response is reset on every call: no case, failed or not,
    // keeps them.
    response.headers_["stale"] = "x";
    response.body_ = "stale";
    const bool ok = c.get ? client.HttpsGet("/x", response)
                          : client.HttpsPost("/x", "{}", response);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(response.headers_, c.headers);
    EXPECT_EQ(response.body_, c.body);
  }
}

TEST_F(RestClientTest, HostPrefixAndExplicitPortFormTheHostLine) {
  ScriptedHttpsServer server;
  // Port() is where the server really listens, so with 443 as the argument only the port written
  // into the host string can reach it.
  const std::string port = std::to_string(server.Port());
  // The same server reached through each spelling of the host.
  const std::vector<std::string> hosts = {"https://127.0.0.1:" + port, "127.0.0.1:" + port,
                                          "https://localhost:" + port};
  for (const auto& host : hosts) {
    SCOPED_TRACE(host);
    server.Script(ScriptedReply::Whole(OkJson("{}")));
    RestClient client(host, 443);
    RestResponse response;
    EXPECT_TRUE(client.HttpsGet("/", response));
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].bytes.find("\r\nHost: 127.0.0.1:" + port + "\r\n"), std::string::npos);
  EXPECT_NE(requests[1].bytes.find("\r\nHost: 127.0.0.1:" + port + "\r\n"), std::string::npos);
  EXPECT_NE(requests[2].bytes.find("\r\nHost: localhost:" + port + "\r\n"), std::string::npos);
  // SNI carries host names only.
  EXPECT_EQ(requests[0].server_name, "");
  EXPECT_EQ(requests[2].server_name, "localhost");
}

TEST_F(RestClientTest, PortArgumentAppliesWhenTheHostHasNone) {
  ScriptedHttpsServer server;
  const std::string port = std::to_string(server.Port());
  for (const std::string host : {"https://127.0.0.1", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    server.Script(ScriptedReply::Whole(OkJson("{}")));
    RestClient client(host, server.Port());
    RestResponse response;
    EXPECT_TRUE(client.HttpsGet("/", response));
  }
  for (const auto& request : server.Requests()) {
    EXPECT_NE(request.bytes.find("\r\nHost: 127.0.0.1:" + port + "\r\n"), std::string::npos);
  }
  // The count is checked after the loop, so a missing request shows up here rather than in the
  // per-request checks.
  EXPECT_EQ(server.Requests().size(), 2u);
}

// Building the server on ::1 throws where IPv6 loopback is unavailable, which skips the test.
// Brackets stay around the literal on the Host line whether the port comes from the host string or
// from the argument, and no server name is sent.
TEST_F(RestClientTest, Ipv6LiteralIsBracketedOnTheHostLine) {
  std::unique_ptr<ScriptedHttpsServer> server;
  try {
    server = std::make_unique<ScriptedHttpsServer>(ScriptedHttpsServer::Certificate::kTrusted,
                                                   "::1");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback: " << e.what();
  }
  const std::string port = std::to_string(server->Port());
  // Two replies are queued up front, one for the GET and one for the POST with an empty body.
  server->Script(ScriptedReply::Whole(OkJson("{}")));
  server->Script(ScriptedReply::Whole(OkJson("{}")));
  RestResponse response;
  RestClient with_port("https://[::1]:" + port, 443);
  EXPECT_TRUE(with_port.HttpsGet("/", response));
  RestClient without_port("[::1]", server->Port());
  EXPECT_TRUE(without_port.HttpsPost("/", "", response));
  const auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_NE(request.bytes.find("\r\nHost: [::1]:" + port + "\r\n"), std::string::npos)
        << request.bytes;
    EXPECT_EQ(request.server_name, "");
  }
}

TEST_F(RestClientTest, OtherSchemePrefixIsKeptAndFailsResolution) {
  ScriptedHttpsServer server;
  orvane_test::ConsoleCapture console;
  RestClient client("http://" + server.Host(), 443);
  RestResponse response;
  EXPECT_FALSE(client.HttpsGet("/", response));
  const std::string log = console.Finish();
  EXPECT_NE(log.find("[ERROR]: RestClient::HttpsGet - "), std::string::npos) << log;
  EXPECT_EQ(server.AcceptedConnections(), 0u);
}

// Every failure returns false and logs an error line under the calling method with the case's
// text. Neither the bearer token nor the password from the POST body appears in the log.
TEST_F(RestClientTest, FailuresReturnFalseWithAnErrorLine) {
  struct Case {
    const char* name;
    ScriptedHttpsServer::Certificate certificate;
    ScriptedReply reply;
    bool get;
    std::string log_text;
  } cases[] = {
      {"certificate for another host", ScriptedHttpsServer::Certificate::kWrongHost,
       ScriptedReply::Whole(OkJson("{}")), true, "Server certificate rejected"},
      {"self-signed certificate", ScriptedHttpsServer::Certificate::kSelfSigned,
       ScriptedReply::Whole(OkJson("{}")), false, "Server certificate rejected"},
      {"server accepts TCP and stays silent", ScriptedHttpsServer::Certificate::kTrusted,
       ScriptedReply::Silent(Action::kSilentTcp), true, "Timed out in the TLS handshake"},
      {"server reads the request and stays silent", ScriptedHttpsServer::Certificate::kTrusted,
       ScriptedReply::Silent(Action::kSilentAfterRequest), false,
       "Timed out waiting for the response"},
      {"server closes instead of answering", ScriptedHttpsServer::Certificate::kTrusted,
       ScriptedReply::Silent(Action::kCloseAfterRequest), true, "RestClient::HttpsGet - "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpsServer server(c.certificate);
    server.Script(c.reply);
    RestClient client(server.Host(), 443);
    // Short limits keep the silent-server cases brief: the silent TCP case ends at the 300 ms
    // handshake limit, the silent-after-request case at the 600 ms exchange limit.
    orvane_sdk::HttpsTimeLimits limits;
    limits.handshake = std::chrono::milliseconds(300);
    limits.exchange = std::chrono::milliseconds(600);
    client.SetTimeLimits(limits);
    RestResponse response;
    // Capture starts just before the call, so only the call's own output is checked.
    orvane_test::ConsoleCapture console;
    const bool ok = c.get ? client.HttpsGet("/x", Bearer("secret-token"), response)
                          : client.HttpsPost("/x", "{\"password\":\"hunter2\"}", response);
    const std::string log = console.Finish();
    EXPECT_FALSE(ok);
    const std::string category = c.get ? "[ERROR]: RestClient::HttpsGet - "
                                       : "[ERROR]: RestClient::HttpsPost - ";
    EXPECT_NE(log.find(category), std::string::npos) << log;
    EXPECT_NE(log.find(c.log_text), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-token"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  }
}

// The exchange limit also covers the body: headers and part of the body arrive and the next piece
// is an hour away, yet the POST still fails with a timeout.
TEST_F(RestClientTest, HeadersThenSilenceTimesOut) {
  ScriptedHttpsServer server;
  // The body starts, then its second piece never comes and the peer never closes.
  ScriptedReply reply = ScriptedReply::InPieces({"HTTP/1.1 200 OK\r\nX: 1\r\n\r\npartial", "never"});
  reply.pause_between_pieces = std::chrono::hours(1);
  server.Script(reply);
  RestClient client(server.Host(), 443);
  orvane_sdk::HttpsTimeLimits limits;
  limits.exchange = std::chrono::milliseconds(600);
  client.SetTimeLimits(limits);
  RestResponse response;
  orvane_test::ConsoleCapture console;
  EXPECT_FALSE(client.HttpsPost("/x", "", response));
  const std::string log = console.Finish();
  EXPECT_NE(log.find("[ERROR]: RestClient::HttpsPost - Timed out"), std::string::npos) << log;
}

TEST_F(RestClientTest, UnreachablePortIsReportedUnderTheCallCategory) {
  // An acceptor bound to port 0 gets a free port from the system. Closing it at the end of the
  // block leaves that port with no listener, so both methods expect "Connection refused" under
  // their own category.
  unsigned short port = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    port = probe.local_endpoint().port();
  }  // closed: nothing listens there any more
  for (bool get : {true, false}) {
    RestClient client("127.0.0.1:" + std::to_string(port), 443);
    RestResponse response;
    orvane_test::ConsoleCapture console;
    const bool ok = get ? client.HttpsGet("/x", response) : client.HttpsPost("/x", "", response);
    const std::string log = console.Finish();
    EXPECT_FALSE(ok);
    const std::string expected = std::string("[ERROR]: ") +
                                 (get ? "RestClient::HttpsGet" : "RestClient::HttpsPost") +
                                 " - Connection refused";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
  }
}

// The password, the bearer token, the Authorization value in the reply header, the token in the
// reply body and the encoded credential string must all stay out of the log, while the body still
// reaches response.
TEST_F(RestClientTest, SecretsStayOutOfTheLog) {
  ScriptedHttpsServer server;
  server.Script(ScriptedReply::Http(200, "OK", {"Authorization: Bearer answer-token"},
                                    "{\"token\":\"body-token\"}"));
  // A second reply, for the GET that follows.
  server.Script(ScriptedReply::Whole(OkJson("{\"token\":\"body-token\"}")));
  RestClient client(server.Host(), 443);
  RestResponse response;
  orvane_test::ConsoleCapture console;
  EXPECT_TRUE(client.HttpsPost("/api/v1/accesstokens", Basic("alice", "hunter2"),
                               "{\"username\":\"alice\",\"password\":\"hunter2\"}", response));
  EXPECT_TRUE(client.HttpsGet("/x", Bearer("bearer-secret"), response));
  const std::string log = console.Finish();
  EXPECT_EQ(response.body_, "{\"token\":\"body-token\"}");
  for (const char* secret : {"hunter2", "bearer-secret", "answer-token", "body-token",
                             "YWxpY2U6aHVudGVyMg=="}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
  }
}

// A CR or LF in the target or in the bearer token is refused before any connection, so the server
// accepts none.
TEST_F(RestClientTest, LineBreaksInTheTargetAreRefusedBeforeConnecting) {
  ScriptedHttpsServer server;
  RestClient client(server.Host(), 443);
  RestResponse response;
  orvane_test::ConsoleCapture console;
  EXPECT_FALSE(client.HttpsGet("/x HTTP/1.1\r\nX-Injected: 1\r\n", response));
  EXPECT_FALSE(client.HttpsGet("/x", Bearer("t\r\nX-Injected: 1"), response));
  // Captured only to keep the refusal lines off the console; their text is not checked.
  console.Finish();
  EXPECT_EQ(server.AcceptedConnections(), 0u);
}

// A hostile or broken server may send headers that never end or a body that
// never ends; the client stops reading at its caps instead of buffering it all.
TEST_F(RestClientTest, OversizedHeadersOrBodyAreRefusedWithAnEmptyResult) {
  // Each filler header is 1012 bytes, so the 70 in many_headers make 70840 bytes, already past the
  // 65536-byte header cap in a single piece.
  const std::string kilobyte_header = "X-Filler: " + std::string(1000, 'h') + "\r\n";
  const std::string megabyte(1024 * 1024, 'b');
  // Returns head followed by count copies of piece, each a separate scripted piece.
  auto pieces = [](std::string head, const std::string& piece, int count) {
    std::vector<std::string> all{std::move(head)};
    for (int i = 0; i < count; ++i) all.push_back(piece);
    return all;
  };
  std::string many_headers;
  for (int i = 0; i < 70; ++i) many_headers += kilobyte_header;
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool ok;
    std::string log_text;
    size_t body_size;
  } cases[] = {
      {"headers that never end", ScriptedReply::InPieces(pieces("HTTP/1.1 200 OK\r\n",
                                                               many_headers, 10)),
       false, "Response headers larger than 65536 bytes from ", 0},
      {"one endless status line", ScriptedReply::InPieces(pieces("HTTP/1.1 200 ", megabyte, 2)),
       false, "Response headers larger than 65536 bytes from ", 0},
      {"a body that never ends",
       ScriptedReply::InPieces(pieces("HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", megabyte, 20)), false,
       "Response body larger than 8388608 bytes from ", 0},
      {"a body at the cap is kept",
       ScriptedReply::InPieces(pieces("HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", megabyte, 8)), true, "",
       8 * megabyte.size()},
  };
  // The body cap is 8388608 bytes, eight times megabyte: eight pieces reach it exactly and are
  // kept, twenty exceed it. Any refusal leaves headers and body empty and logs the reason followed
  // by server.Host().
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No pause, so the pieces go out back to back.
    c.reply.pause_between_pieces = std::chrono::milliseconds(0);
    for (const bool get : {true, false}) {
      // A fresh server for each method, each scripted with the same reply.
      ScriptedHttpsServer server;
      server.Script(c.reply);
      RestClient client(server.Host(), 443);
      RestResponse response;
      orvane_test::ConsoleCapture console;
      const bool ok = get ? client.HttpsGet("/x", response) : client.HttpsPost("/x", "", response);
      const std::string log = console.Finish();
      EXPECT_EQ(ok, c.ok) << log;
      EXPECT_EQ(response.body_.size(), c.body_size);
      if (!c.ok) {
        EXPECT_TRUE(response.headers_.empty());
        const std::string line = std::string("[ERROR]: ") +
                                 (get ? "RestClient::HttpsGet" : "RestClient::HttpsPost") +
                                 " - " + c.log_text + server.Host();
        EXPECT_NE(log.find(line), std::string::npos) << log.substr(0, 2000);
      }
    }
  }
}

// One client object makes three requests in turn, and the server counts three accepted
// connections, one per request, each answering with the loop index as its body.
TEST_F(RestClientTest, OneClientServesSequentialRequests) {
  ScriptedHttpsServer server;
  RestClient client(server.Host(), 443);
  for (int i = 0; i < 3; ++i) {
    server.Script(ScriptedReply::Whole(OkJson(std::to_string(i))));
    RestResponse response;
    EXPECT_TRUE(client.HttpsGet("/n", response));
    EXPECT_EQ(response.body_, std::to_string(i));
  }
  EXPECT_EQ(server.AcceptedConnections(), 3u);
}

}  // namespace
