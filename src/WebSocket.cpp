#include "WebSocket.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "HostResolver.h"
#include "Logger/Logger.h"
#include "Logger/Redact.h"
#include "MainLoop.h"
#include "TlsClient.h"
#include "Utility.h"

namespace orvane_sdk {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

namespace {

// A message as it goes into the log: redacted, and cut after the first
// 64 KiB so that one large message cannot flood the log.
std::string LoggedText(const std::string& message) {
  constexpr size_t kMaxLogged = 64 * 1024;
  std::string text = RedactSignallingText(message);
  if (text.size() > kMaxLogged) {
    text.resize(kMaxLogged);
    text += "... (" + std::to_string(message.size()) + " bytes)";
  }
  return text;
}

bool ParsePort(const std::string& text, unsigned short* port) {
  int value = 0;
  if (!Utility::ParseSmallPositive(text, 65535, &value)) return false;
  *port = static_cast<unsigned short>(value);
  return true;
}

}  // namespace

// The I/O context outlives every session on it; the thread that runs it
// reports here when it is done.
struct WebSocket::IoRuntime {
  net::io_context ioc{1};
  std::mutex done_mutex;
  std::condition_variable done_changed;
  bool done = false;  // guarded by done_mutex
};

// The connection itself. Every pending operation holds a shared reference,
// so a session lives until its last completion, whatever happens to the
// WebSocket that created it. All members without a lock are used only on the
// strand (the I/O thread).
class WebSocket::Session : public std::enable_shared_from_this<WebSocket::Session> {
 public:
  Session(net::io_context& ioc, const WebSocketTimeouts& timeouts)
      : ioc_(ioc),
        timeouts_(timeouts),
        strand_(net::make_strand(ioc)),
        ssl_context_(MakeTlsClientContext()),
        web_socket_(strand_, ssl_context_),
        write_timer_(strand_),
        close_timer_(strand_) {}

  void SetObserver(IWebSocketObserver* observer) {
    std::lock_guard<std::recursive_mutex> lock(ws_critical_section_);
    web_socket_client_ = observer;
  }

  void Start(const std::string& url) {
    PopulateWebAddressData(url);
    net::post(strand_, [self = shared_from_this()] { self->DoConnect(); });
  }

  bool Queue(const std::string& message) {
    if (force_close_.load() || ended_.load()) return false;
    net::post(strand_, [self = shared_from_this(), text = message]() mutable {
      self->QueueOnStrand(std::move(text));
    });
    return true;
  }

  // Returns false when a close was already requested.
  bool RequestClose(bool flush_queue) {
    if (force_close_.exchange(true)) return false;
    net::post(strand_, [self = shared_from_this(), flush_queue] {
      self->CloseOnStrand(flush_queue);
    });
    return true;
  }

  void Abort(const std::string& reason) {
    net::post(strand_, [self = shared_from_this(), reason] { self->AbortOnStrand(reason); });
  }

  // Called on the I/O thread after an exception ended the run of the I/O
  // context: no handler runs any more, so the strand state may be touched.
  void ReportThreadFailure(const std::string& reason) {
    Finish([&reason](IWebSocketObserver* observer) { observer->OnConnectionLost(reason); });
  }

 private:
  void PopulateWebAddressData(const std::string& url) {
    addr_data_ = Utility::ParseUrl(url);
    if (addr_data_.protocol_.empty()) addr_data_.protocol_ = "wss";
    if (addr_data_.port_.empty()) addr_data_.port_ = "443";
    if (addr_data_.sub_url_.empty()) addr_data_.sub_url_ = "/";
    // The protocol is not used: the connection is always TLS.
  }

  template <typename Callback>
  void Notify(Callback&& callback) {
    std::lock_guard<std::recursive_mutex> lock(ws_critical_section_);
    if (web_socket_client_ != nullptr) callback(web_socket_client_);
  }

  // Delivers the one report that ends the connection.
  template <typename Callback>
  void Finish(Callback&& callback) {
    if (state_ == State::kEnded) return;
    state_ = State::kEnded;
    ended_.store(true);
    write_timer_.cancel();
    close_timer_.cancel();
    DropQueued();
    Notify(std::forward<Callback>(callback));
    // Nothing is left to do on this connection. Timers that the aborted steps
    // leave pending (the WebSocket handshake limit, for one) must not keep the
    // I/O thread alive after the end has been reported.
    ioc_.stop();
  }

  void FinishConnectError(eSocketError error) {
    Finish([error](IWebSocketObserver* observer) { observer->OnConnectError(error); });
  }

  // The close this side asked for is complete (or there was nothing to close).
  void FinishClosed() {
    Finish([](IWebSocketObserver* observer) { observer->OnDisconnected(); });
  }

  void DoConnect() {
    static const std::string kCategory = "WebSocket::DoConnect";
    if (state_ != State::kIdle) return;
    state_ = State::kConnecting;
    if (force_close_.load()) {
      FinishClosed();
      return;
    }
    unsigned short port = 0;
    if (!ParsePort(addr_data_.port_, &port)) {
      Logger::getInstance()->logError(kCategory, "Invalid port: " + addr_data_.port_);
      FinishConnectError(eSocketError::Resolve);
      return;
    }
    boost::system::error_code ec;
    std::vector<tcp::endpoint> endpoints;
    try {
      endpoints = ResolveHost(addr_data_.host_, port, timeouts_.resolve, ec);
    } catch (const std::exception& e) {
      Logger::getInstance()->logError(kCategory, e.what());
      FinishConnectError(eSocketError::Resolve);
      return;
    }
    OnResolve(ec, endpoints);
  }

  void OnResolve(boost::system::error_code ec, const std::vector<tcp::endpoint>& endpoints) {
    static const std::string kCategory = "WebSocket::OnResolve";
    if (force_close_.load()) {
      FinishClosed();
      return;
    }
    if (ec || endpoints.empty()) {
      Logger::getInstance()->logError(
          kCategory, "Cannot resolve " + addr_data_.host_ + ": " +
                         (ec ? ec.message() : std::string("no address")));
      FinishConnectError(eSocketError::Resolve);
      return;
    }
    try {
      beast::get_lowest_layer(web_socket_).expires_after(timeouts_.connect);
      beast::get_lowest_layer(web_socket_)
          .async_connect(endpoints, beast::bind_front_handler(&Session::OnConnect,
                                                              shared_from_this()));
    } catch (const std::exception& e) {
      Logger::getInstance()->logError(kCategory, e.what());
      FinishConnectError(eSocketError::Connect);
    }
  }

  void OnConnect(beast::error_code ec, const tcp::endpoint&) {
    static const std::string kCategory = "WebSocket::OnConnect";
    if (force_close_.load()) {
      FinishClosed();
      return;
    }
    if (ec) {
      Logger::getInstance()->logError(
          kCategory, "Cannot connect to " + addr_data_.host_ + ":" + addr_data_.port_ + ": " +
                         ec.message());
      FinishConnectError(eSocketError::Connect);
      return;
    }
    try {
      std::string error;
      if (!ConfigureTlsPeer(web_socket_.next_layer().native_handle(), addr_data_.host_, &error)) {
        throw std::runtime_error(error);
      }
      // The TCP limit is replaced by one for the TLS handshake, so that a peer
      // that accepts the connection and then stays silent cannot hold the
      // connection attempt.
      beast::get_lowest_layer(web_socket_).expires_after(timeouts_.tls_handshake);
      web_socket_.next_layer().async_handshake(
          ssl::stream_base::client,
          beast::bind_front_handler(&Session::OnTlsHandshake, shared_from_this()));
    } catch (const std::exception& e) {
      Logger::getInstance()->logError(kCategory, e.what());
      FinishConnectError(eSocketError::Handshake);
    }
  }

  void OnTlsHandshake(beast::error_code ec) {
    static const std::string kCategory = "WebSocket::OnConnect";
    if (force_close_.load()) {
      FinishClosed();
      return;
    }
    if (ec) {
      std::string reason = DescribeTlsVerifyFailure(web_socket_.next_layer().native_handle());
      if (reason.empty()) reason = ec.message();
      Logger::getInstance()->logError(kCategory, "TLS handshake failed: " + reason);
      FinishConnectError(eSocketError::Handshake);
      return;
    }
    try {
      beast::get_lowest_layer(web_socket_).expires_never();
      websocket::stream_base::timeout limits{};
      limits.handshake_timeout = timeouts_.websocket_handshake;
      const bool keep_alive = timeouts_.keep_alive.count() > 0;
      limits.idle_timeout =
          keep_alive ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           timeouts_.keep_alive)
                     : websocket::stream_base::none();
      limits.keep_alive_pings = keep_alive;
      web_socket_.set_option(limits);
      web_socket_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(beast::http::field::user_agent,
                    std::string(BOOST_BEAST_VERSION_STRING) + " websocket-client-coro");
      }));
      web_socket_.async_handshake(
          addr_data_.host_, addr_data_.sub_url_,
          beast::bind_front_handler(&Session::OnHandshake, shared_from_this()));
    } catch (const std::exception& e) {
      Logger::getInstance()->logError(kCategory, e.what());
      FinishConnectError(eSocketError::Handshake);
    }
  }

  void OnHandshake(beast::error_code ec) {
    if (ec) {
      if (force_close_.load()) {
        FinishClosed();
        return;
      }
      Logger::getInstance()->logError("WebSocket::OnHandshake",
                                      "WebSocket upgrade failed: " + ec.message());
      FinishConnectError(eSocketError::Handshake);
      return;
    }
    state_ = State::kOpen;
    if (force_close_.load()) {
      // Closed before it was open: end it with a proper close frame. The
      // close request itself may still be on its way to the strand.
      if (close_requested_) do_close();
      return;
    }
    Notify([](IWebSocketObserver* observer) { observer->OnConnected(); });
    HandleMessages();
    if (!msg_to_send_.empty() && !writing_) do_send();
  }

  void HandleMessages() {
    try {
      web_socket_.async_read(buffer_,
                             beast::bind_front_handler(&Session::OnRead, shared_from_this()));
    } catch (const std::exception& e) {
      Logger::getInstance()->logError("WebSocket::HandleMessages", std::string("Error: ") + e.what());
    }
  }

  static bool IsPeerEnding(const beast::error_code& ec) {
    return ec == websocket::error::closed || ec == ssl::error::stream_truncated;
  }

  void OnRead(beast::error_code ec, std::size_t) {
    if (ec) {
      // After a close request the close itself reports the end.
      if (state_ == State::kEnded || force_close_.load()) return;
      if (IsPeerEnding(ec)) {
        Logger::getInstance()->logInfo("WebSocket::OnRead", "Connection ended by the peer");
        Finish([](IWebSocketObserver* observer) { observer->OnReadError(); });
      } else {
        const std::string reason = "Web socket read failed: " + ec.message();
        Logger::getInstance()->logError("WebSocket::OnRead", reason);
        Finish([&reason](IWebSocketObserver* observer) { observer->OnConnectionLost(reason); });
      }
      return;
    }
    std::string message = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    Notify([&message](IWebSocketObserver* observer) { observer->OnMessage(message); });
    if (state_ == State::kOpen || state_ == State::kClosing) HandleMessages();
  }

  void QueueOnStrand(std::string message) {
    if (close_requested_ || state_ == State::kEnded) {
      Logger::getInstance()->logDebug("WebSocket::Send",
                                      "Closing, message not sent: " + LoggedText(message));
      return;
    }
    msg_to_send_.push_back(std::move(message));
    if (state_ == State::kOpen && !writing_) do_send();
  }

  void do_send() {
    static const std::string kCategory = "WebSocket::Send";
    while (!msg_to_send_.empty()) {
      const std::string& message = msg_to_send_.front();
      Logger::getInstance()->logDebug(kCategory, LoggedText(message));
      try {
        writing_ = true;
        web_socket_.text(true);
        web_socket_.async_write(net::buffer(message), beast::bind_front_handler(
                                                          &Session::OnWrite, shared_from_this()));
        StartWriteTimer();
        return;
      } catch (const std::exception& e) {
        writing_ = false;
        Logger::getInstance()->logError(kCategory, e.what());
        msg_to_send_.pop_front();
      }
    }
  }

  void OnWrite(beast::error_code ec, std::size_t bytes_transferred) {
    Logger::getInstance()->logDebug(
        "WebSocket::OnWrite",
        "bytes_transferred " + std::to_string(bytes_transferred) + " ec = " + ec.message());
    writing_ = false;
    write_timer_.cancel();
    if (!msg_to_send_.empty()) msg_to_send_.pop_front();
    if (state_ == State::kEnded) return;
    if (close_requested_ && (!flush_before_close_ || msg_to_send_.empty())) {
      msg_to_send_.clear();
      do_close();
      return;
    }
    if (!msg_to_send_.empty() && state_ == State::kOpen) do_send();
  }

  void AbortOnStrand(const std::string& reason) {
    if (state_ == State::kEnded) return;
    Logger::getInstance()->logError("WebSocket::Abort", "Connection abandoned: " + reason);
    DropConnection();
    Finish([&reason](IWebSocketObserver* observer) { observer->OnConnectionLost(reason); });
  }

  // A peer that has stopped reading would hold a write, and with it the
  // close, for as long as TCP keeps trying. The write limit ends that.
  void StartWriteTimer() {
    write_timer_.expires_after(timeouts_.write);
    write_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->OnWriteTimeout();
    });
  }

  void OnWriteTimeout() {
    if (!writing_ || state_ == State::kEnded) return;
    const std::string reason = "Web socket write timed out: the peer is not reading";
    Logger::getInstance()->logError("WebSocket::OnWrite", reason);
    DropConnection();
    if (close_requested_) {
      FinishClosed();
    } else {
      Finish([&reason](IWebSocketObserver* observer) { observer->OnConnectionLost(reason); });
    }
  }

  // Bounds the whole close, from the request to the peer's answer.
  void StartCloseTimer() {
    close_timer_.expires_after(timeouts_.close);
    close_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->OnCloseTimeout();
    });
  }

  void OnCloseTimeout() {
    if (state_ == State::kEnded) return;
    Logger::getInstance()->logWarning("WebSocket::Disconnect",
                                      "The close did not complete in time; connection dropped");
    DropConnection();
    FinishClosed();
  }

  void DropConnection() {
    beast::error_code ignored;
    beast::get_lowest_layer(web_socket_).socket().close(ignored);
  }

  void CloseOnStrand(bool flush_queue) {
    close_requested_ = true;
    flush_before_close_ = flush_queue;
    StartCloseTimer();
    if (state_ == State::kOpen && writing_) {
      if (!flush_queue) DropQueued();
      Logger::getInstance()->logDebug("WebSocket::Disconnect", "Wait for sending last message");
      return;
    }
    if (state_ == State::kOpen && flush_queue && !msg_to_send_.empty()) {
      do_send();
      return;
    }
    DropQueued();
    do_close();
  }

  // Drops every queued message except one that is being written: its write
  // still reads from it.
  void DropQueued() {
    while (msg_to_send_.size() > (writing_ ? 1u : 0u)) msg_to_send_.pop_back();
  }

  void do_close() {
    switch (state_) {
      case State::kIdle:
        // Connect was not called, or its first step has not run yet; that
        // step sees the request and ends the attempt.
        return;
      case State::kConnecting: {
        // Abort the pending step; its completion reports the end.
        DropConnection();
        return;
      }
      case State::kOpen:
        if (!web_socket_.is_open()) {
          // The connection failed while the close was pending.
          FinishClosed();
          return;
        }
        Logger::getInstance()->logInfo("WebSocket::do_close", "Closing web socket...");
        state_ = State::kClosing;
        web_socket_.async_close(websocket::close_code::normal,
                                beast::bind_front_handler(&Session::OnClose, shared_from_this()));
        return;
      case State::kClosing:
      case State::kEnded:
        return;
    }
  }

  void OnClose(beast::error_code ec) {
    Logger::getInstance()->logInfo("WebSocket::OnClose", "Web socket closed");
    FinishClosed();
  }

  enum class State { kIdle, kConnecting, kOpen, kClosing, kEnded };

  net::io_context& ioc_;  // one connection per context
  const WebSocketTimeouts timeouts_;
  net::strand<net::io_context::executor_type> strand_;
  ssl::context ssl_context_;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> web_socket_;
  net::steady_timer write_timer_;  // the write in progress
  net::steady_timer close_timer_;  // the close requested
  WebAddressData addr_data_;  // written before the first handler runs
  beast::flat_buffer buffer_;

  // Strand only.
  State state_ = State::kIdle;
  std::deque<std::string> msg_to_send_;  // front = the message being written
  bool writing_ = false;
  bool close_requested_ = false;
  bool flush_before_close_ = false;

  std::atomic<bool> force_close_{false};  // a close was requested (any thread)
  std::atomic<bool> ended_{false};        // the end has been reported

  std::recursive_mutex ws_critical_section_;             // held during callbacks
  IWebSocketObserver* web_socket_client_ = nullptr;  // guarded by ws_critical_section_
};

namespace {

// Runs the I/O context until no operation is left. An exception that escapes
// a completion handler (an observer callback, a handler of this file) ends the
// thread; the observer learns of it through OnConnectionLost.
void RunIoc(net::io_context& ioc, const std::function<void(const std::string&)>& on_failure) {
  try {
    ioc.run();
  } catch (const std::exception& e) {
    const std::string reason = std::string("Web socket error: ") + e.what();
    Logger::getInstance()->logError("WebSocket::RunIoc", reason);
    try {
      on_failure(reason);
    } catch (const std::exception& again) {
      Logger::getInstance()->logError("WebSocket::RunIoc",
                                      std::string("Web socket error: ") + again.what());
    }
  }
}

// I/O threads whose WebSocket was destroyed on the thread itself: a thread
// cannot join itself, so it is kept here until it has ended. Each one, when
// its run is over, has the ended ones joined on the loop thread; the rest are
// stopped and joined when the process exits, before OpenSSL cleans up its own
// state (the handler is registered after OpenSSL's, so it runs first): a
// thread that used TLS must not end after that, or its OpenSSL thread state
// is never freed.
class OrphanedIoThreads {
 public:
  static OrphanedIoThreads& Get() {
    static auto* threads = new OrphanedIoThreads();  // never destroyed: used at exit
    return *threads;
  }

  void Adopt(std::shared_ptr<WebSocket::IoRuntime> io, std::thread thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!exit_handler_registered_) {
      exit_handler_registered_ = true;
      std::atexit([] { Get().StopAll(); });
    }
    threads_.push_back({std::move(io), std::move(thread)});
  }

  // Joins the threads whose run is over.
  void JoinEnded() {
    std::vector<std::thread> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = threads_.begin(); it != threads_.end();) {
        bool done = false;
        {
          std::lock_guard<std::mutex> done_lock(it->io->done_mutex);
          done = it->io->done;
        }
        if (done) {
          ended.push_back(std::move(it->thread));
          it = threads_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& thread : ended) thread.join();
  }

 private:
  struct Orphan {
    std::shared_ptr<WebSocket::IoRuntime> io;
    std::thread thread;
  };

  void StopAll() {
    std::vector<Orphan> all;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      all.swap(threads_);
    }
    for (auto& orphan : all) {
      orphan.io->ioc.stop();
      if (orphan.thread.get_id() != std::this_thread::get_id()) orphan.thread.join();
    }
  }

  std::mutex mutex_;
  std::vector<Orphan> threads_;  // guarded by mutex_
  bool exit_handler_registered_ = false;  // guarded by mutex_
};

}  // namespace

WebSocket::WebSocket() : WebSocket(WebSocketTimeouts{}) {}

WebSocket::WebSocket(const WebSocketTimeouts& timeouts)
    : close_grace_(timeouts.close_grace),
      io_(std::make_shared<IoRuntime>()),
      session_(std::make_shared<Session>(io_->ioc, timeouts)) {}

WebSocket::~WebSocket() {
  session_->SetObserver(nullptr);
  RequestClose(false);
  if (ws_worker_thread_.joinable()) {
    if (ws_worker_thread_.get_id() == std::this_thread::get_id()) {
      // Released from inside one of its own callbacks: the thread owns the
      // session and the I/O context and ends when the close is done (bounded
      // by the close limit); it is joined once it has ended.
      OrphanedIoThreads::Get().Adopt(io_, std::move(ws_worker_thread_));
    } else {
      std::unique_lock<std::mutex> lock(io_->done_mutex);
      if (!io_->done_changed.wait_for(lock, close_grace_, [this] { return io_->done; })) {
        io_->ioc.stop();
      }
      lock.unlock();
      ws_worker_thread_.join();
    }
  }
}

void WebSocket::Connect(const std::string& url, IWebSocketObserver* observer) {
  if (ws_worker_thread_.joinable()) {
    Logger::getInstance()->logError("WebSocket::Connect",
                                    "This web socket is already connected or connecting");
    return;
  }
  session_->SetObserver(observer);
  session_->Start(url);
  ws_worker_thread_ = std::thread([io = io_, session = session_]() mutable {
    RunIoc(io->ioc, [&session](const std::string& reason) {
      session->ReportThreadFailure(reason);
    });
    session.reset();
    {
      std::lock_guard<std::mutex> lock(io->done_mutex);
      io->done = true;
    }
    io->done_changed.notify_all();
    // Whether or not this thread was orphaned, the loop thread joins those
    // that have ended (a moment later this one is among them).
    MainLoop::Post([] { OrphanedIoThreads::Get().JoinEnded(); });
  });
}

bool WebSocket::Send(const std::string& message) { return session_->Queue(message); }

void WebSocket::Disconnect() { RequestClose(false); }

void WebSocket::CloseAfterQueued() { RequestClose(true); }

void WebSocket::RequestClose(bool flush_queue) { session_->RequestClose(flush_queue); }

void WebSocket::Abort(const std::string& reason) { session_->Abort(reason); }

void WebSocket::SetObserver(IWebSocketObserver* observer) { session_->SetObserver(observer); }

}  // namespace orvane_sdk
