/*
 * Builds the verifying TLS client context and sets each connection's expected peer.
 * ConfigureTlsPeer must run on each SSL object before its handshake. DescribeTlsVerifyFailure
 * reads that handshake's verification result afterwards.
 */
#include "TlsClient.h"

#include <boost/asio/ip/address.hpp>
#include <openssl/x509v3.h>

namespace orvane_sdk {

boost::asio::ssl::context MakeTlsClientContext() {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  context.set_options(boost::asio::ssl::context::default_workarounds |
                      boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                      boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
  boost::system::error_code ignored;
  context.set_default_verify_paths(ignored);  // an empty store simply trusts nothing
  context.set_verify_mode(boost::asio::ssl::verify_peer);
  return context;
}

bool ConfigureTlsPeer(SSL* ssl, const std::string& host, std::string* error) {
  if (ssl == nullptr || host.empty()) {
    if (error != nullptr) *error = "No host name to verify the server against";
    return false;
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A wildcard must cover a whole label: "*.example.com" may match, "w*.example.com" never does.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);

  boost::system::error_code not_an_address;
  std::string bare = host;
  // A bracketed IPv6 literal such as "[::1]" is stripped to "::1" so that it parses as an address;
  // "[]" (size 2) is left as it is and is treated as a host name.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  boost::asio::ip::make_address(bare, not_an_address);
  if (!not_an_address) {
    // IP literals are checked against the certificate's IP entries; SNI
    // carries host names only.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str()) != 1) {
      if (error != nullptr) *error = "Invalid server address " + host;
      return false;
    }
    return true;
  }
  // A host name needs both SNI and the name check to be accepted; if either call fails, the
  // connection is refused before any handshake.
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 ||
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
    if (error != nullptr) *error = "Invalid server host name " + host;
    return false;
  }
  return true;
}

std::string DescribeTlsVerifyFailure(SSL* ssl) {
  if (ssl == nullptr) return "";
  const long result = SSL_get_verify_result(ssl);
  // An empty result means verification passed, so callers should look elsewhere for the handshake
  // error.
  if (result == X509_V_OK) return "";
  return std::string("Server certificate rejected: ") + X509_verify_cert_error_string(result);
}

}  // namespace orvane_sdk
