#pragma once
// The main window over the headless toolkit: the test skin, a fresh log, manager, track
// record and analytics, the sample product's identity and the language table.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ToolkitFixture.h"
#include "config/LangTable.h"
#include "manager/QevMgr.h"
#include "platform/Folders.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "shell/simpleLog.h"
#include "ui/QevWnd.h"

namespace uitest {

class QevWndFixture : public ToolkitTest {
 protected:
  QevMgr& mgr = QevMgr::Instance();
  LangTable lang;

  void SetUp() override {
    AddSkin("skin.xml", qevtest::ReadSourceFile("tests/skin/skin.xml"));
    simpleLog::ResetForTesting();
    simpleLog::Create("cvQEV.log");
    mgr.ResetForTesting();
    TrackRecord::Instance().ResetForTesting();
    AnalyticsReporter::Instance().ResetForTesting();
    mgr.m_product.ProductName = L"Lumen";
    mgr.m_product.ProductBrand = L"Corvane";
    mgr.m_product.ProductID = L"5037";
    mgr.m_product.PrivacyPost = L"0";
    mgr.m_product.ServerHost = L"http://127.0.0.1:9/";
    mgr.m_product.Languages = L"Deutsch,English";
    mgr.m_strDefaultInstallFolder = box.Path("/opt/");
    ASSERT_TRUE(lang.LoadLangDocument(qevtest::ReadSourceFile("data/lang.xml"), L"Corvane"));
    lang.SetCurrentLang(L"English");
  }
  void TearDown() override {
    mgr.ResetForTesting();
    AnalyticsReporter::Instance().ResetForTesting();
    simpleLog::ResetForTesting();
  }

  std::string Log() const {
    std::string text;
    plat::ReadWholeFile(simpleLog::Instance()->ActivePath(), text);
    return text;
  }
  // Creates and shows the window and waits until its preparation (against closed ports) ended.
  void CreateAndPrepare(QevWnd& wnd) {
    ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
    wnd.ShowWindow(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!wnd.PreparationDone() && std::chrono::steady_clock::now() < until) {
      ui::RunPending(loop);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(wnd.PreparationDone());
    ui::RunPending(loop);
  }
  static bool Shown(QevWnd& w, const wchar_t* name) { return w.FindControl(name) && w.FindControl(name)->IsVisible(); }
};

}  // namespace uitest
