/*
 * Talks to the desktop's session bus through GIO for the tray. OpenSessionBus makes a private
 * connection, StatusNotifierHostPresent asks the StatusNotifier watcher whether a host is
 * registered, and CBalloonNotifier shows balloons through the freedesktop Notifications service.
 * The notifier keeps its connection, signal subscription, server id and click handler in a shared
 * State. The asynchronous Notify reply and the ActionInvoked signal reach that State only through
 * weak pointers, so either may arrive after the notifier is gone. The id learned from a Notify
 * reply is what the next Show replaces and what Close withdraws.
 */
#include "ui/toolkit/gtk/DesktopBus.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstring>

#include "shell/simpleLog.h"

namespace ui {
namespace {

// Bounds every synchronous and asynchronous call below, so a silent service costs at most a
// second.
constexpr int kCallTimeoutMs = 1000;
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";

// Owns the GError a GIO call may fill in and frees it on scope exit. Text gives "unknown" when no
// error was set.
struct ErrorText {
  GError* error = nullptr;
  ~ErrorText() {
    if (error) g_error_free(error);
  }
  const char* Text() const { return error ? error->message : "unknown"; }
};

// The icon as the notification's image (raw pixels); nullptr when it cannot be decoded.
GVariant* ImageData(const std::string& png) {
  // An empty string means no image, so the loader is not even created.
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  // The loader may still hold a pixbuf after the write and close both succeed. It is closed on the
  // failure path as well before being released.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The pixbuf belongs to the loader, so a reference is taken before the loader is dropped.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  if (!pixbuf) return nullptr;
  // The variant is laid out like the spec's image-data hint: width, height, rowstride, has-alpha,
  // bits per sample, channels, then the pixel bytes. The pixbuf is released only after all of
  // these are read into it.
  GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(pixbuf),
                                               gdk_pixbuf_get_byte_length(pixbuf), 1);
  GVariant* image = g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                                  gdk_pixbuf_get_rowstride(pixbuf), gdk_pixbuf_get_has_alpha(pixbuf),
                                  gdk_pixbuf_get_bits_per_sample(pixbuf), gdk_pixbuf_get_n_channels(pixbuf), pixels);
  g_object_unref(pixbuf);
  return image;
}

}  // namespace

GDBusConnection* OpenSessionBus() {
  ErrorText e;
  // Resolves the session bus address first, so a missing bus is reported before any connection is
  // tried.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e.error);
  if (!address) {
    Log(2, "[WARN] no session bus: %s", e.Text());
    return nullptr;
  }
  // Our own connection, not the shared one: a session bus that goes away must not end the
  // installer (the shared connection exits the process when it closes).
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e.error);
  g_free(address);
  if (!bus) Log(2, "[WARN] no session bus: %s", e.Text());
  return bus;
}

// Returns false at once on a null bus, so callers need not check OpenSessionBus's result.
bool StatusNotifierHostPresent(GDBusConnection* bus) {
  if (!bus) return false;
  ErrorText e;
  // NO_AUTO_START keeps the question from launching a watcher that is not already running.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &e.error);
  if (!reply) {
    Log(2, "[WARN] tray unavailable: no StatusNotifier watcher (%s).", e.Text());
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A reply whose variant is not a boolean counts as no host.
  const bool present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  if (!present) Log(2, "[WARN] tray unavailable: no StatusNotifier host registered.");
  return present;
}

// Shared between the notifier and its callbacks. subscription is 0 when no ActionInvoked handler
// is registered, and bus holds one reference while set.
struct CBalloonNotifier::State {
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  uint32_t id = 0;  // the server's id of the balloon shown; 0 until it answered
  // Cleared by Close and replaced by each Show. Called only for the balloon whose id matches.
  std::function<void()> onClick;
};

namespace {

using WeakState = std::weak_ptr<CBalloonNotifier::State>;

// Destroy-notify for the subscription's user data. It frees the weak pointer once GIO drops the
// handler at unsubscribe.
void DeleteWeak(gpointer data) { delete static_cast<WeakState*>(data); }

void OnNotifyReply(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership of the weak pointer Show allocated, so it is freed on every return path.
  std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
  ErrorText e;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e.error);
  if (!reply) {
    Log(2, "[WARN] tray balloon not shown: %s", e.Text());
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // If the notifier was destroyed while the call was pending, the id is dropped.
  if (auto state = weak->lock()) state->id = id;
}

void OnAction(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
              gpointer data) {
  // The signal's user data is the weak pointer from the subscription. A destroyed notifier, or
  // parameters of another shape, end the handler.
  auto state = static_cast<WeakState*>(data)->lock();
  if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  // Only the "default" action counts, and only for the balloon this notifier last got an id for.
  // While id is still 0, no click can match, including clicks on other programs' notifications.
  if (id == 0 || id != state->id || std::strcmp(action, "default") != 0) return;
  // A copy: the click may close the balloon, which forgets the function.
  std::function<void()> click = state->onClick;
  if (click) click();
}

}  // namespace

CBalloonNotifier::CBalloonNotifier() : m_state(std::make_shared<State>()) {}

CBalloonNotifier::~CBalloonNotifier() { Close(); }

void CBalloonNotifier::Show(GDBusConnection* bus, const std::string& title, const std::string& text,
                            const std::string& iconPng, int timeoutMs, std::function<void()> onClick) {
  if (!bus) {
    Log(2, "[WARN] tray balloon not shown: no session bus");
    return;
  }
  // A different connection means a new subscription. Close drops the old bus, subscription and
  // balloon, and clears onClick, which is why onClick is assigned afterwards.
  if (m_state->bus != bus) {
    Close();
    m_state->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    m_state->subscription = g_dbus_connection_signal_subscribe(
        bus, kNotifyName, kNotifyName, "ActionInvoked", kNotifyPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnAction,
        new WeakState(m_state), DeleteWeak);
  }
  // Set before the Notify call, so a click on the new balloon finds the new handler.
  m_state->onClick = std::move(onClick);

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The "default" key with an empty label asks the server to treat a click on the balloon itself
  // as that action.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  if (GVariant* image = ImageData(iconPng)) g_variant_builder_add(&hints, "{sv}", "image-data", image);
  // Replacing the balloon shown keeps one on the desktop at a time.
  GVariant* args = g_variant_new("(susssasa{sv}i)", title.c_str(), m_state->id, "", title.c_str(), text.c_str(),
                                 &actions, &hints, timeoutMs);
  // Asynchronous: the reply's id lands in State via OnNotifyReply, so a Show made before that
  // reply still sends the old id.
  g_dbus_connection_call(bus, kNotifyName, kNotifyPath, kNotifyName, "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, OnNotifyReply,
                         new WeakState(m_state));
}

// Safe to call repeatedly, and called again by the destructor. After the first call bus is null,
// so only onClick is cleared.
void CBalloonNotifier::Close() {
  State& s = *m_state;
  s.onClick = nullptr;
  if (!s.bus) return;
  if (s.id != 0) {
    // Fire-and-forget: no reply callback, and NO_AUTO_START avoids starting a server only to close
    // nothing.
    g_dbus_connection_call(s.bus, kNotifyName, kNotifyPath, kNotifyName, "CloseNotification",
                           g_variant_new("(u)", s.id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                           nullptr, nullptr, nullptr);
  }
  // Reset so a later Show opens a fresh balloon instead of replacing the withdrawn one.
  s.id = 0;
  if (s.subscription != 0) g_dbus_connection_signal_unsubscribe(s.bus, s.subscription);
  s.subscription = 0;
  g_object_unref(s.bus);
  s.bus = nullptr;
}

}  // namespace ui
