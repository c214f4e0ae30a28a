#include "tests/test_tls.h"

#include "tests/test_support.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace picvault::testing {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "cannot make a key");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Check(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, "cannot add extension");
  X509_EXTENSION_free(extension);
}

CertPtr NewCertificate(EVP_PKEY* key, const std::string& common_name, long serial) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "cannot make a certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  Check(X509_set_pubkey(cert.get(), key) == 1, "cannot set the key");
  return cert;
}

}  // namespace

TestCa::TestCa() {
  ca_.key = NewKey();
  ca_.cert = NewCertificate(ca_.key.get(), "Picvault test CA", 1);
  X509_set_issuer_name(ca_.cert.get(), X509_get_subject_name(ca_.cert.get()));
  AddExtension(ca_.cert.get(), ca_.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca_.cert.get(), ca_.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca_.cert.get(), ca_.cert.get(), NID_subject_key_identifier, "hash");
  Check(X509_sign(ca_.cert.get(), ca_.key.get(), EVP_sha256()) > 0, "cannot sign the CA");
}

TlsIdentity TestCa::Issue(const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses) const {
  static long serial = 2;
  TlsIdentity identity;
  identity.key = NewKey();
  identity.cert = NewCertificate(identity.key.get(),
                                 dns_names.empty() ? ip_addresses.at(0) : dns_names[0], serial++);
  X509_set_issuer_name(identity.cert.get(), X509_get_subject_name(ca_.cert.get()));
  std::string names;
  for (const auto& dns : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  AddExtension(identity.cert.get(), ca_.cert.get(), NID_subject_alt_name, names);
  AddExtension(identity.cert.get(), ca_.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(identity.cert.get(), ca_.cert.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(identity.cert.get(), ca_.cert.get(), NID_authority_key_identifier, "keyid");
  Check(X509_sign(identity.cert.get(), ca_.key.get(), EVP_sha256()) > 0, "cannot sign");
  return identity;
}

void TestCa::WriteCertificate(const std::filesystem::path& path) const {
  const std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), &BIO_free);
  Check(pem && PEM_write_bio_X509(pem.get(), ca_.cert.get()) == 1, "cannot write the certificate");
  char* data = nullptr;
  const long size = BIO_get_mem_data(pem.get(), &data);
  WriteFile(path, std::string(data, static_cast<std::size_t>(size)));
}

}  // namespace picvault::testing
