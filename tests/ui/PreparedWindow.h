#pragma once
// The main window created and shown with its preparation worker done (against whatever the
// test's services answer), the loop's pending messages run.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ui/QevWnd.h"
#include "ui/toolkit/headless/HeadlessBackend.h"

namespace uitest {

inline void CreatePreparedWindow(QevWnd& wnd, plat::IMessageLoop& loop) {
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

}  // namespace uitest
