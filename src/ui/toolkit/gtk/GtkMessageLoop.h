#pragma once
// The UI thread's loop with a screen: the same queue as without one (posted and sent
// messages, timers), drained from the GLib main loop so GTK's events and our messages are
// served by one thread. Posting from any thread wakes GLib; the loop sleeps no longer than
// the nearest timer.
#include <map>
#include <memory>

#include "platform/MessageLoopHeadless.h"

namespace ui {

class CGtkMessageLoop : public plat::IMessageLoop {
 public:
  CGtkMessageLoop();
  ~CGtkMessageLoop() override;

  bool PostMessage(plat::Message message) override;
  bool QueueSend(std::shared_ptr<plat::SentMessage> sent) override;
  void PostQuitMessage(int exitCode) override;
  bool IsLoopThread() const override { return m_queue.IsLoopThread(); }

  bool GetMessage(plat::Message& out) override;
  bool PeekMessage(plat::Message& out) override;
  int64_t DispatchMessage(const plat::Message& message) override { return m_queue.DispatchMessage(message); }

  bool SetTimer(plat::HWND hwnd, uint32_t id, uint32_t periodMs) override;
  bool KillTimer(plat::HWND hwnd, uint32_t id) override { return m_queue.KillTimer(hwnd, id); }
  void RegisterWindow(plat::HWND hwnd, plat::WindowProc proc) override { m_queue.RegisterWindow(hwnd, std::move(proc)); }
  void UnregisterWindow(plat::HWND hwnd) override { m_queue.UnregisterWindow(hwnd); }

  // Watched with GLib, so a datagram wakes the loop while it sleeps in GLib.
  int WatchReadable(int fd, std::function<void()> onReadable) override;
  void Unwatch(int watchId) override;

 private:
  void Wake();
  // Runs one GLib iteration, sleeping until an event, a wake-up or the next timer.
  void Block();

  plat::CHeadlessMessageLoop m_queue;
  struct Watch;
  std::map<int, std::unique_ptr<Watch>> m_watches;
  int m_nextWatch = 1;
};

}  // namespace ui
