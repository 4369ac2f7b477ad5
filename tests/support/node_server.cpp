/*
 * Runs a Node.js test server script as a child with piped stdin and stdout, and exchanges JSON
 * lines with it. Commands are written to stdin, and a reader thread appends every stdout line to
 * lines_ under mutex_, waking waiters. The constructor waits for a "listening" event to learn the
 * port. NextEvent keeps a cursor per event name so each matching line is returned once, in order,
 * whereas WaitFor rescans from the first line. Kill must reap the child and close stdin before
 * joining the reader, which ends only at EOF.
 */
#include "support/node_server.h"
#include "support/test_timing.h"

#include <fcntl.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace orvane_test {

namespace {

std::string ServersDirectory() {
  // The environment variable overrides the compile-time ORVANE_SOURCE_DIR.
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  return std::string(source != nullptr ? source : ORVANE_SOURCE_DIR) + "/tests/servers";
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

const rapidjson::Value* Member(const rapidjson::Document& document, const char* key) {
  // Gives nullptr for a failed parse, a non-object document or a missing key.
  if (!document.IsObject()) return nullptr;
  auto member = document.FindMember(key);
  return member == document.MemberEnd() ? nullptr : &member->value;
}

}  // namespace

std::string JsonString(const std::string& json, const char* key) {
  rapidjson::Document document;
  document.Parse(json.c_str(), json.size());
  const rapidjson::Value* value = Member(document, key);
  return value != nullptr && value->IsString()
             ? std::string(value->GetString(), value->GetStringLength())
             : std::string();
}

// Returns the member as compact JSON: for {"a":{"b":1}} and key "a" it gives {"b":1}; a string
// member keeps its quotes. Gives "" when the member is absent.
std::string JsonMember(const std::string& json, const char* key) {
  rapidjson::Document document;
  document.Parse(json.c_str(), json.size());
  const rapidjson::Value* value = Member(document, key);
  if (value == nullptr) return "";
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value->Accept(writer);
  return buffer.GetString();
}

NodeServer::NodeServer(const std::string& script, const std::vector<std::string>& args) {
  // A server that died must not take the test with it on the next command.
  signal(SIGPIPE, SIG_IGN);
  const std::string directory = ServersDirectory();
  if (!Exists(directory + "/node_modules/socket.io") || !Exists(directory + "/node_modules/ws")) {
    throw std::runtime_error("The test servers' npm packages are missing in " + directory +
                             ": run scripts/prepare-tools.sh");
  }
  int to_child[2];
  int from_child[2];
  // O_CLOEXEC keeps every pipe end out of the child; the dup2 copies onto stdin and stdout do not
  // inherit that flag, so only those survive the exec.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);

  std::vector<std::string> argv_text = {"node", directory + "/" + script};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  // node is found through PATH and inherits this process's environment and stderr. The parent
  // closes the child's pipe ends, so the reader sees EOF once the child exits.
  const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  stdin_fd_ = to_child[1];
  stdout_fd_ = from_child[0];
  if (spawned != 0) {
    close(stdin_fd_);
    close(stdout_fd_);
    pid_ = -1;
    throw std::runtime_error(std::string("Cannot start node: ") + std::strerror(spawned));
  }
  reader_ = std::thread(&NodeServer::ReadLoop, this);

  auto listening = NextEvent("listening", std::chrono::seconds(20));
  if (!listening) {
    Kill();
    throw std::runtime_error("The test server " + script + " did not start");
  }
  rapidjson::Document document;
  document.Parse(listening->c_str());
  // The "listening" line must carry an integer "port".
  port_ = document["port"].GetInt();
}

NodeServer::~NodeServer() { Kill(); }

// Idempotent: each resource is reset to -1 once released. stdout is closed only after the reader
// has joined, so it never reads from a closed descriptor.
void NodeServer::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (reader_.joinable()) reader_.join();  // ends at EOF once the server is gone
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
}

// A trailing fragment with no newline is dropped at EOF. closed_ is set on EOF or a read error so
// waiters stop waiting.
void NodeServer::ReadLoop() {
  std::string pending;
  char buffer[4096];
  while (true) {
    const ssize_t count = read(stdout_fd_, buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(buffer, static_cast<size_t>(count));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::move(line));
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::string NodeServer::Url(const std::string& path) const {
  return "wss://127.0.0.1:" + std::to_string(port_) + path;
}

void NodeServer::Command(const std::string& json) {
  const std::string line = json + "\n";
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t count = write(stdin_fd_, line.data() + written, line.size() - written);
    if (count < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored, writing to a dead server fails with EPIPE and ends up here.
    if (count <= 0) throw std::runtime_error("The test server is gone");
    written += static_cast<size_t>(count);
  }
}

std::optional<std::string> NodeServer::NextEvent(const std::string& name,
                                                 std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + orvane_test::ScaledTimeout(timeout);
  // The cursor persists across calls: with lines listening, recv, recv, two calls for "recv"
  // return both lines and a third waits. Lines of other events are passed over by this cursor but
  // remain for their own names.
  size_t& cursor = cursors_[name];
  while (true) {
    for (; cursor < lines_.size(); ++cursor) {
      if (JsonString(lines_[cursor], "event") == name) return lines_[cursor++];
    }
    // After a timeout or EOF the lines are scanned once more, so a match that arrived during the
    // last wait is still returned.
    if (closed_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; cursor < lines_.size(); ++cursor) {
        if (JsonString(lines_[cursor], "event") == name) return lines_[cursor++];
      }
      return std::nullopt;
    }
  }
}

std::optional<std::string> NodeServer::NextReceived(std::chrono::milliseconds timeout,
                                                    bool skip_pings) {
  const auto deadline = std::chrono::steady_clock::now() + orvane_test::ScaledTimeout(timeout);
  while (true) {
    // The deadline is fixed before the loop, so skipping texts equal to "2" never extends the
    // total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = NextEvent("recv", std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    std::string text = JsonString(*line, "text");
    if (skip_pings && text == "2") continue;
    return text;
  }
}

bool NodeServer::WaitFor(const std::function<bool(const std::string& line)>& predicate,
                         std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t checked = 0;
  // checked is local, so every call scans from the first line. The result is true only when a line
  // matched: after EOF with no match, checked equals lines_.size() and the call gives false.
  return changed_.wait_for(lock, orvane_test::ScaledTimeout(timeout), [&] {
    for (; checked < lines_.size(); ++checked) {
      if (predicate(lines_[checked])) return true;
    }
    return closed_;
  }) && checked < lines_.size();
}

std::vector<std::string> NodeServer::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

}  // namespace orvane_test
