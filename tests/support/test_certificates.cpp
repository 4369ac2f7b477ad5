/*
 * Uses OpenSSL to generate, on first use, an EC P-256 test CA and three leaf certificates, and
 * writes them as PEM files into a fresh temporary directory. Their paths are exposed through a
 * process-wide singleton. Generate builds the CA first because the server and wrong-host leaves
 * are signed with its key; the self-signed leaf is issued by a separate root that is never written
 * out. The directory is registered for removal at process exit, and Trust points OpenSSL's default
 * verification at the CA file.
 */
#include "support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace orvane_test {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// EVP_EC_gen returns null on failure. The key is wrapped so that every exit path frees it,
// including a later throw in Generate.
KeyPtr NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("key generation failed");
  return KeyPtr(key, EVP_PKEY_free);
}

// The context names both the issuer and the subject, so values such as the "hash" subject key
// identifier come from the right certificates. A position of -1 appends the extension.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) throw std::runtime_error("bad extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

CertPtr NewCertificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                       bool is_ca, const char* subject_alt_names, long serial) {
  CertPtr cert(X509_new(), X509_free);
  // Version value 2 means X.509 v3, which the extensions added below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Validity starts one hour in the past, so a small clock difference does not make the
  // certificate not yet valid. It ends seven days from now: 7 * 24 * 3600 = 604800 seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer the certificate is self-signed: its issuer name is its own subject, and below
  // it is signed with its own key.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // A CA gets CA:TRUE and may sign certificates. A leaf gets CA:FALSE, serverAuth and its subject
  // alternative names, which host-name checks match against.
  if (is_ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, subject_alt_names);
  }
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // X509_sign returns 0 on failure. Otherwise the certificate is signed with SHA-256 using
  // issuer_key, or key when no issuer key is given.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    throw std::runtime_error("signing failed");
  }
  return cert;
}

// Writes the certificate, the key, or both into one file. The key is written without a cipher or
// passphrase, so it can be loaded with no prompt.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* file = fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  if (cert != nullptr) PEM_write_X509(file, cert);
  if (key != nullptr) PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(file);
}

// Remembered here because the atexit handler takes no arguments.
std::string g_directory;

void RemoveDirectory() {
  if (!g_directory.empty()) std::system(("rm -rf '" + g_directory + "'").c_str());
}

TestCertificates Generate() {
  // mkdtemp replaces the six X characters in place, so afterwards pattern holds the path of the
  // created directory.
  char pattern[] = "/tmp/orvane-certs-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  TestCertificates certs;
  certs.directory = pattern;
  g_directory = certs.directory;
  std::atexit(RemoveDirectory);

  const std::string& d = certs.directory;
  certs.ca_file = d + "/ca.pem";
  certs.server_cert_file = d + "/server.pem";
  certs.server_key_file = d + "/server.key";
  certs.wrong_host_cert_file = d + "/wrong-host.pem";
  certs.wrong_host_key_file = d + "/wrong-host.key";
  certs.self_signed_cert_file = d + "/self-signed.pem";
  certs.self_signed_key_file = d + "/self-signed.key";

  KeyPtr ca_key = NewKey();
  // Serials 1 to 5 keep every certificate generated here distinct.
  CertPtr ca = NewCertificate(ca_key.get(), "Orvane Test CA", nullptr, nullptr, true, nullptr, 1);
  WritePem(certs.ca_file, ca.get(), nullptr);

  const char* kLoopbackNames = "IP:127.0.0.1,IP:::1,DNS:localhost";
  KeyPtr server_key = NewKey();
  CertPtr server = NewCertificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false,
                                  kLoopbackNames, 2);
  WritePem(certs.server_cert_file, server.get(), nullptr);
  WritePem(certs.server_key_file, nullptr, server_key.get());

  KeyPtr wrong_key = NewKey();
  CertPtr wrong = NewCertificate(wrong_key.get(), "other.example", ca.get(), ca_key.get(), false,
                                 "DNS:other.example", 3);
  WritePem(certs.wrong_host_cert_file, wrong.get(), nullptr);
  WritePem(certs.wrong_host_key_file, nullptr, wrong_key.get());

  KeyPtr self_key = NewKey();
  // self_ca is made from the same key as the leaf and only serves as its issuer. The resulting
  // self-signed.pem therefore holds a leaf that the trusted test CA never signed.
  CertPtr self_ca = NewCertificate(self_key.get(), "Self Signed", nullptr, nullptr, true, nullptr, 4);
  CertPtr self = NewCertificate(self_key.get(), "127.0.0.1", self_ca.get(), self_key.get(), false,
                                kLoopbackNames, 5);
  WritePem(certs.self_signed_cert_file, self.get(), nullptr);
  WritePem(certs.self_signed_key_file, nullptr, self_key.get());
  return certs;
}

}  // namespace

const TestCertificates& TestCertificates::Get() {
  // A function-local static: Generate runs on the first call only, and C++ makes that
  // initialization thread-safe. If it throws, the next call tries again.
  static const TestCertificates certs = Generate();
  return certs;
}

void TestCertificates::Trust() const {
  // The third argument 1 overwrites any existing value. Removing SSL_CERT_DIR keeps a certificate
  // directory from adding trust beyond the test CA.
  setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  unsetenv("SSL_CERT_DIR");
}

}  // namespace orvane_test
