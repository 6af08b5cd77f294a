#pragma once
// Keys and certificates of the TLS listeners, made in memory when the simulator starts:
// nothing secret lives in the tree, and every run has its own. One authority per run issues
// the "trusted" listeners' certificates; --ca-out writes it, so a test or the demo trusts
// exactly this run's listeners (the installer checks every peer). Self-signed certificates
// stand for an attacker's or a misconfigured host: no client that checks accepts them.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace makersim {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct TlsIdentity {
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

// The run's certificate authority: a P-256 key and a self-signed CA certificate valid for a
// day. False with error when OpenSSL fails.
bool MakeAuthority(TlsIdentity& out, std::string& error);

// A P-256 key and a certificate for commonName (also its IP address entry when it is one),
// issued by issuer, or signed by itself when issuer is null. expired: valid from two days
// ago until yesterday; otherwise from an hour ago for one day.
bool MakeCertificate(const std::string& commonName, bool expired, const TlsIdentity* issuer, TlsIdentity& out,
                     std::string& error);

// The certificate as PEM text; "" when OpenSSL fails.
std::string CertificatePem(X509* cert);

}  // namespace makersim
