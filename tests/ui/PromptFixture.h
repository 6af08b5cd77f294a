#pragma once
// The main window and its smaller windows in the headless backend, with what a test of a
// prompt looks at: the analytics events as they are queued ("name pop_name/button"), the
// addresses the manager opened, the log, and a way to act inside a window's modal loop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PreparedWindow.h"
#include "QevWndDialogFixture.h"
#include "config/LangTable.h"
#include "engine/CJsonObject.h"
#include "manager/QevMgr.h"
#include "platform/Folders.h"
#include "reporting/AnalyticsReporter.h"
#include "reporting/TrackRecord.h"
#include "services/ServiceEndpoints.h"
#include "shell/simpleLog.h"
#include "ui/QevWnd.h"
#include "ui/toolkit/UiInvoker.h"

namespace uitest {

class PromptTest : public QevWndDialogTest {
 protected:
  void SetUp() override {
    QevWndDialogTest::SetUp();
    // The maker's services on a closed loopback port: every request fails at once.
    SetServiceEndpointsForTesting({"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9",
                                   "http://127.0.0.1:9", "http://127.0.0.1:9"});
    AnalyticsReporter::Instance().SetTapForTesting([this](const std::string& name, const std::string& json) {
      std::lock_guard<std::mutex> lock(m_eventsLock);
      m_events.push_back(Summary(name, json));
    });
    mgr.SetLauncherForTesting([this](const std::vector<std::string>& argv, const std::string&) {
      std::string line;
      for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
      launched.push_back(line);
      return 42;  // the shell's "started"
    });
  }

  // Events of the prompts and clicks, in order: "downloader_click install_init/close".
  void TearDown() override {
    QevWndDialogTest::TearDown();
    ResetServiceEndpoints();
  }

  void CreatePrepared(QevWnd& wnd) { ASSERT_NO_FATAL_FAILURE(CreatePreparedWindow(wnd, loop)); }

  std::vector<std::string> Events(const std::string& prefix = "") {
    std::lock_guard<std::mutex> lock(m_eventsLock);
    std::vector<std::string> out;
    for (const std::string& e : m_events) {
      if (e.rfind(prefix, 0) == 0 && e.rfind("downloader_startup", 0) != 0) out.push_back(e);
    }
    return out;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> lock(m_eventsLock);
    m_events.clear();
  }
  bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }

  // Shows w modally and runs fn inside its loop; the close code.
  int ShowModalWith(ui::CWindowUI& w, std::function<void()> fn) {
    ui::CUiInvoker invoker(loop);
    invoker.Post(std::move(fn));
    return w.ShowModal();
  }

  static bool Shown(const ui::CWindowUI& w, const wchar_t* name) {
    return w.FindControl(name) && w.FindControl(name)->IsShown();
  }

  std::vector<std::string> launched;  // what the manager started or opened

 private:
  static std::string Summary(const std::string& name, const std::string& json) {
    neb::CJsonObject props;
    props.Parse(json);
    std::string pop, button, page;
    props.Get("pop_name", pop);
    props.Get("button", button);
    props.Get("page", page);
    std::string out = name;
    if (!pop.empty()) out += " " + pop;
    if (!button.empty()) out += "/" + button;
    if (!page.empty()) out += " " + page;
    return out;
  }

  std::mutex m_eventsLock;
  std::vector<std::string> m_events;
};

}  // namespace uitest
