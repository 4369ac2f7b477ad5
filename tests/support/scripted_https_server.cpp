/*
 * Runs a loopback TLS server whose accept loop hands each connection one scripted reply, taken in
 * queue order from Script(). A Session then handshakes, reads headers, reads the body, records the
 * request, answers and closes. It does this as a chain of asynchronous handlers on the single I/O
 * thread. Each handler holds a shared_ptr to its Session, so a session lives as long as work is
 * pending for it. Requests and the accept count are kept under mutex_ and signalled through
 * changed_, which is how WaitForRequests on the test thread learns of new requests.
 */
#include "support/scripted_https_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "support/test_certificates.h"
#include "support/test_timing.h"

namespace orvane_test {

namespace {

using tcp = boost::asio::ip::tcp;
using Action = ScriptedReply::Action;

size_t ContentLength(const std::string& header_block) {
  // Header names are case-insensitive, so the whole block is lowercased before searching. The
  // leading CRLF anchors the match at the start of a header line; the request line comes first, so
  // every header follows a CRLF.
  std::string lower(header_block);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string name = "\r\ncontent-length:";
  const size_t at = lower.find(name);
  // No Content-Length means no body is read.
  if (at == std::string::npos) return 0;
  // strtoul skips the space after the colon: "Content-Length: 12" gives 12.
  return static_cast<size_t>(std::strtoul(lower.c_str() + at + name.size(), nullptr, 10));
}

// One accepted connection, kept alive by its pending handlers.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, boost::asio::ssl::context& tls, ScriptedHttpsServer* server,
          ScriptedReply reply)
      : stream_(std::move(socket), tls),
        timer_(stream_.get_executor()),
        server_(server),
        reply_(std::move(reply)) {}

  void Start() {
    // A kSilentTcp session skips even the TLS handshake.
    if (reply_.action == Action::kSilentTcp) {
      // Keep the connection open, unread, until the server stops.
      Hold();
      return;
    }
    auto self = shared_from_this();
    stream_.async_handshake(boost::asio::ssl::stream_base::server,
                            [self](const boost::system::error_code& ec) {
                              // A failed handshake just ends the chain, so nothing is recorded for
                              // that connection.
                              if (!ec) self->ReadHeaders();
                            });
  }

 private:
  void Hold() {
    auto self = shared_from_this();
    // The hour-long wait only keeps a handler, and with it the Session, pending; Cut or the
    // server's stop ends it.
    timer_.expires_after(std::chrono::hours(1));
    timer_.async_wait([self](const boost::system::error_code&) {});
  }

  void ReadHeaders() {
    auto self = shared_from_this();
    boost::asio::async_read_until(
        stream_, buffer_, "\r\n\r\n", [self](const boost::system::error_code& ec, size_t size) {
          if (ec) return;
          const auto data = self->buffer_.data();
          std::string header_block(boost::asio::buffers_begin(data),
                                   boost::asio::buffers_begin(data) + size);
          // async_read_until may read past the blank line. Those extra bytes stay in buffer_ and
          // become the start of the body.
          self->buffer_.consume(size);
          self->request_ = header_block;
          const size_t body = ContentLength(header_block);
          self->ReadBody(body);
        });
  }

  void ReadBody(size_t length) {
    // Bytes already buffered are taken first. With Content-Length 100 and 30 bytes buffered, 30
    // are appended and exactly 70 more are read. The recursive call then finds those 70 in buffer_
    // and completes.
    const size_t buffered = std::min(length, buffer_.size());
    const auto data = buffer_.data();
    request_.append(boost::asio::buffers_begin(data), boost::asio::buffers_begin(data) + buffered);
    buffer_.consume(buffered);
    if (buffered == length) {
      RequestRead();
      return;
    }
    auto self = shared_from_this();
    boost::asio::async_read(stream_, buffer_, boost::asio::transfer_exactly(length - buffered),
                            [self, length, buffered](const boost::system::error_code& ec, size_t) {
                              // A body cut short is still recorded with the bytes that arrived,
                              // but it gets no reply.
                              if (ec) {
                                self->RecordRequest();
                                return;
                              }
                              self->ReadBody(length - buffered);
                            });
  }

  void RecordRequest() {
    RecordedRequest recorded;
    recorded.bytes = request_;
    // SNI is read from the OpenSSL session beneath the stream; a client that sent none records an
    // empty name.
    const char* name = SSL_get_servername(stream_.native_handle(), TLSEXT_NAMETYPE_host_name);
    recorded.server_name = name != nullptr ? name : "";
    server_->Record(std::move(recorded));
  }

  void RequestRead() {
    RecordRequest();
    switch (reply_.action) {
      case Action::kSilentAfterRequest:
        Hold();
        return;
      case Action::kCloseAfterRequest:
        Cut();
        return;
      default:
        // kRespond and kRespondThenCut write their pieces.
        WritePiece(0);
    }
  }

  void WritePiece(size_t index) {
    // An empty piece list goes straight to closing.
    if (index >= reply_.pieces.size()) {
      Finish();
      return;
    }
    auto self = shared_from_this();
    boost::asio::async_write(
        stream_, boost::asio::buffer(reply_.pieces[index]),
        [self, index](const boost::system::error_code& ec, size_t) {
          if (ec) return;
          // The pause applies only between pieces, not after the last one.
          if (index + 1 >= self->reply_.pieces.size()) {
            self->Finish();
            return;
          }
          // timer_ is reused for each pause; only one wait is outstanding because the pieces are
          // written one after another.
          self->timer_.expires_after(self->reply_.pause_between_pieces);
          self->timer_.async_wait(
              [self, index](const boost::system::error_code&) { self->WritePiece(index + 1); });
        });
  }

  void Finish() {
    // kRespondThenCut drops TCP without a TLS close_notify. Every other reply sends close_notify
    // first, then cuts whatever the shutdown result.
    if (reply_.action == Action::kRespondThenCut) {
      Cut();
      return;
    }
    auto self = shared_from_this();
    stream_.async_shutdown([self](const boost::system::error_code&) { self->Cut(); });
  }

  void Cut() {
    boost::system::error_code ignored;
    stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
    // Cancelling the timer ends any Hold wait, which releases that handler's hold on the Session.
    timer_.cancel();
  }

  boost::asio::ssl::stream<tcp::socket> stream_;
  boost::asio::steady_timer timer_;
  boost::asio::streambuf buffer_;
  ScriptedHttpsServer* server_;
  ScriptedReply reply_;
  std::string request_;
};

}  // namespace

ScriptedReply ScriptedReply::Whole(std::string response) {
  ScriptedReply reply;
  reply.pieces.push_back(std::move(response));
  return reply;
}

ScriptedReply ScriptedReply::InPieces(std::vector<std::string> pieces) {
  ScriptedReply reply;
  reply.pieces = std::move(pieces);
  return reply;
}

ScriptedReply ScriptedReply::Silent(Action action) {
  ScriptedReply reply;
  reply.action = action;
  return reply;
}

ScriptedReply ScriptedReply::Http(int status, const std::string& reason,
                                  const std::vector<std::string>& headers,
                                  const std::string& body) {
  // Headers are copied as given, so the caller supplies Content-Length if the client needs one.
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& header : headers) response += header + "\r\n";
  response += "\r\n" + body;
  return Whole(std::move(response));
}

ScriptedHttpsServer::ScriptedHttpsServer(Certificate certificate, const std::string& address)
    : tls_(boost::asio::ssl::context::tls_server), acceptor_(io_) {
  const TestCertificates& files = TestCertificates::Get();
  std::string cert = files.server_cert_file;
  std::string key = files.server_key_file;
  if (certificate == Certificate::kWrongHost) {
    cert = files.wrong_host_cert_file;
    key = files.wrong_host_key_file;
  } else if (certificate == Certificate::kSelfSigned) {
    cert = files.self_signed_cert_file;
    key = files.self_signed_key_file;
  }
  tls_.use_certificate_chain_file(cert);
  tls_.use_private_key_file(key, boost::asio::ssl::context::pem);

  const auto ip = boost::asio::ip::make_address(address);
  // make_address throws on a string that is not an address literal, and a non-loopback address is
  // refused here.
  if (!ip.is_loopback()) throw std::invalid_argument("test servers listen on loopback only");
  // IPv6 literals are bracketed so that Host() forms "[::1]:<port>".
  host_ = ip.is_v6() ? "[" + address + "]" : address;
  // Port 0 lets the system pick a free port, which is read back after listen.
  const tcp::endpoint endpoint(ip, 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  Accept();
  // The accept is queued before the thread starts, so run() has pending work and does not return
  // at once.
  thread_ = std::thread([this] { io_.run(); });
}

ScriptedHttpsServer::~ScriptedHttpsServer() {
  // Stopping first makes run() return even while sessions hold or wait, so the join does not block
  // on them.
  io_.stop();
  thread_.join();
  // Sessions still waiting are released with io_'s pending handlers.
}

void ScriptedHttpsServer::Accept() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    // An accept error ends the accept loop, and no further connections are taken.
    if (ec) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++accepted_;
    }
    changed_.notify_all();
    // The reply is chosen at accept time, so script order follows connection order, not request
    // order.
    std::make_shared<Session>(std::move(socket), tls_, this, NextReply())->Start();
    // Re-arming after each accept keeps one accept pending.
    Accept();
  });
}

void ScriptedHttpsServer::Script(ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(reply));
}

ScriptedReply ScriptedHttpsServer::NextReply() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (script_.empty()) {
    // An empty script still answers, so an unexpected connection shows up as a 500 instead of a
    // hang.
    return ScriptedReply::Whole("HTTP/1.1 500 No script\r\nConnection: close\r\n\r\n");
  }
  ScriptedReply reply = std::move(script_.front());
  script_.pop_front();
  return reply;
}

void ScriptedHttpsServer::Record(RecordedRequest request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  // Waiters are notified after the lock is released; WaitForRequests re-checks the count under the
  // lock.
  changed_.notify_all();
}

std::vector<RecordedRequest> ScriptedHttpsServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool ScriptedHttpsServer::WaitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate form copes with spurious wakeups, and a count already reached returns true at
  // once.
  return changed_.wait_for(lock, orvane_test::ScaledTimeout(limit), [&] { return requests_.size() >= count; });
}

size_t ScriptedHttpsServer::AcceptedConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

}  // namespace orvane_test
