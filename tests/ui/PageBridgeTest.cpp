// The page bridge's answers as a table of request texts, and the script that calls the page.
#include "ui/PageBridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/TextConv.h"
#include "ui/toolkit/WebBrowser.h"
#include "ui/toolkit/WebOrigin.h"
#include "ui/toolkit/gtk/WebViewPolicy.h"

namespace {

// The answers as the banner pages parse them, written out here on their own.
const std::wstring k404 =
    L"{\"status\":404,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"CV_APP_OPEN_BROWSER\",\"result\":\"unsupported method\"}";
// The success answer carries the same fixed session and action as the other two; the request's own
// session_id "9" is never echoed back, so each answer is a constant.
const std::wstring k200 =
    L"{\"status\":200,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"CV_APP_OPEN_BROWSER\",\"result\":\"ok\"}";
// The failure answer, given when the request names no usable web address and also when the opener
// refuses an address it was handed.
const std::wstring k500 =
    L"{\"status\":500,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"CV_APP_OPEN_BROWSER\",\"result\":\"open url err\"}";

// Builds a well-formed open-browser request; the default mode is the one the bridge acts on, so
// passing any other mode exercises the 404 answer.
std::wstring Request(const std::wstring& url, const std::wstring& mode = L"h5_to_app") {
  return L"{\"action\":\"CV_APP_OPEN_BROWSER\",\"mode\":\"" + mode + L"\",\"session_id\":\"9\",\"params\":{\"url\":\"" +
         url + L"\"}}";
}

TEST(PageBridgeTest, AnswersEachRequestAndOpensOnlyWebAddresses) {
  // A fixed clock makes the appended _t parameter predictable: "?_t=1700000000" on a bare address,
  // "&_t=1700000000" when the address already has a query, as in the second case.
  constexpr int64_t kNow = 1700000000;
  struct Case {
    const char* what;
    std::wstring request;
    // What the opener callback returns; false turns a valid address into the 500 answer even
    // though the opener was still called with it.
    bool openerTakesIt;
    std::wstring answer;
    // The single URL the opener must receive, or nullopt when the bridge must not call the opener
    // at all.
    std::optional<std::wstring> opened;
  } cases[] = {
      {"http address", Request(L"http://a.test/offer"), true, k200, L"http://a.test/offer?_t=1700000000"},
      {"address with a query", Request(L"https://a.test/o?x=1&y=2"), true, k200, L"https://a.test/o?x=1&y=2&_t=1700000000"},
      {"scheme in capitals", Request(L"HTTPS://A.test"), true, k200, L"HTTPS://A.test?_t=1700000000"},
      {"the desktop refuses", Request(L"http://a.test/"), false, k500, L"http://a.test/?_t=1700000000"},
      {"no url key", L"{\"action\":\"CV_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\"}", true, k500, std::nullopt},
      {"url key without its end", L"{\"action\":\"CV_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\",\"url\":\"http://a.test", true,
       k500, std::nullopt},
      {"other mode", Request(L"http://a.test/", L"h5_to_web"), true, k404, std::nullopt},
      {"other action", L"{\"action\":\"CV_APP_CLOSE\",\"mode\":\"h5_to_app\",\"url\":\"http://a.test/\"}", true, k404,
       std::nullopt},
      {"blank after the colon", L"{\"action\": \"CV_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\",\"url\":\"http://a.test/\"}",
       true, k404, std::nullopt},
      {"empty text", L"", true, k404, std::nullopt},
      {"local file", Request(L"file:///etc/shadow"), true, k500, std::nullopt},
      {"script address", Request(L"javascript:alert(1)"), true, k500, std::nullopt},
      {"custom scheme", Request(L"cvapplaunch://run"), true, k500, std::nullopt},
      {"scheme without a host", Request(L"http:///etc/passwd"), true, k500, std::nullopt},
      {"escaped slashes, not unescaped", Request(L"https:\\/\\/a.test\\/"), true, k500, std::nullopt},
      {"line feed inside", Request(L"http://a.test/\nx"), true, k500, std::nullopt},
      {"DEL inside", Request(L"http://a.test/\x7f"), true, k500, std::nullopt},
      {"leading blank", Request(L" http://a.test/"), true, k500, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> opened;
    // The opener records every URL it is given and answers with the case's verdict, so the test
    // sees both the call and its effect on the answer.
    const std::wstring answer = qevwnd::AnswerPageCall(c.request, kNow, [&](const std::wstring& url) {
      opened.push_back(url);
      return c.openerTakesIt;
    });
    EXPECT_EQ(answer, c.answer) << c.what;
    if (c.opened) {
      EXPECT_EQ(opened, std::vector<std::wstring>{*c.opened}) << c.what;
    } else {
      // On failure, the unexpected URL is printed in UTF-8 so the gtest message shows what was
      // opened.
      EXPECT_TRUE(opened.empty()) << c.what << ": " << plat::WideToUtf8(opened.empty() ? L"" : opened[0]);
    }
  }
}

TEST(PageBridgeTest, RequestUrlIsTheTextUpToTheNextQuote) {
  // There is no JSON unescaping: the url runs to the next quote, so an escaped quote cuts it just
  // after the backslash.
  EXPECT_EQ(qevwnd::ParseBridgeRequest(L"{\"url\":\"a\\\"b\"}").url, L"a\\");
  EXPECT_EQ(qevwnd::ParseBridgeRequest(L"{\"url\":\"\",\"url\":\"x\"}").url, L"");  // the first key counts
  // A blank after the colon is not matched, so the url comes back empty; the opening test relies
  // on this for its 404 case.
  EXPECT_EQ(qevwnd::ParseBridgeRequest(L"{\"url\": \"x\"}").url, L"");
}

TEST(PageBridgeTest, PageFunctionCallCarriesTheTextExactly) {
  // The fixed banner text is passed as one double-quoted script argument, with each inner quote
  // escaped.
  EXPECT_EQ(qevwnd::PageFunctionCall(L"CVAppInvoke", qevwnd::kBannerShowText),
            LR"(CVAppInvoke("{\"action\":\"CV_APP_SHOW_CONTENT\",\"mode\":\"app_no_resp\",\"session_id\":\"1234567\",\"version\":\"1.0\",\"params\":{}}"))");
  struct Case {
    std::wstring text;
    std::wstring script;
  } cases[] = {
      {L"a\\b", LR"(f("a\\b"))"},
      {L"line\nnext\r", LR"(f("line\nnext\r"))"},
      {L"\x01", LR"(f("\u0001"))"},
      {L"\x2028\x2029", LR"(f("\u2028\u2029"))"},
      {L"\");alert(1);(\"", LR"(f("\");alert(1);(\""))"},
  };
  for (const Case& c : cases) EXPECT_EQ(qevwnd::PageFunctionCall(L"f", c.text), c.script);
}

// A page may call the bridge only from an origin its view was sent to: scheme, host and
// port alike, whatever the path.
TEST(PageBridgeTest, OnlyPagesOfTheOriginsNavigatedToMayCall) {
  ui::CWebBrowserUI view;
  // Each Navigate records the page's origin. The later cases show that scheme and host are
  // compared without regard to case, and that https's default port 443 counts as no port.
  view.Navigate(L"http://127.0.0.1:18082/banner.html");
  view.Navigate(L"HTTPS://Lic.Test/license.html#privacy");
  // Navigated to, yet about:blank is still refused below.
  view.Navigate(L"about:blank");
  // A data: address has no host, so only this exact page text is allowed later; other data: text
  // is refused.
  view.Navigate(L"data:text/html,<p>given</p>");
  struct Case {
    const wchar_t* page;
    bool allowed;
  };
  const Case cases[] = {
      {L"http://127.0.0.1:18082/banner.html", true},
      {L"http://127.0.0.1:18082/other/page?x=1", true},
      {L"https://lic.test:443/license.html", true},
      {L"https://LIC.test/privacy", true},
      {L"http://127.0.0.2:18082/banner.html", false},  // another host
      {L"http://127.0.0.1:18083/banner.html", false},  // another port
      {L"https://127.0.0.1:18082/banner.html", false}, // another scheme
      {L"http://lic.test/license.html", false},
      {L"http://evil.test@127.0.0.2:18082/", false},
      {L"about:blank", false},
      {L"data:text/html,<p>given</p>", true},   // the very page the view was given
      {L"data:text/html,<p>other</p>", false},
      {L"file:///etc/passwd", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view.BridgeAllowedFrom(c.page), c.allowed) << plat::WideToUtf8(c.page);
  }
  // WebOrigin keeps a bracketed IPv6 host and drops the scheme's default port; 0443 is read as 443
  // and dropped too. A non-numeric port or an empty host gives an empty origin, which matches
  // nothing.
  EXPECT_EQ(ui::WebOrigin(L"http://[::1]:80/x"), L"http://[::1]");
  EXPECT_EQ(ui::WebOrigin(L"https://a.test:0443/"), L"https://a.test");
  EXPECT_EQ(ui::WebOrigin(L"http://a.test:8x/"), L"");
  EXPECT_EQ(ui::WebOrigin(L"http:///x"), L"");
}

// Openings a page asks for: three in any minute, then refused until the oldest is a minute old.
TEST(PageBridgeTest, OpeningsAreLimitedPerMinute) {
  struct Step {
    int64_t at;
    bool allowed;
  };
  // Trace: 100, 101 and 101 fill the minute, so 102 and 159 are refused. At 160 the entry for 100
  // is a minute old and a slot frees. At 161 both 101 entries expire, leaving 160, 161 and 161, so
  // 162 is refused. Refused attempts are never recorded, or 159 would block 160.
  const Step steps[] = {{100, true}, {101, true}, {101, true}, {102, false}, {159, false},
                        {160, true}, {161, true}, {161, true}, {162, false}, {300, true}};
  qevwnd::OpenLimiter limiter;
  for (const Step& s : steps) EXPECT_EQ(limiter.Allow(s.at), s.allowed) << s.at;
}

// The file scheme is refused whatever its case, and so is the bridge's own qev-bridge scheme. A
// scheme that merely starts with "file", like filex, passes, and so does an empty URI.
TEST(WebViewPolicyTest, NoFrameGoesToLocalFilesOrTheBridge) {
  const struct {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8080/banner.html", true},
      {"https://a.test/", true},
      {"about:blank", true},
      {"data:text/html,<p>x</p>", true},
      {"file:///etc/shadow", false},
      {"FILE:///etc/shadow", false},
      {"file:relative", false},
      {"qev-bridge://call/?x", false},
      {"filex://a", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::WebNavigationAllowed(c.uri), c.allowed) << c.uri;
}

// An answer is shown in place only when its type can be shown and it does not ask to be saved.
TEST(WebViewPolicyTest, OnlyShowableAnswersThatAreNoAttachmentsAreShown) {
  struct Case {
    bool showable;
    const char* disposition;
    bool shown;
  };
  // After leading blanks, "attachment" counts in any case when it ends the value or is followed by
  // ';'. "attachment-like" is a different token, and a type that cannot be shown is never shown.
  const Case cases[] = {
      {true, "", true},
      {true, "inline", true},
      {true, "inline; filename=a.html", true},
      {true, "attachment", false},
      {true, "attachment; filename=a.html", false},
      {true, "  ATTACHMENT;filename=a.html", false},
      {true, "attachment-like", true},
      {false, "", false},
      {false, "inline", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::ResponseShownInPlace(c.showable, c.disposition), c.shown) << c.showable << " " << c.disposition;
  }
}

}  // namespace
