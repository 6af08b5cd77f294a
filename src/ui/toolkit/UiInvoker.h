#pragma once
// Threads and the toolkit. Every toolkit call runs on the UI thread (the thread of the
// message loop). A worker thread that needs the UI thread to do something, typically to
// ask the user and wait for the answer of a modal window, calls Invoke: the function is
// handed to the UI thread like a sent message and runs there, before any posted message,
// inside whatever loop the UI thread is running (the main loop or a modal window's nested
// loop), and the worker blocks until it has returned. The UI thread may itself run a
// modal loop inside the function; the worker then waits for the user's answer.
// Post queues a function without waiting (any thread).
#include <functional>
#include <map>
#include <mutex>

#include "platform/MessageLoop.h"

namespace ui {

class CUiInvoker {
 public:
  // Construct and destroy on the UI thread; the loop must outlive the invoker.
  explicit CUiInvoker(plat::IMessageLoop& loop);
  ~CUiInvoker();
  CUiInvoker(const CUiInvoker&) = delete;
  CUiInvoker& operator=(const CUiInvoker&) = delete;

  // Runs fn on the UI thread and returns after it has returned; on the UI thread itself it
  // runs at once. False when it never ran (the invoker or the loop went away first, or
  // timeoutMs >= 0 passed before it started; a started function is always waited for).
  bool Invoke(const std::function<void()>& fn, int timeoutMs = -1);

  // Runs fn on the UI thread later, behind the messages already posted. False when the
  // queue is full.
  bool Post(std::function<void()> fn);

  // Asks on the UI thread and returns the answer: Invoke for functions with a result.
  template <class R>
  bool InvokeFor(const std::function<R()>& fn, R& result, int timeoutMs = -1) {
    return Invoke([&] { result = fn(); }, timeoutMs);
  }

 private:
  int64_t Handle(const plat::Message& message);

  plat::IMessageLoop& m_loop;
  plat::HWND m_hwnd = 0;
  std::mutex m_mutex;
  std::map<uint64_t, std::function<void()>> m_posted;
  uint64_t m_nextPost = 1;
};

}  // namespace ui
