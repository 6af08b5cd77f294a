#include "Certificate.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace makersim {
namespace {

constexpr long kDay = 24 * 60 * 60;

std::string OpenSslError(const char* what) {
  char buf[256] = {};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

bool IsIpv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

}  // namespace

bool MakeSelfSigned(const std::string& commonName, bool expired, TlsIdentity& out, std::string& error) {
  out = TlsIdentity{};
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  if (!key) {
    error = OpenSslError("cannot make a TLS key");
    return false;
  }
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) {
    error = OpenSslError("cannot make a certificate");
    return false;
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto* cn = reinterpret_cast<const unsigned char*>(commonName.c_str());
  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), expired ? -2 * kDay : -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -kDay : kDay) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, cn, -1, -1, 0) == 1 &&
            X509_set_issuer_name(cert.get(), name) == 1;
  if (ok && IsIpv4(commonName)) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    const std::string san = "IP:" + commonName;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
    ok = ext != nullptr && X509_add_ext(cert.get(), ext, -1) == 1;
    X509_EXTENSION_free(ext);
  }
  if (!ok || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    error = OpenSslError("cannot make a self-signed certificate");
    return false;
  }
  out.cert = std::move(cert);
  out.key = std::move(key);
  return true;
}

}  // namespace makersim
