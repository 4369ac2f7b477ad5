/*
 * Implements the helpers the signalling fixtures share: the hooked recorder, suite preparation,
 * launching a TLS peer and dumping a log.
 */
#include "support/signalling_test.h"

#include "support/log_capture.h"
#include "support/test_certificates.h"

namespace orvane_test {

void HookedRecorder::SetHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(hook_mutex_);
  hook_ = std::move(hook);
}

void HookedRecorder::Record(const std::string& event) {
  log.Record(event);
  // The hook is copied under the lock and run after the lock is released. A hook can therefore
  // call SetHook without deadlocking, and a concurrent SetHook cannot destroy the function while
  // it runs.
  std::function<void(const std::string&)> current;
  {
    std::lock_guard<std::mutex> lock(hook_mutex_);
    current = hook_;
  }
  if (current) current(event);
}

void PrepareSignallingSuite() {
  TestCertificates::Get().Trust();
  LogCapture::Start();
}

std::unique_ptr<NodeServer> StartTlsPeer(const std::string& script, std::vector<std::string> args) {
  const auto& certs = TestCertificates::Get();
  // The certificate arguments come first; for args {"a"} the peer gets --cert <server.pem> --key
  // <server.key> a.
  std::vector<std::string> all = {"--cert", certs.server_cert_file, "--key", certs.server_key_file};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<NodeServer>(script, all);
}

std::string Dump(const EventLog& log) {
  std::string text;
  for (const auto& event : log.Events()) text += event + "\n";
  return text;
}

}  // namespace orvane_test
