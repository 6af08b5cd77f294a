/*
 * Answers the banner page's bridge calls and builds script calls back into the page.
 * ParseBridgeRequest finds the action, mode and address by plain substring search,
 * IsOpenableAddress admits only http or https with a host, WithTimeParameter appends "_t", and
 * AnswerPageCall chains the three to pick one of the three fixed answers. OpenLimiter keeps the
 * times of recent openings in a sliding 60-second window. AnswerPageCall does not consult it.
 * PageFunctionCall quotes a text as a JavaScript string argument.
 */
#include "ui/PageBridge.h"

#include <cwchar>

namespace qevwnd {
namespace {

bool StartsWithNoCase(std::wstring_view s, std::wstring_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    wchar_t c = s[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

BridgeRequest ParseBridgeRequest(std::wstring_view text) {
  BridgeRequest r;
  // Both pairs may appear anywhere and in any order, but only exactly as written: a blank after a
  // colon makes the request unsupported.
  r.openBrowser = text.find(L"\"action\":\"CV_APP_OPEN_BROWSER\"") != std::wstring_view::npos &&
                  text.find(L"\"mode\":\"h5_to_app\"") != std::wstring_view::npos;
  constexpr std::wstring_view kUrlKey = L"\"url\":\"";
  const size_t key = text.find(kUrlKey);
  if (key == std::wstring_view::npos) return r;
  const size_t start = key + kUrlKey.size();
  const size_t end = text.find(L'"', start);
  if (end != std::wstring_view::npos) r.url = text.substr(start, end - start);
  return r;
}

bool IsOpenableAddress(std::wstring_view url) {
  for (wchar_t c : url) {
    // Rejects C0 controls (tab, CR, LF included), DEL and the C1 range 0x80..0x9F anywhere in the
    // address.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
  }
  size_t rest = 0;
  if (StartsWithNoCase(url, L"http://")) rest = 7;
  else if (StartsWithNoCase(url, L"https://")) rest = 8;
  else return false;
  // A host must follow.
  return rest < url.size() && url[rest] != L'/' && url[rest] != L'?' && url[rest] != L'#';
}

std::wstring WithTimeParameter(std::wstring_view url, int64_t now) {
  std::wstring out(url);
  out += url.find(L'?') == std::wstring_view::npos ? L'?' : L'&';
  out += L"_t=" + std::to_wstring(now);
  return out;
}

std::wstring AnswerPageCall(std::wstring_view text, int64_t now, const std::function<bool(const std::wstring&)>& open) {
  const BridgeRequest request = ParseBridgeRequest(text);
  if (!request.openBrowser) return std::wstring(kBridgeUnsupported);
  // A refused address gets the same 500 answer as a desktop that did not take it, and open is
  // never called.
  if (!IsOpenableAddress(request.url)) return std::wstring(kBridgeOpenFailed);
  return std::wstring(open(WithTimeParameter(request.url, now)) ? kBridgeOpened : kBridgeOpenFailed);
}

bool OpenLimiter::Allow(int64_t nowSeconds) {
  // Entries are in push order, so only the front is checked. Times 60 s or more old leave, and so
  // do times later than now, which happens when the clock has gone back. Example: openings at 0,
  // 10, 20 refuse a fourth at 59 and allow it at 60.
  while (!m_recent.empty() && (m_recent.front() + 60 <= nowSeconds || m_recent.front() > nowSeconds)) {
    m_recent.pop_front();
  }
  // A refused call is not recorded, so asking again does not extend the wait.
  if (m_recent.size() >= kBridgeOpensPerMinute) return false;
  m_recent.push_back(nowSeconds);
  return true;
}

std::wstring PageFunctionCall(std::wstring_view fn, std::wstring_view text) {
  std::wstring out(fn);
  out += L"(\"";
  for (wchar_t c : text) {
    switch (c) {
      case L'"': out += L"\\\""; break;
      case L'\\': out += L"\\\\"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      // U+2028 and U+2029 end a line inside a JavaScript string literal, so they are escaped like
      // \n.
      case 0x2028: out += L"\\u2028"; break;
      case 0x2029: out += L"\\u2029"; break;
      default:
        if (c < 0x20) {
          wchar_t buf[8];
          swprintf(buf, 8, L"\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += L"\")";
  return out;
}

}  // namespace qevwnd
