#pragma once
// The banner page's bridge to the installer, as pure functions: the page calls
// window.external.CVClientFunction(text) with a JSON request and gets a JSON answer back in
// the same call; the installer calls the page's CVAppInvoke(text). The request is read with
// plain substring searches, as the pages in the field send it: keys without blanks, no
// unescaping. The answers' texts (with "sesssion_id" spelled so) are what those pages parse.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace qevwnd {

inline constexpr std::wstring_view kBridgeUnsupported =
    L"{\"status\":404,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"CV_APP_OPEN_BROWSER\",\"result\":\"unsupported method\"}";
inline constexpr std::wstring_view kBridgeOpened =
    L"{\"status\":200,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"CV_APP_OPEN_BROWSER\",\"result\":\"ok\"}";
inline constexpr std::wstring_view kBridgeOpenFailed =
    L"{\"status\":500,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"CV_APP_OPEN_BROWSER\",\"result\":\"open url err\"}";

// What the installer hands the banner page once it shows.
inline constexpr std::wstring_view kBannerShowText =
    L"{\"action\":\"CV_APP_SHOW_CONTENT\",\"mode\":\"app_no_resp\",\"session_id\":\"1234567\",\"version\":\"1.0\",\"params\":{}}";

struct BridgeRequest {
  bool openBrowser = false;  // action CV_APP_OPEN_BROWSER in mode h5_to_app
  std::wstring url;          // as sent, up to the next quotation mark; empty when absent
};
BridgeRequest ParseBridgeRequest(std::wstring_view text);

// Only web addresses leave the installer: "http://" or "https://" (any case) with a host,
// and no control character. A remote page must not start local programs through the
// desktop's opener (file:, javascript:, custom schemes).
bool IsOpenableAddress(std::wstring_view url);

// The address with "_t=<seconds>" appended, after "&" when it already holds a query, else "?".
std::wstring WithTimeParameter(std::wstring_view url, int64_t now);

// The answer to one page call. open is asked only for an openable address and says whether
// the desktop took it.
std::wstring AnswerPageCall(std::wstring_view text, int64_t now, const std::function<bool(const std::wstring&)>& open);

// How many addresses the pages may have opened in any minute; a page that asks more often is
// refused, so it cannot flood the desktop with browser windows.
inline constexpr size_t kBridgeOpensPerMinute = 3;

class OpenLimiter {
 public:
  // Whether one more opening at nowSeconds stays within the limit; counts it when it does.
  bool Allow(int64_t nowSeconds);

 private:
  std::deque<int64_t> m_recent;
};

// Script calling the page's fn with text as its one string argument.
std::wstring PageFunctionCall(std::wstring_view fn, std::wstring_view text);

}  // namespace qevwnd
