#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace picvault::testing {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// A certificate and its key, for a server to present.
struct TlsIdentity {
  CertPtr cert;
  KeyPtr key;
};

// A certificate authority made when a test runs: its key lives in memory only, and only its
// certificate is written out, for the client to trust.
class TestCa {
 public:
  TestCa();
  // A server certificate for these DNS names and IP addresses, signed by this CA.
  TlsIdentity Issue(const std::vector<std::string>& dns_names,
                    const std::vector<std::string>& ip_addresses) const;
  // The CA's certificate in PEM, written to `path`.
  void WriteCertificate(const std::filesystem::path& path) const;

 private:
  TlsIdentity ca_;
};

}  // namespace picvault::testing
