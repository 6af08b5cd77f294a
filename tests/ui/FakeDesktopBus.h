#pragma once
// A session bus of the test's own (dbus-daemon with a configuration that starts no service)
// and fakes of the desktop services the tray talks to, owned by the test: the StatusNotifier
// watcher and the notification server. The fakes are served by a thread of their own, so the
// code under test may call them synchronously from the test's thread.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace uitest {

class PrivateSessionBus {
 public:
  PrivateSessionBus() = default;
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  // False with a reason when dbus-daemon is missing or does not answer.
  bool Start(std::string& why);
  const std::string& Address() const { return m_address; }

 private:
  pid_t m_pid = -1;
  std::string m_dir;
  std::string m_address;
};

class FakeDesktop {
 public:
  struct Services {
    bool watcher = false;        // org.kde.StatusNotifierWatcher
    bool host = false;           // its IsStatusNotifierHostRegistered
    bool notifications = false;  // org.freedesktop.Notifications
  };
  struct Notification {
    std::string appName, summary, body;
    uint32_t replaces = 0;
    int32_t timeout = 0;
    std::vector<std::string> actions;
    bool suppressSound = false;
    int imageWidth = 0;  // 0: no image
    uint32_t id = 0;     // the id answered
  };

  FakeDesktop() = default;
  ~FakeDesktop();
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;
  bool Start(const std::string& address, Services services, std::string& why);

  std::vector<Notification> Notifications() const;
  std::vector<uint32_t> Closed() const;
  // Indicators registered with the watcher.
  std::vector<std::string> Items() const;
  // The user clicks the notification: ActionInvoked(id, "default").
  void Click(uint32_t id);

  // Called on the fakes' thread.
  void OnNotify(Notification n, uint32_t& id);
  void OnClose(uint32_t id);
  void OnItem(const std::string& item);
  bool Host() const { return m_services.host; }

 private:
  void Run(const std::string& address, std::string* why, bool* ready);

  Services m_services;
  std::thread m_thread;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_bus = nullptr;
  mutable std::mutex m_mutex;
  std::vector<Notification> m_notifications;
  std::vector<uint32_t> m_closed;
  std::vector<std::string> m_items;
  uint32_t m_nextId = 7;
};

}  // namespace uitest
