#pragma once
// Key and certificate of a TLS listener, made in memory when the simulator starts: nothing
// secret lives in the tree, and every run has its own. The certificate signs itself, so a
// client only accepts it with verification off, which is how the installer talks to its
// HTTPS hosts.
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

// A P-256 key and a self-signed certificate for commonName (also its IP address entry when
// it is one). expired: valid from two days ago until yesterday; otherwise from an hour ago
// for one day. False with error when OpenSSL fails.
bool MakeSelfSigned(const std::string& commonName, bool expired, TlsIdentity& out, std::string& error);

}  // namespace makersim
