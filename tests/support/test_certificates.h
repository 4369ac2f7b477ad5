#ifndef ORVANE_TESTS_SUPPORT_TEST_CERTIFICATES_H
#define ORVANE_TESTS_SUPPORT_TEST_CERTIFICATES_H

// A throw-away certificate authority for TLS tests, generated once per test
// process into a temporary directory (removed at exit):
//   - ca.pem: the test CA; Trust() points SSL_CERT_FILE at it, so the
//     library's default verification trusts it and nothing else;
//   - server.pem / server.key: a server certificate for 127.0.0.1, ::1 and
//     localhost, signed by the CA (server.pem holds the leaf);
//   - wrong-host.pem / wrong-host.key: signed by the CA, but only for
//     "other.example" (host-name checks must refuse it on 127.0.0.1);
//   - self-signed.pem / self-signed.key: for 127.0.0.1, not signed by the CA.

#include <string>

namespace orvane_test {

struct TestCertificates {
  std::string directory;
  std::string ca_file;
  std::string server_cert_file;
  std::string server_key_file;
  std::string wrong_host_cert_file;
  std::string wrong_host_key_file;
  std::string self_signed_cert_file;
  std::string self_signed_key_file;

  static const TestCertificates& Get();
  // Sets SSL_CERT_FILE to the test CA (and clears SSL_CERT_DIR) for this process.
  void Trust() const;
};

}  // namespace orvane_test

#endif  // ORVANE_TESTS_SUPPORT_TEST_CERTIFICATES_H
