// The main window's web banner in the headless backend: loading once, the page events that
// show it or keep it hidden, the call into the page, and the bridge both web views answer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QevWndFixture.h"
#include "support/ClosedPort.h"
#include "ui/QevWndMessages.h"

namespace {

constexpr wchar_t kBanner[] = L"http://127.0.0.1:9/banner.html";

class QevWndBannerTest : public uitest::QevWndFixture {
 protected:
  void SetUp() override {
    QevWndFixture::SetUp();
    mgr.m_product.BannerImg = kBanner;
  }

  // The window on screen with its preparation over, so that only the test moves the banner.
  void Open(QevWnd& wnd) {
    ASSERT_NO_FATAL_FAILURE(CreateAndPrepare(wnd));
    banner = wnd.FindControlAs<ui::CWebBrowserUI>(L"web_banner");
    license = wnd.FindControlAs<ui::CWebBrowserUI>(L"web_license");
    ASSERT_NE(banner, nullptr);
    ASSERT_NE(license, nullptr);
    page = ui::CHeadlessBackend::PageOf(*banner);
    ASSERT_NE(page, nullptr);
  }
  void Post(QevWnd& wnd, uint32_t message) {
    plat::PostMessage(wnd.GetHWND(), message);
    ui::RunPending(loop);
  }
  size_t Count(const std::string& line) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }

  ui::CWebBrowserUI* banner = nullptr;
  ui::CWebBrowserUI* license = nullptr;
  ui::CFakeWebView* page = nullptr;
};

const std::wstring kShowScript =
    LR"(CVAppInvoke("{\"action\":\"CV_APP_SHOW_CONTENT\",\"mode\":\"app_no_resp\",\"session_id\":\"1234567\",\"version\":\"1.0\",\"params\":{}}"))";

TEST_F(QevWndBannerTest, BannerLoadsOnceAndOnlyWithAnAddress) {
  mgr.m_product.BannerImg.clear();
  QevWnd wnd(context, mgr, lang);
  Open(wnd);
  const size_t before = page->navigations.size();
  Post(wnd, qevwnd::WM_BANNER_LOAD);  // no address: nothing, and the load is still to come
  EXPECT_EQ(page->navigations.size(), before);
  EXPECT_EQ(banner->GetUserData(), L"");

  mgr.m_product.BannerImg = kBanner;
  Post(wnd, qevwnd::WM_BANNER_LOAD);
  Post(wnd, qevwnd::WM_BANNER_LOAD);
  ASSERT_EQ(page->navigations.size(), before + 1);
  EXPECT_EQ(page->navigations.back(), kBanner);
  EXPECT_EQ(banner->GetUserData(), L"banner");
  EXPECT_EQ(Count("[INFO] WM_BANNER_LOAD, url=[http://127.0.0.1:9/banner.html]."), 1u) << Log();
  EXPECT_FALSE(banner->IsVisible());  // not before its page is complete
}

// Steps: "load" (WM_BANNER_LOAD), "page" (the download page shows), "complete" and "error"
// (the banner's page), "blank complete" (the blank page the view starts on), "license
// complete" (the other view's page).
TEST_F(QevWndBannerTest, PageEventsDecideWhetherTheBannerShows) {
  const struct Case {
    const char* what;
    std::vector<std::string> steps;
    bool shown;
    size_t scripts;
  } cases[] = {
      {"complete on the download page", {"page", "load", "complete"}, true, 1},
      {"complete before the download page", {"load", "complete", "page"}, true, 1},
      {"complete while the start page shows", {"load", "complete"}, false, 0},
      {"failed, then complete", {"page", "load", "error", "complete"}, false, 0},
      {"shown, then failed", {"page", "load", "complete", "error"}, false, 1},
      {"complete without a load or an address", {"no address", "page", "complete"}, false, 0},
      {"the blank page completes after the load", {"page", "load", "blank complete"}, false, 0},
      {"the licence view's page", {"page", "load", "license complete"}, false, 0},
  };
  for (const Case& c : cases) {
    // "no address": preparation finds no banner, so nothing asks for one.
    mgr.m_product.BannerImg = c.steps.front() == "no address" ? L"" : kBanner;
    mgr.SetBannerUrl(L"");  // as preparation finds it, not as the case before left it
    QevWnd wnd(context, mgr, lang);
    Open(wnd);
    mgr.m_product.BannerImg = kBanner;
    for (const std::string& step : c.steps) {
      if (step == "load") Post(wnd, qevwnd::WM_BANNER_LOAD);
      if (step == "page") wnd.ShowDownloadPage();
      if (step == "complete") banner->FireDocumentComplete(kBanner);
      if (step == "blank complete") banner->FireDocumentComplete(L"about:blank");
      if (step == "error") banner->FireNavigateError(kBanner, -2);
      if (step == "license complete") license->FireDocumentComplete(kBanner);
      ui::RunPending(loop);
    }
    EXPECT_EQ(banner->IsVisible(), c.shown) << c.what;
    EXPECT_EQ(page->scripts, std::vector<std::wstring>(c.scripts, kShowScript)) << c.what;
    wnd.CloseQEV();
  }
}

TEST_F(QevWndBannerTest, ShowCallsThePageAndLogsItsError) {
  QevWnd wnd(context, mgr, lang);
  Open(wnd);
  Post(wnd, qevwnd::WM_BANNER_SHOW);
  EXPECT_EQ(page->scripts, std::vector<std::wstring>{kShowScript});
  EXPECT_EQ(Count("[INFO] bstrDescription"), 0u);
  page->scriptError = L"ReferenceError: Can't find variable: CVAppInvoke";
  Post(wnd, qevwnd::WM_BANNER_SHOW);
  EXPECT_EQ(Count("[INFO] bstrDescription = ReferenceError: Can't find variable: CVAppInvoke\n"), 1u) << Log();
}

TEST_F(QevWndBannerTest, BothViewsAnswerTheBridgeOnlyTheLicenceKeepsItsMenu) {
  QevWnd wnd(context, mgr, lang);
  Open(wnd);
  auto& shell = backend.RecordingShell();
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const std::wstring open =
      L"{\"action\":\"CV_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\",\"params\":{\"url\":\"https://corvane.test/lumen?from=banner\"}}";
  EXPECT_EQ(banner->FirePageCall(open),
            L"{\"status\":200,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"CV_APP_OPEN_BROWSER\",\"result\":\"ok\"}");
  EXPECT_EQ(license->FirePageCall(L"{\"action\":\"CV_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\",\"url\":\"file:///etc/shadow\"}"),
            L"{\"status\":500,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"CV_APP_OPEN_BROWSER\",\"result\":\"open url err\"}");
  shell.openAddressResult = false;
  EXPECT_NE(license->FirePageCall(open).find(L"\"status\":500"), std::wstring::npos);
  ASSERT_EQ(shell.openedAddresses.size(), 2u);
  for (const std::wstring& opened : shell.openedAddresses) {
    const std::wstring prefix = L"https://corvane.test/lumen?from=banner&_t=";
    ASSERT_EQ(opened.rfind(prefix, 0), 0u) << plat::WideToUtf8(opened);
    const int64_t t = std::stoll(opened.substr(prefix.size()));
    EXPECT_GE(t, before);
    EXPECT_LE(t, static_cast<int64_t>(std::time(nullptr)));
  }
  EXPECT_FALSE(banner->AllowsContextMenu());
  EXPECT_TRUE(license->AllowsContextMenu());

  // Both views share one budget of openings: the third of the minute is the last.
  shell.openAddressResult = true;
  EXPECT_NE(banner->FirePageCall(open).find(L"\"status\":200"), std::wstring::npos);
  EXPECT_NE(license->FirePageCall(open).find(L"\"status\":500"), std::wstring::npos);
  EXPECT_EQ(shell.openedAddresses.size(), 3u);
  EXPECT_EQ(Count("[WARN] CVClientFunction, open url=[https://corvane.test/lumen?from=banner&_t="), 1u) << Log();
}

// Normal mode: the flow asks for the banner itself (no WM_BANNER_LOAD); the page shows once
// complete while the download page is up, or with that page.
TEST_F(QevWndBannerTest, NormalModeShowsTheBannerThePreparationAskedFor) {
  const struct Case {
    const char* what;
    bool completeFirst;  // the page completes while the start page shows
    bool failed;
  } cases[] = {
      {"complete on the download page", false, false},
      {"complete before the download page", true, false},
      {"failed", false, true},
  };
  for (const Case& c : cases) {
    QevWnd wnd(context, mgr, lang);
    Open(wnd);
    EXPECT_EQ(banner->GetUserData(), L"banner") << c.what;
    ASSERT_FALSE(page->navigations.empty()) << c.what;
    EXPECT_EQ(page->navigations.back(), kBanner) << c.what;
    if (c.failed) banner->FireNavigateError(kBanner, -2);
    if (c.completeFirst) banner->FireDocumentComplete(kBanner);
    ui::RunPending(loop);
    EXPECT_FALSE(banner->IsVisible()) << c.what;  // the start page shows no banner
    wnd.ShowDownloadPage();
    if (!c.completeFirst) banner->FireDocumentComplete(kBanner);
    ui::RunPending(loop);
    EXPECT_EQ(banner->IsVisible(), !c.failed) << c.what;
    EXPECT_EQ(page->scripts, std::vector<std::wstring>(c.failed ? 0 : 1, kShowScript)) << c.what;
    wnd.CloseQEV();
  }
}

// While preparation still waits for the server, the download worker shows the product's own
// banner early, and later loads it no second time.
TEST_F(QevWndBannerTest, EarlyBannerShowsWhilePreparationWaitsForTheServer) {
  qevtest::SilentPort server;
  ASSERT_GT(server.Port(), 0);
  mgr.m_product.ServerHost = L"http://127.0.0.1:" + std::to_wstring(server.Port()) + L"/";
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  banner = wnd.FindControlAs<ui::CWebBrowserUI>(L"web_banner");
  ASSERT_NE(banner, nullptr);
  plat::PostMessage(wnd.GetHWND(), qevwnd::WM_DOWNLOAD_START);
  const auto pumpUntil = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      ui::RunPending(loop);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ui::RunPending(loop);
    return done();
  };
  const std::string early = "[INFO] QevWnd Download, early banner url=[http://127.0.0.1:9/banner.html].";
  ASSERT_TRUE(pumpUntil([&] { return Count(early) == 1 && banner->GetUserData() == L"banner"; })) << Log();
  EXPECT_FALSE(wnd.PreparationDone());
  page = ui::CHeadlessBackend::PageOf(*banner);
  ASSERT_NE(page, nullptr);
  ASSERT_FALSE(page->navigations.empty());
  EXPECT_EQ(page->navigations.back(), kBanner);
  const size_t navigations = page->navigations.size();
  banner->FireDocumentComplete(kBanner);
  ui::RunPending(loop);
  EXPECT_TRUE(banner->IsVisible());
  EXPECT_EQ(page->scripts, std::vector<std::wstring>{kShowScript});

  server.Close();  // the server's answer fails: preparation goes on
  ASSERT_TRUE(pumpUntil([&] { return Count("early_started=[1].") == 1; })) << Log();
  EXPECT_EQ(Count(early), 1u);
  EXPECT_EQ(page->navigations.size(), navigations);  // the shown banner is not reloaded
  EXPECT_TRUE(banner->IsVisible());
  const std::string log = Log();
  EXPECT_LT(log.find(early), log.find("[INFO] QevWnd Download, call qev mgr."));
  wnd.CloseQEV();
}

// A licence link pressed before the preparation settled the server's address shows the
// product's own licence page, not an empty address.
TEST_F(QevWndBannerTest, LicenceLinkBeforeThePreparationEndedShowsTheProductsLicence) {
  mgr.m_product.Url_License = L"http://127.0.0.1:9/license.html";
  mgr.m_product.UserAgreementUrl.clear();
  mgr.m_product.PrivacyAgreementUrl.clear();
  QevWnd wnd(context, mgr, lang);
  ASSERT_TRUE(CreateWithoutPreparation(wnd));
  wnd.ShowWindow(true);  // the views come with the first frame
  license = wnd.FindControlAs<ui::CWebBrowserUI>(L"web_license");
  ASSERT_NE(license, nullptr);
  ui::CFakeWebView* view = ui::CHeadlessBackend::PageOf(*license);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(ui::ClickControl(wnd, L"btn_eula"));
  ASSERT_FALSE(view->navigations.empty());
  EXPECT_EQ(view->navigations.back(), L"http://127.0.0.1:9/license.html#license");
  ASSERT_TRUE(ui::ClickControl(wnd, L"btn_privacy"));
  EXPECT_EQ(view->navigations.back(), L"http://127.0.0.1:9/license.html#privacy");
}

}  // namespace
