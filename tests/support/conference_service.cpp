/*
 * Runs the Node conference service as a child through posix_spawnp, reads the single JSON line it
 * prints when ready from a pipe on its standard output, and keeps the port, CA file and control
 * token given there. The constructor makes a temporary state directory, writes config.json into it
 * when a configuration is given, and spawns on port 0. Restart kills the process and spawns again
 * on the saved port, now also passing the control token from the first start. Stop and Restart
 * both go through Reap; only Stop removes the state directory.
 */
#include "support/conference_service.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane_test {

namespace {

using Clock = std::chrono::steady_clock;

// Generating the TLS material on first start runs the openssl tool a few times.
constexpr std::chrono::seconds kStartLimit{60};
constexpr std::chrono::seconds kStopLimit{10};

// Reads one line from `fd` within the deadline; "" on time-out or end of file.
std::string ReadLine(int fd, Clock::time_point deadline) {
  std::string line;
  while (Clock::now() < deadline) {
    pollfd waiting{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Under 1 ms left truncates to 0, which would make poll return at once; the floor of 1 keeps
    // each round a short wait until the deadline passes.
    if (poll(&waiting, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) return "";
    if (c == '\n') return line;
    line.push_back(c);
  }
  return "";
}

}  // namespace

ConferenceService::ConferenceService() : ConferenceService(Options()) {}

ConferenceService::ConferenceService(const Options& options) : options_(options) {
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's path.
  char pattern[] = "/tmp/orvane-service-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a state directory");
  state_dir_ = pattern;
  if (!options_.config_json.empty()) {
    // Written before Spawn because the --config argument points at this file.
    std::ofstream(state_dir_ + "/config.json") << options_.config_json;
  }
  Spawn(0);
}

void ConferenceService::Spawn(unsigned short port) {
  const std::string main_js =
      std::string(ORVANE_SOURCE_DIR) + "/tools/conference-service/src/main.js";
  std::vector<std::string> args = {"node",        main_js,    "--port",
                                   std::to_string(port), "--state-dir", state_dir_,
                                   "--log-level", options_.log_level};
  if (!options_.config_json.empty()) {
    args.push_back("--config");
    args.push_back(state_dir_ + "/config.json");
  }
  if (!options_.cert_host.empty()) {
    args.push_back("--cert-host");
    args.push_back(options_.cert_host);
  }
  // Empty on the first start; after Restart it passes the token received earlier, so the control
  // channel keeps the same token across the restart.
  if (!control_token_.empty()) {
    args.push_back("--control-token");
    args.push_back(control_token_);
  }
  std::vector<char*> argv;
  // data() gives a non-const char* here as the vector's strings are not const; they outlive the
  // spawn call.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child the write end becomes standard output and both original pipe descriptors are
  // closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so a read reports end of file once the child exits.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    pid_ = -1;
    // Stop removes the state directory before throwing, since a constructor that throws never runs
    // the destructor.
    Stop();
    throw std::runtime_error("cannot start node");
  }

  // Kept open until the service ends: a closed pipe would kill it on any later write.
  stdout_fd_ = out[0];
  const std::string line = ReadLine(stdout_fd_, Clock::now() + kStartLimit);
  rapidjson::Document ready;
  ready.Parse(line.c_str());
  // An empty line, as ReadLine gives on time-out or end of file, fails here as a parse error.
  if (ready.HasParseError() || !ready.IsObject() || !ready.HasMember("port") ||
      !ready["port"].IsInt() || !ready.HasMember("ca") || !ready["ca"].IsString() ||
      !ready.HasMember("controlToken") || !ready["controlToken"].IsString()) {
    Stop();
    throw std::runtime_error("the conference service did not start: \"" + line + "\"");
  }
  port_ = static_cast<unsigned short>(ready["port"].GetInt());
  host_ = "127.0.0.1:" + std::to_string(port_);
  ca_file_ = ready["ca"].GetString();
  control_token_ = ready["controlToken"].GetString();
}

void ConferenceService::Restart(std::chrono::milliseconds down) {
  // SIGKILL ends it without a chance to close connections; the sleep keeps the service down for
  // `down` before it returns on the same port.
  Reap(SIGKILL);
  std::this_thread::sleep_for(down);
  Spawn(port_);
}

ConferenceService::~ConferenceService() { Stop(); }

void ConferenceService::Trust() const {
  // The environment is process-wide, so every later TLS client in the test process that uses the
  // default verify paths trusts this CA.
  setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
  unsetenv("SSL_CERT_DIR");
}

// Sends the signal, then polls every 20 ms for up to kStopLimit (10 s); a child still there then
// is killed with SIGKILL and reaped with a blocking wait.
void ConferenceService::Reap(int signal_number) {
  if (pid_ > 0) {
    kill(pid_, signal_number);
    const auto deadline = Clock::now() + kStopLimit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
}

void ConferenceService::Stop() {
  Reap(SIGTERM);
  if (!state_dir_.empty()) {
    std::error_code ignored;
    // The error_code overload does not throw, so a half-removed directory cannot abort the
    // destructor.
    std::filesystem::remove_all(state_dir_, ignored);
    state_dir_.clear();
  }
}

}  // namespace orvane_test
