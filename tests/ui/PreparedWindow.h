#pragma once
// The main window created and shown with its preparation worker and the retention offer's
// query done (against whatever the test's services answer), the loop's pending messages run.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "manager/QevMgr.h"
#include "ui/QevWnd.h"
#include "ui/toolkit/headless/HeadlessBackend.h"

namespace uitest {

inline void CreatePreparedWindow(QevWnd& wnd, plat::IMessageLoop& loop) {
  ASSERT_TRUE(wnd.CreateMain(L"Lumen"));
  wnd.ShowWindow(true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The retention offer is asked for beside the preparation: a prepared window knows it too.
  const QevMgr& mgr = QevMgr::Instance();
  while (!(wnd.PreparationDone() && mgr.RetentionAnswered()) && std::chrono::steady_clock::now() < until) {
    ui::RunPending(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(wnd.PreparationDone());
  ASSERT_TRUE(mgr.RetentionAnswered());
  ui::RunPending(loop);
}

}  // namespace uitest
