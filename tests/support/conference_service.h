#ifndef ORVANE_TESTS_SUPPORT_CONFERENCE_SERVICE_H
#define ORVANE_TESTS_SUPPORT_CONFERENCE_SERVICE_H

// The local conference service (tools/conference-service, Node) as a child
// process on 127.0.0.1, port 0, with its own temporary state directory.
//
//   1. The constructor starts it and waits (bounded) for its "listening" line;
//      it throws std::runtime_error when the service does not come up.
//   2. Trust() points SSL_CERT_FILE at the service's CA.
//   3. Restart kills it (SIGKILL: a crash, nothing said to the clients), and
//      starts it again on the same port with the same state directory,
//      configuration and control token.
//   4. The destructor ends it with SIGTERM (SIGKILL if it lingers), reaps it
//      and removes the state directory.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace orvane_test {

class ConferenceService {
 public:
  struct Options {
    std::string config_json;  // the whole configuration; "" = the service's default file
    std::string cert_host;    // serve a certificate for this name instead of 127.0.0.1
    std::string log_level = "warn";
  };

  ConferenceService();
  explicit ConferenceService(const Options& options);
  ~ConferenceService();

  ConferenceService(const ConferenceService&) = delete;
  ConferenceService& operator=(const ConferenceService&) = delete;

  const std::string& Host() const { return host_; }  // "127.0.0.1:<port>"
  unsigned short Port() const { return port_; }
  const std::string& CaFile() const { return ca_file_; }
  const std::string& ControlToken() const { return control_token_; }

  // Sets SSL_CERT_FILE to the service's CA (and clears SSL_CERT_DIR).
  void Trust() const;

  // Kills the process, waits `down`, and starts it again as described above.
  // Throws std::runtime_error when it does not come up.
  void Restart(std::chrono::milliseconds down);

 private:
  // Starts node on `port` (0: any) and reads its "listening" line.
  void Spawn(unsigned short port);
  void Stop();
  void Reap(int signal_number);

  Options options_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string state_dir_;
  std::string host_;
  unsigned short port_ = 0;
  std::string ca_file_;
  std::string control_token_;
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_CONFERENCE_SERVICE_H
