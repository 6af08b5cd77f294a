#include "ui/toolkit/UiInvoker.h"

#include "platform/WindowRegistry.h"

namespace ui {
namespace {

constexpr uint32_t kInvokeMessage = plat::WM_APP + 0x3F0;  // wParam: the function's address
constexpr uint32_t kPostMessage = plat::WM_APP + 0x3F1;    // wParam: the posted function's key

}  // namespace

CUiInvoker::CUiInvoker(plat::IMessageLoop& loop) : m_loop(loop) {
  // A handle of the process without a socket: only this process posts to it.
  m_hwnd = plat::detail::ReserveLocalHandle();
  if (m_hwnd != 0) m_loop.RegisterWindow(m_hwnd, [this](const plat::Message& m) { return Handle(m); });
}

CUiInvoker::~CUiInvoker() {
  if (m_hwnd == 0) return;
  // Senders still waiting get false from the loop; posted functions are dropped.
  m_loop.UnregisterWindow(m_hwnd);
  plat::detail::ReleaseLocalHandle(m_hwnd);
}

bool CUiInvoker::Invoke(const std::function<void()>& fn, int timeoutMs) {
  if (m_loop.IsLoopThread()) {
    fn();
    return true;
  }
  if (m_hwnd == 0) return false;
  plat::Message m;
  m.hwnd = m_hwnd;
  m.message = kInvokeMessage;
  // The address stays valid: a sent message either runs while we wait or never runs.
  m.wParam = reinterpret_cast<uint64_t>(&fn);
  int64_t result = 0;
  return m_loop.SendMessage(m, result, timeoutMs) && result == 1;
}

bool CUiInvoker::Post(std::function<void()> fn) {
  if (m_hwnd == 0 || !fn) return false;
  uint64_t key;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    key = m_nextPost++;
    m_posted[key] = std::move(fn);
  }
  plat::Message m;
  m.hwnd = m_hwnd;
  m.message = kPostMessage;
  m.wParam = key;
  if (m_loop.PostMessage(std::move(m))) return true;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_posted.erase(key);
  return false;
}

int64_t CUiInvoker::Handle(const plat::Message& message) {
  if (message.message == kInvokeMessage) {
    (*reinterpret_cast<const std::function<void()>*>(message.wParam))();
    return 1;
  }
  if (message.message == kPostMessage) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_posted.find(message.wParam);
      if (it == m_posted.end()) return 0;
      fn = std::move(it->second);
      m_posted.erase(it);
    }
    fn();
    return 1;
  }
  return 0;
}

}  // namespace ui
