/*
 * Runs a throwaway D-Bus session bus and a fake desktop on it for UI tests.
 * PrivateSessionBus::Start launches dbus-daemon with a config that listens in a fresh /tmp
 * directory, then reads the bus address from the daemon's first output line. FakeDesktop::Start
 * takes that address and connects from a thread that has its own GLib main context. On that
 * connection it can serve a StatusNotifierWatcher, a Notifications service, or both, and it owns
 * their well-known names. The bus thread's callbacks record items, notifications and closed ids
 * under a mutex, and test threads read them back through copying getters or emit ActionInvoked
 * through Click.
 */
#include "FakeDesktopBus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace uitest {
namespace {

// Starts nothing on demand: only what a test owns is on this bus.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Register passes only the first interface of this node to GDBus. Calls to
// RegisterStatusNotifierHost are accepted but not recorded.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// The Notify arguments appear in the same order that NotificationsCall's format string unpacks
// them: app, replaces id, icon, summary, body, actions, hints, timeout.
constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// Answers property reads from the list of items recorded so far. ProtocolVersion is fixed at 0,
// and any other name, which the XML limits to IsStatusNotifierHostRegistered, is answered from
// Host().
GVariant* WatcherProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
  auto* self = static_cast<FakeDesktop*>(data);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const std::string& item : self->Items()) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
  }
  return g_variant_new_boolean(self->Host());
}

// An item registers by its object path (the sender is its bus name) or by its bus name.
void WatcherCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  // Only item registration is recorded and announced; every method, this one included, then gets
  // an empty reply at the end.
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    // For example, sender ":1.5" registering "/StatusNotifierItem" is stored as
    // ":1.5/StatusNotifierItem", while a bus name such as "org.x.Item" is stored unchanged.
    const std::string name = item[0] == '/' ? std::string(sender) + item : std::string(item);
    static_cast<FakeDesktop*>(data)->OnItem(name);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", name.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void NotificationsCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeDesktop*>(data);
  // CloseNotification records the id and replies empty. Any other method name falls through and is
  // parsed as Notify.
  if (g_strcmp0(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    self->OnClose(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  FakeDesktop::Notification n;
  const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  GVariantIter* actions = nullptr;
  GVariant* hints = nullptr;
  // The "&s" strings are borrowed from parameters, so they are not freed. The actions iterator and
  // the hints dictionary are new references, released below.
  g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &n.replaces, &icon, &summary, &body, &actions, &hints,
                &n.timeout);
  n.appName = app;
  n.summary = summary;
  n.body = body;
  const gchar* action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action)) n.actions.push_back(action);
  g_variant_iter_free(actions);
  gboolean quiet = FALSE;
  // suppressSound changes only when the hint is present with a boolean type; otherwise it keeps
  // its default.
  if (g_variant_lookup(hints, "suppress-sound", "b", &quiet)) n.suppressSound = quiet;
  // Only the width, child 0 of the image struct, is kept. The lookup returns a new reference, so
  // it is unreferenced here.
  if (GVariant* image = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"))) {
    gint32 width = 0;
    g_variant_get_child(image, 0, "i", &width);
    n.imageWidth = width;
    g_variant_unref(image);
  }
  g_variant_unref(hints);
  uint32_t id = 0;
  // OnNotify chooses the id under the lock, and that id becomes the reply to the caller.
  self->OnNotify(std::move(n), id);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

// Flag 4 is DBUS_NAME_FLAG_DO_NOT_QUEUE, so a taken name fails at once rather than waiting in a
// queue. Only reply 1, primary owner, counts as success.
bool Own(GDBusConnection* bus, const char* name, std::string& why) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    why = std::string("RequestName failed: ") + error->message;
    g_error_free(error);
    return false;
  }
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  if (code != 1) why = std::string("name not owned: ") + name;
  return code == 1;
}

bool Register(GDBusConnection* bus, const char* path, const char* xml, const GDBusInterfaceVTable* vtable, void* data,
              std::string& why) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GError* error = nullptr;
  // Fails when the path already holds this interface or the connection is unusable; error then
  // carries the reason.
  const guint id = g_dbus_connection_register_object(bus, path, node->interfaces[0], vtable, data, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (id == 0) {
    why = std::string("register failed: ") + error->message;
    g_error_free(error);
  }
  return id != 0;
}

}  // namespace

// Stops and reaps the daemon, then deletes the directory holding its socket and bus.conf. Errors
// during removal are ignored.
PrivateSessionBus::~PrivateSessionBus() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  if (!m_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
}

bool PrivateSessionBus::Start(std::string& why) {
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
    why = "dbus-daemon is not installed (scripts/bootstrap installs it)";
    return false;
  }
  char dir[] = "/tmp/qev-bus-XXXXXX";
  if (!mkdtemp(dir)) {
    why = "mkdtemp failed";
    return false;
  }
  m_dir = dir;
  std::string config = kBusConfig;
  // Substitutes the directory for the five-character @DIR@ placeholder.
  config.replace(config.find("@DIR@"), 5, m_dir);
  std::ofstream(m_dir + "/bus.conf") << config;
  int out[2];
  // O_CLOEXEC keeps the pipe ends from leaking into the exec'd daemon. Only the copy dup2'd onto
  // stdout survives the exec.
  if (pipe2(out, O_CLOEXEC) != 0) {
    why = "pipe failed";
    return false;
  }
  const std::string configArg = "--config-file=" + m_dir + "/bus.conf";
  m_pid = fork();
  if (m_pid == 0) {
    dup2(out[1], 1);
    // Its complaints about fd limits under a sandboxed root are of no interest here.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execl("/usr/bin/dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--print-address=1",
          static_cast<char*>(nullptr));
    // If exec fails, the child exits with 127. The parent then reads EOF and reports "printed no
    // address".
    _exit(127);
  }
  // The parent's write end must be closed; otherwise read would never see EOF if the daemon died
  // before printing.
  close(out[1]);
  if (m_pid < 0) {
    close(out[0]);
    why = "fork failed";
    return false;
  }
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  // Reads accumulate until a newline arrives. Each poll waits up to 10 s, and EOF or a read error
  // ends the loop early.
  while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  if (line.find('\n') == std::string::npos) {
    why = "dbus-daemon printed no address";
    return false;
  }
  // --print-address=1 writes the address on the first line; the newline is dropped.
  m_address = line.substr(0, line.find('\n'));
  return true;
}

FakeDesktop::~FakeDesktop() {
  if (m_thread.joinable()) {
    // The loop is quit from inside m_context, so the request runs on the bus thread. Afterwards
    // that thread closes and releases m_bus itself before join returns.
    g_main_context_invoke(
        m_context,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        m_loop);
    m_thread.join();
  }
  if (m_loop) g_main_loop_unref(m_loop);
  if (m_context) g_main_context_unref(m_context);
}

bool FakeDesktop::Start(const std::string& address, Services services, std::string& why) {
  m_services = services;
  m_context = g_main_context_new();
  m_loop = g_main_loop_new(m_context, FALSE);
  std::promise<std::string> started;
  // started is captured by reference, which holds because Start blocks on its future until the
  // thread has called set_value.
  m_thread = std::thread([this, address, &started] {
    // Making m_context the thread default means the connection's callbacks are dispatched by
    // m_loop on this thread, not by the test's main context.
    g_main_context_push_thread_default(m_context);
    std::string error;
    GError* e = nullptr;
    m_bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (!m_bus) {
      error = std::string("connect failed: ") + e->message;
      g_error_free(e);
    }
    // The vtables are static because GDBus keeps pointers to them for as long as the objects stay
    // registered.
    static const GDBusInterfaceVTable watcher{WatcherCall, WatcherProperty, nullptr, {}};
    static const GDBusInterfaceVTable notifications{NotificationsCall, nullptr, nullptr, {}};
    if (error.empty() && m_services.watcher) {
      if (Register(m_bus, "/StatusNotifierWatcher", kWatcherXml, &watcher, this, error)) {
        // The object is registered before the name is owned, so a call arriving right after
        // ownership finds its handler. Own reports failure through error.
        Own(m_bus, "org.kde.StatusNotifierWatcher", error);
      }
    }
    if (error.empty() && m_services.notifications) {
      if (Register(m_bus, "/org/freedesktop/Notifications", kNotificationsXml, &notifications, this, error)) {
        Own(m_bus, "org.freedesktop.Notifications", error);
      }
    }
    // An empty string tells Start that setup succeeded. On any error the loop is skipped and the
    // thread cleans up and ends, and Start joins it.
    started.set_value(error);
    if (error.empty()) g_main_loop_run(m_loop);
    if (m_bus) {
      g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
      g_object_unref(m_bus);
    }
    g_main_context_pop_thread_default(m_context);
  });
  why = started.get_future().get();
  if (!why.empty()) {
    m_thread.join();
    return false;
  }
  return true;
}

// Returns a copy under the lock, because the bus thread may append while a test reads.
std::vector<FakeDesktop::Notification> FakeDesktop::Notifications() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_notifications;
}

std::vector<uint32_t> FakeDesktop::Closed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closed;
}

// Emits from the calling thread on m_bus, so Start must have succeeded. The action key is always
// "default".
void FakeDesktop::Click(uint32_t id) {
  g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
}

void FakeDesktop::OnNotify(Notification n, uint32_t& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A non-zero replaces value is reused as the id; for example, replaces 7 yields id 7. Either way
  // a new entry is appended rather than overwriting the earlier one.
  id = n.replaces != 0 ? n.replaces : m_nextId++;
  n.id = id;
  m_notifications.push_back(std::move(n));
}

void FakeDesktop::OnItem(const std::string& item) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_items.push_back(item);
}

std::vector<std::string> FakeDesktop::Items() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_items;
}

void FakeDesktop::OnClose(uint32_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closed.push_back(id);
}

}  // namespace uitest
