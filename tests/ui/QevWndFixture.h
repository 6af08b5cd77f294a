#pragma once
// The main window over the headless toolkit: the test skins of the window and its prompts, a
// fresh log, manager, track record and analytics, the sample product's identity and the
// language table.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "PreparedWindow.h"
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
    for (const char* file : {"skin.xml", "messagebox.xml", "installconfirm.xml", "privacybox.xml", "redeembox.xml",
                             "mask.xml"}) {
      AddSkin(file, qevtest::ReadSourceFile(std::string("tests/skin/") + file));
    }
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
  void CreateAndPrepare(QevWnd& wnd) { CreatePreparedWindow(wnd, loop); }
  // Creates the window and drops its start messages: no worker runs, so the test alone
  // writes the manager it set up.
  bool CreateWithoutPreparation(QevWnd& wnd) {
    if (!wnd.CreateMain(L"Lumen")) return false;
    plat::Message dropped;
    while (loop.PeekMessage(dropped)) {
    }
    return true;
  }
  static bool Shown(QevWnd& w, const wchar_t* name) { return w.FindControl(name) && w.FindControl(name)->IsVisible(); }
  // Runs the window's loop until pred holds or the bound passed; whether it held.
  bool PumpUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds bound = std::chrono::milliseconds(20000)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      ui::RunPending(loop);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

}  // namespace uitest
