/*
 * Builds and reads a signed HTTP-DNS query without touching the network. The stored credential
 * texts are restored by cutting their filler out and base64-decoding the rest. HttpDnsPath
 * assembles the query and signs it with HttpDnsKey, a SHA-256 hex over the credentials, the
 * timestamp and the host; the host goes in unescaped, so it should first pass IsQueryableHostName.
 * ParseHttpDnsAnswer keeps only the quoted pieces that ParseIpv4Text accepts, and FormatIpv4Text
 * turns that byte form back into text.
 */
#include "engine/HttpDns.h"

#include <cstring>

#include "engine/Sha256.h"
#include "platform/Base64.h"

namespace ns_KDL {
namespace {

// The account's user id, signing secret and access key (6, 32 and 27 characters), each as
// base64 with filler at kHttpDnsFillerAt.
struct StoredText {
  const char* text;
  // Count of characters at kHttpDnsFillerAt that RestoreHiddenText cuts out before decoding.
  size_t fillerLength;
};
constexpr StoredText kUserId = {"MTkwQNDYz", 1};
constexpr StoredText kSecret = {"YjQffG7qQSUkPMx3EFPlHqO9QHKxGuUyQTG8LxFiOBysWVH=", 4};
constexpr StoredText kAccessKey = {"cWHsvEWmEjcXoZwpdKUm6PYfCVAZITnDNDEba", 1};

constexpr size_t kMaxHostName = 253;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool RestoreHiddenText(std::string_view stored, size_t fillerLength, std::string& value) {
  value.clear();
  // The text must reach past the filler. With the offset 4 and a fillerLength of 4, at least 8
  // characters are needed.
  if (stored.size() < kHttpDnsFillerAt + fillerLength) return false;
  // For stored "ABCDxyEFGH" with fillerLength 2, the text decoded is "ABCD" + "EFGH".
  std::string text(stored.substr(0, kHttpDnsFillerAt));
  text.append(stored.substr(kHttpDnsFillerAt + fillerLength));
  // An empty result counts as a failure too, so a restored credential is never empty. Clearing
  // drops any partial output.
  if (!plat::Base64Decode(text, value) || value.empty()) {
    value.clear();
    return false;
  }
  return true;
}

bool RestoreHttpDnsCredentials(HttpDnsCredentials& credentials) {
  // && stops at the first field that fails, and the reset below then clears all three, so the
  // caller never sees a half-filled set.
  const bool ok = RestoreHiddenText(kUserId.text, kUserId.fillerLength, credentials.userId) &&
                  RestoreHiddenText(kSecret.text, kSecret.fillerLength, credentials.secret) &&
                  RestoreHiddenText(kAccessKey.text, kAccessKey.fillerLength, credentials.accessKey);
  if (!ok) credentials = HttpDnsCredentials();
  return ok;
}

bool IsQueryableHostName(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostName) return false;
  for (const char c : host) {
    // Only ASCII is accepted: bytes above 127, as in UTF-8 names, and characters such as '&', '='
    // or '%' are refused. This keeps the name from breaking the query string.
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string HttpDnsKey(const HttpDnsCredentials& credentials, const std::string& ts, const std::string& host) {
  // The parts are joined with no separators, and changing their order changes every key.
  return Sha256Hex(credentials.userId + credentials.secret + ts + host + credentials.accessKey);
}

std::string HttpDnsPath(const HttpDnsCredentials& credentials, const std::string& ts, const std::string& host) {
  return "/resolve?type=1&short=1&uid=" + credentials.userId + "&ak=" + credentials.accessKey + "&name=" + host +
         "&ts=" + ts + "&key=" + HttpDnsKey(credentials, ts, host);
}

std::vector<std::string> ParseHttpDnsAnswer(std::string_view answer) {
  std::vector<std::string> addresses;
  answer = Trim(answer);
  // "[]" passes this check and yields an empty list.
  if (answer.size() < 2 || answer.front() != '[' || answer.back() != ']') return addresses;
  std::string_view list = answer.substr(1, answer.size() - 2);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view piece = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (piece.size() < 2 || piece.front() != '"' || piece.back() != '"') continue;
    piece = piece.substr(1, piece.size() - 2);
    // value is only scratch. The piece's own text is kept, and the strict parse means it is
    // already in canonical dotted form.
    uint32_t value = 0;
    if (ParseIpv4Text(piece, value)) addresses.emplace_back(piece);
  }
  return addresses;
}

bool ParseIpv4Text(std::string_view text, uint32_t& networkOrder) {
  unsigned char bytes[4] = {};
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const size_t begin = at;
    unsigned value = 0;
    // At most three digits are read, so value stays at or below 999. In "1234.0.0.0", the '4' is
    // left to fail the '.' check.
    while (at < text.size() && at - begin < 3 && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const size_t digits = at - begin;
    // "0" passes, but "01" and "256" fail.
    if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0')) return false;
    bytes[part] = static_cast<unsigned char>(value);
  }
  // Trailing text such as ".5" or "x" after the fourth part is refused.
  if (at != text.size()) return false;
  // The bytes stay in text order, so the first part is the first byte on any host.
  std::memcpy(&networkOrder, bytes, sizeof(bytes));
  return true;
}

std::string FormatIpv4Text(uint32_t networkOrder) {
  unsigned char bytes[4];
  std::memcpy(bytes, &networkOrder, sizeof(bytes));
  std::string text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) text.push_back('.');
    text += std::to_string(static_cast<unsigned>(bytes[part]));
  }
  return text;
}

}  // namespace ns_KDL
