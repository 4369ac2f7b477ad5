#ifndef ORVANE_SDK_TLS_CLIENT_H
#define ORVANE_SDK_TLS_CLIENT_H

// TLS client settings shared by every connection the library opens (HTTPS
// requests and secure WebSockets): TLS 1.2 or newer, the peer's certificate
// chain verified against the system trust store (OpenSSL's default paths, so
// SSL_CERT_FILE and SSL_CERT_DIR are honoured), the host name (or IP address)
// checked against the certificate, and SNI sent for host names.

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include <string>

namespace orvane_sdk {

// A verifying client context.
boost::asio::ssl::context MakeTlsClientContext();

// Sets SNI and the expected peer name on one connection before its handshake.
// `host` is a DNS name or an IP literal (no port). Returns false with a
// description in *error when the name cannot be used.
bool ConfigureTlsPeer(SSL* ssl, const std::string& host, std::string* error);

// Describes why the last handshake on `ssl` failed verification, or "" when
// the peer's certificate was not the problem.
std::string DescribeTlsVerifyFailure(SSL* ssl);

}  // namespace orvane_sdk

#endif  // ORVANE_SDK_TLS_CLIENT_H
