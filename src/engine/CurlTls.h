#pragma once
// What every transfer of ours asks of the peer. The installer runs as root and what it
// fetches decides what root runs, so no transfer skips the certificate or host-name check.
#include <curl/curl.h>

#include <string>
#include <string_view>

namespace ns_KDL {

// Checks the peer's certificate and host name against the system's certificates and, in a
// sandbox (QEV_SYSROOT), also against the PEM certificates of $QEV_SYSROOT/etc/qev/ca.pem
// (how tests and the demo trust the simulated services; that file is never read outside a
// sandbox). Only http and https are spoken, also after a redirect; after an "https://"
// address a redirect may only lead to https again, since a downgrade would lose what the
// check proved. Call before the transfer; url is the first address.
void SetSecureTransfer(CURL* curl, std::string_view url);

// Whether a transfer's result means the peer could not be verified (certificate, host name
// or TLS set-up), as opposed to an unreachable or silent host.
bool IsCertificateFailure(CURLcode code);

// One log line for a failed verification: the address (without its query) and curl's
// reason. reason may be empty.
void LogCertificateFailure(const char* who, std::string_view url, CURLcode code, const char* reason);

// The sandbox's extra certificates as PEM text, "" outside a sandbox or when the file is
// missing; with the system bundle when there is one. For tests.
std::string SandboxTrustBundle();

}  // namespace ns_KDL
