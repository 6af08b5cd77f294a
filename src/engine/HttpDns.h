#pragma once
// The pieces of a signed HTTP-DNS query that need no network: the account's credentials, the
// request path with its signature, the reading of the answer, and dotted IPv4 text, which the
// host resolver shares. The transfer itself is HostResolver::QueryHttpDns.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ns_KDL {

struct HttpDnsCredentials {
  std::string userId;
  std::string secret;
  std::string accessKey;
};

// Stored credentials carry fillerLength characters at this offset of their base64 text, so
// that the text in the binary does not decode as it stands.
constexpr size_t kHttpDnsFillerAt = 4;

// Removes the filler from stored and base64-decodes the rest. False (value empty) when stored
// is too short to hold the filler or the rest is not base64 of a non-empty value.
bool RestoreHiddenText(std::string_view stored, size_t fillerLength, std::string& value);

// The built-in account. False when one of the three stored texts does not restore (a damaged
// constant); the query is then not sent.
bool RestoreHttpDnsCredentials(HttpDnsCredentials& credentials);

// Host names the query may carry unescaped: letters, digits, '-', '.' and '_', at most 253
// characters. Anything else is not asked about.
bool IsQueryableHostName(std::string_view host);

// Sha256Hex of userId + secret + ts + host + accessKey.
std::string HttpDnsKey(const HttpDnsCredentials& credentials, const std::string& ts, const std::string& host);

// "/resolve?type=1&short=1&uid=..&ak=..&name=..&ts=..&key=..", signed with HttpDnsKey.
std::string HttpDnsPath(const HttpDnsCredentials& credentials, const std::string& ts, const std::string& host);

// The addresses of an answer such as ["1.2.3.4", "5.6.7.8"], in answer order. Blanks and line
// ends around the list and around each quoted piece are allowed; a piece that is not a quoted
// dotted IPv4 address is skipped, and an answer that is not in brackets gives none.
std::vector<std::string> ParseHttpDnsAnswer(std::string_view answer);

// Strict dotted-quad IPv4 ("10.0.0.1"): four decimal parts of 0..255 without leading zeros.
// networkOrder holds the address bytes in memory order, as in_addr does.
bool ParseIpv4Text(std::string_view text, uint32_t& networkOrder);
std::string FormatIpv4Text(uint32_t networkOrder);

}  // namespace ns_KDL
