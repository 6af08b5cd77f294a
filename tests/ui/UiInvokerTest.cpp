#include "ui/toolkit/UiInvoker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ToolkitFixture.h"

using namespace ui;
using uitest::TestWindow;

namespace {

class UiInvokerTest : public uitest::ToolkitTest {
 protected:
  void SetUp() override { AddSkin("dialog.xml", uitest::kDialogSkin); }
};

// A worker asks the user: the dialog runs modally on the UI thread while the worker waits
// for the answer, and the main loop keeps serving other messages meanwhile.
TEST_F(UiInvokerTest, WorkerWaitsForAModalAnswerFromTheUiThread) {
  CUiInvoker invoker(loop);
  const std::thread::id uiThread = std::this_thread::get_id();
  std::thread::id ranOn;
  int answer = -1;
  std::atomic<bool> workerDone{false};

  std::thread worker([&] {
    std::function<int()> ask = [&] {
      ranOn = std::this_thread::get_id();
      TestWindow box(context, L"dialog.xml");
      EXPECT_TRUE(box.Create(nullptr, L"question"));
      // The user answers a little later, from inside the modal loop.
      invoker.Post([&] { EXPECT_TRUE(ClickControl(box, L"btn_gray")); });
      return box.ShowModal();
    };
    EXPECT_TRUE(invoker.InvokeFor(ask, answer));
    workerDone = true;
    loop.PostQuitMessage(0);
  });
  EXPECT_EQ(loop.Run(), 0);
  worker.join();
  EXPECT_TRUE(workerDone);
  EXPECT_EQ(ranOn, uiThread);
  EXPECT_EQ(answer, ID_GRAY);
}

TEST_F(UiInvokerTest, OnTheUiThreadItRunsAtOnce) {
  CUiInvoker invoker(loop);
  int ran = 0;
  EXPECT_TRUE(invoker.Invoke([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST_F(UiInvokerTest, PostsFromManyThreadsAllRunOnTheUiThreadInOrderPerThread) {
  CUiInvoker invoker(loop);
  const std::thread::id uiThread = std::this_thread::get_id();
  constexpr int kThreads = 4, kPosts = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> offThread{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        EXPECT_TRUE(invoker.Post([&, t, i] {
          if (std::this_thread::get_id() != uiThread) ++offThread;
          seen[t].push_back(i);
        }));
      }
    });
  }
  for (auto& th : threads) th.join();
  RunPending(loop);
  EXPECT_EQ(offThread, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t{kPosts});
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST_F(UiInvokerTest, AWaitingWorkerIsReleasedWhenTheInvokerGoes) {
  auto invoker = std::make_unique<CUiInvoker>(loop);
  std::atomic<bool> queued{false};
  bool result = true;
  bool ran = false;
  std::thread worker([&] {
    queued = true;
    result = invoker->Invoke([&] { ran = true; });
  });
  while (loop.QueuedCount() == 0) std::this_thread::yield();
  invoker.reset();
  RunPending(loop);  // the send finds no receiver and is completed as not run
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
}

}  // namespace
