#include "ui/toolkit/gtk/GtkShell.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include "platform/Clipboard.h"
#include "platform/Process.h"
#include "platform/TextConv.h"
#include "ui/toolkit/WindowUI.h"
#include "ui/toolkit/gtk/AppIndicatorEntries.h"
#include "ui/toolkit/gtk/AppIndicatorLibrary.h"
#include "ui/toolkit/gtk/DesktopBus.h"
#include "ui/toolkit/gtk/GtkSurface.h"

namespace ui {
namespace {

// A request to the notification server; how long it shows the balloon is its own choice.
constexpr int kBalloonTimeoutMs = 1000;

GtkWindow* ParentOf(CWindowUI* owner) {
  auto* surface = owner ? dynamic_cast<CGtkSurface*>(owner->Surface()) : nullptr;
  return surface ? GTK_WINDOW(surface->Window()) : nullptr;
}

bool ReadClipboard(std::string& text) {
  gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!t) return false;
  text = t;
  g_free(t);
  return true;
}

}  // namespace

CGtkShell::CGtkShell(plat::IMessageLoop& loop) : m_loop(loop), m_balloon(std::make_unique<CBalloonNotifier>()) {
  plat::SetClipboardReader(ReadClipboard);
}

CGtkShell::~CGtkShell() {
  plat::SetClipboardReader(nullptr);
  RemoveTray();
  m_balloon.reset();
  if (m_bus) g_object_unref(m_bus);
}

bool CGtkShell::AddTray(const TrayIcon& icon) {
  RemoveTray();
  // An indicator nobody shows would hide the window with no way back: no icon then.
  m_lib = AppIndicatorLibrary::Get();
  if (!m_lib) return false;
  if (!m_bus) m_bus = OpenSessionBus();
  if (!StatusNotifierHostPresent(m_bus)) return false;
  // The indicator talks over the process's shared connection, which by default ends the
  // process when the bus goes away; a lost tray must not end an install.
  if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    g_object_unref(shared);
  }
  m_tray = icon;
  std::string iconName = "system-software-install";
  if (!icon.iconPng.empty()) {
    gchar* dir = g_dir_make_tmp("qev-tray-XXXXXX", nullptr);
    if (dir) {
      m_iconDir = dir;
      g_free(dir);
      // The tray host runs as the desktop user and reads the icon from here by name.
      const std::string path = m_iconDir + "/qev-tray.png";
      if (g_chmod(m_iconDir.c_str(), 0755) == 0 &&
          g_file_set_contents_full(path.c_str(), icon.iconPng.data(), static_cast<gssize>(icon.iconPng.size()),
                                   G_FILE_SET_CONTENTS_NONE, 0644, nullptr)) {
        iconName = "qev-tray";
      }
    }
  }
  m_indicator = m_lib->app_indicator_new("qev-installer", iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!m_iconDir.empty()) m_lib->app_indicator_set_icon_theme_path(m_indicator, m_iconDir.c_str());
  // Ours as well as the indicator's: its dispose lets go of the menu, we destroy it.
  m_menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  GtkWidget* first = nullptr;
  for (const TrayMenuItem& item : icon.menu) {
    GtkWidget* w = gtk_menu_item_new_with_label(plat::WideToUtf8(item.text).c_str());
    g_object_set_data(G_OBJECT(w), "qev-id", GUINT_TO_POINTER(item.id));
    g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer d) {
                       auto* self = static_cast<CGtkShell*>(d);
                       if (self->m_tray.onMenu) {
                         self->m_tray.onMenu(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(it), "qev-id")));
                       }
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), w);
    if (!first) first = w;
  }
  gtk_widget_show_all(m_menu);
  m_lib->app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
  // An indicator reports no click of its own; a middle click activates the first entry.
  if (first) m_lib->app_indicator_set_secondary_activate_target(m_indicator, first);
  m_lib->app_indicator_set_title(m_indicator, plat::WideToUtf8(icon.tip).c_str());
  m_lib->app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
  if (!icon.balloon.empty()) {
    m_balloon->Show(m_bus, plat::WideToUtf8(icon.balloonTitle), plat::WideToUtf8(icon.balloon), icon.iconPng,
                    kBalloonTimeoutMs, [this] {
                      if (m_tray.onActivate) m_tray.onActivate();
                    });
  }
  return true;
}

bool CGtkShell::SetTrayTip(const std::wstring& tip) {
  if (!m_indicator) return false;
  m_tray.tip = tip;
  m_lib->app_indicator_set_title(m_indicator, plat::WideToUtf8(tip).c_str());
  return true;
}

void CGtkShell::RemoveTray() {
  m_balloon->Close();
  if (m_indicator) {
    m_lib->app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(m_indicator);
    m_indicator = nullptr;
  }
  if (m_menu) {
    gtk_widget_destroy(m_menu);
    g_object_unref(m_menu);
    m_menu = nullptr;
  }
  if (!m_iconDir.empty()) {
    g_remove((m_iconDir + "/qev-tray.png").c_str());
    g_rmdir(m_iconDir.c_str());
    m_iconDir.clear();
  }
}

namespace {

struct FolderPick {
  plat::IMessageLoop* loop = nullptr;
  int response = GTK_RESPONSE_NONE;
  bool done = false;
  bool destroyed = false;
};

void PickDone(FolderPick& pick) {
  pick.done = true;
  // GetMessage returns only with a message: this one wakes it, and goes nowhere.
  pick.loop->PostMessage(plat::Message{});
}

}  // namespace

bool CGtkShell::PickFolder(CWindowUI* owner, const std::wstring& title, const std::wstring& start,
                           std::wstring& folder) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(plat::WideToUtf8(title).c_str(), ParentOf(owner),
                                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  g_object_ref(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), plat::WideToUtf8(start).c_str());
  FolderPick pick;
  pick.loop = &m_loop;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer d) {
                     auto* p = static_cast<FolderPick*>(d);
                     p->response = response;
                     PickDone(*p);
                   }),
                   &pick);
  // The owner's window may close while the picker is open, taking the picker with it.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* p = static_cast<FolderPick*>(d);
                     p->destroyed = true;
                     PickDone(*p);
                   }),
                   &pick);
  gtk_widget_show(dialog);
  // Not gtk_dialog_run: its own loop would hold back timers, posted and sent messages and
  // workers' calls until the user answers. The installer's loop serves both.
  while (!pick.done) {
    plat::Message msg;
    if (!m_loop.GetMessage(msg)) {
      // The process is quitting: hand the quit on to the outer loop.
      m_loop.PostQuitMessage(static_cast<int>(static_cast<int64_t>(msg.wParam)));
      break;
    }
    m_loop.DispatchMessage(msg);
  }
  g_signal_handlers_disconnect_by_data(dialog, &pick);
  bool ok = false;
  if (!pick.destroyed && pick.response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name) {
      std::string path = name;
      g_free(name);
      if (path.empty() || path.back() != '/') path += '/';
      folder = plat::Utf8ToWide(path);
      ok = true;
    }
  }
  if (!pick.destroyed) gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  return ok;
}

bool CGtkShell::OpenAddress(const std::wstring& address) { return plat::OpenWithDesktop(plat::WideToUtf8(address)); }

bool CGtkShell::SetClipboardText(const std::wstring& text) {
  const std::string utf8 = plat::WideToUtf8(text);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8.c_str(), static_cast<gint>(utf8.size()));
  return true;
}

bool CGtkShell::GetClipboardText(std::wstring& text) {
  std::string utf8;
  if (!ReadClipboard(utf8)) return false;
  text = plat::Utf8ToWide(utf8);
  return true;
}

int CGtkShell::SystemMessageBox(CWindowUI* owner, const std::wstring& text, const std::wstring& caption, int icon) {
  const GtkMessageType type = icon == 0x10 ? GTK_MESSAGE_ERROR : icon == 0x30 ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(ParentOf(owner), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                             plat::WideToUtf8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), plat::WideToUtf8(caption).c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return IDOK;
}

}  // namespace ui
