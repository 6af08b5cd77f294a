#pragma once
// libcurl is opened at run time instead of being linked: every distribution builds it with its
// own symbol versions (Debian's CURL_OPENSSL_4 among them), and a program linked against one
// build does not even start where another is installed. CurlLibrary.cpp defines the curl_*
// functions this project calls as forwarders into the opened library, so callers keep
// libcurl's own interface and headers. Linking it statically instead would bring its own TLS
// stack and a dozen protocol libraries (nghttp2, ssh2, rtmp, psl, idn2, GSSAPI, LDAP, brotli,
// zstd) into every installer; the forwarders cost about 20 KB.
#include <string>

namespace ns_KDL {

// Opens libcurl.so.4 (else Debian's libcurl-gnutls.so.4) and resolves every function the
// project calls, once for the process. True with the opened file's name in detail; false with
// the reason (library or function missing) in detail, and every curl_* call then fails as
// libcurl does when it cannot initialise (CURLE_FAILED_INIT, no handle).
bool LoadCurlLibrary(std::string& detail);

}  // namespace ns_KDL
