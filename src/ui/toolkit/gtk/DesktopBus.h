#pragma once
// What the tray needs from the desktop's session bus, with GIO only: whether a tray host is
// there to show an indicator at all, and balloons as desktop notifications.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace ui {

// The session bus, or nullptr (logged) when there is none. The caller owns the reference.
GDBusConnection* OpenSessionBus();

// A StatusNotifier host is registered with the watcher: an indicator added now is shown
// somewhere. False without a watcher, without a host, or when the watcher does not answer
// within a second. bus may be nullptr.
bool StatusNotifierHostPresent(GDBusConnection* bus);

// Desktop notifications standing in for the tray's balloon. One balloon at a time: a new
// one replaces the one shown. Failures are logged and otherwise ignored.
class CBalloonNotifier {
 public:
  CBalloonNotifier();
  ~CBalloonNotifier();
  CBalloonNotifier(const CBalloonNotifier&) = delete;
  CBalloonNotifier& operator=(const CBalloonNotifier&) = delete;

  // Asks the notification server to show title and text for timeoutMs, without a sound, with
  // iconPng (may be empty) as its image. onClick runs on this thread when the user clicks it.
  void Show(GDBusConnection* bus, const std::string& title, const std::string& text, const std::string& iconPng,
            int timeoutMs, std::function<void()> onClick);
  // Withdraws the balloon shown, if any, and forgets its click.
  void Close();

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace ui
