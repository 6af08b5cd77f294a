/*
 * Makes short-lived TLS identities for maker-sim with OpenSSL: a self-signed authority, and server
 * certificates signed by an issuer or by themselves. Make builds each one from a fresh P-256 key,
 * a CN subject, a validity window that is already over when expired is set, the authority or
 * server extensions, and a SHA-256 signature by the issuer's key or its own. On failure it returns
 * false with OpenSSL's earliest queued error in error.
 */
#include "Certificate.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>

namespace makersim {
namespace {

constexpr long kDay = 24 * 60 * 60;

std::string OpenSslError(const char* what) {
  char buf[256] = {};
  // Takes only the earliest queued error; any later ones stay in OpenSSL's queue.
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

bool IsIpv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer and subject are given so extensions built from them can resolve; for a self-signed
  // certificate both are the certificate itself.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  const bool ok = ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores its own copy, so the extension is freed here whether or not adding it
  // worked.
  X509_EXTENSION_free(ext);
  return ok;
}

// Serial numbers differ within a run, so a client never sees two certificates of one issuer
// under the same number.
long NextSerial() {
  static std::atomic<long> serial{1};
  return serial.fetch_add(1);
}

bool Make(const std::string& commonName, bool expired, bool authority, const TlsIdentity* issuer, TlsIdentity& out,
          std::string& error) {
  // Reset first, so a failure leaves an empty identity rather than a half-made one.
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
  // Without an issuer the certificate is signed by its own key and names itself as issuer.
  X509* signerCert = issuer ? issuer->cert.get() : cert.get();
  EVP_PKEY* signerKey = issuer ? issuer->key.get() : key.get();
  // An expired certificate runs from two days ago to one day ago; any other from an hour ago to a
  // day ahead.
  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), NextSerial()) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), expired ? -2 * kDay : -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -kDay : kDay) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, cn, -1, -1, 0) == 1 &&
            X509_set_issuer_name(cert.get(), X509_get_subject_name(signerCert)) == 1;
  if (ok && authority) {
    ok = AddExtension(cert.get(), signerCert, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), signerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else if (ok) {
    ok = AddExtension(cert.get(), signerCert, NID_basic_constraints, "CA:FALSE") &&
         AddExtension(cert.get(), signerCert, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), signerCert, NID_subject_alt_name,
                      (IsIpv4(commonName) ? "IP:" : "DNS:") + commonName);
  }
  // Signing comes after every field and extension is set, because the signature covers them.
  if (!ok || X509_sign(cert.get(), signerKey, EVP_sha256()) <= 0) {
    error = OpenSslError("cannot make a certificate");
    return false;
  }
  out.cert = std::move(cert);
  out.key = std::move(key);
  return true;
}

}  // namespace

bool MakeAuthority(TlsIdentity& out, std::string& error) {
  return Make("maker-sim test authority", false, true, nullptr, out, error);
}

bool MakeCertificate(const std::string& commonName, bool expired, const TlsIdentity* issuer, TlsIdentity& out,
                     std::string& error) {
  return Make(commonName, expired, false, issuer, out, error);
}

// Gives an empty string on any failure; the data points into memory the BIO owns, so it is copied
// before the BIO is freed.
std::string CertificatePem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::string();
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

}  // namespace makersim
