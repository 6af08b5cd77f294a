#include "ui/toolkit/gtk/GtkShell.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/Clipboard.h"
#include "platform/Process.h"
#include "platform/TextConv.h"
#include "ui/toolkit/WindowUI.h"
#include "ui/toolkit/gtk/GtkSurface.h"

namespace ui {
namespace {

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

CGtkShell::CGtkShell() { plat::SetClipboardReader(ReadClipboard); }

CGtkShell::~CGtkShell() {
  plat::SetClipboardReader(nullptr);
  RemoveTray();
}

bool CGtkShell::AddTray(const TrayIcon& icon) {
  RemoveTray();
  m_tray = icon;
  std::string iconName = "system-software-install";
  if (!icon.iconPng.empty()) {
    gchar* dir = g_dir_make_tmp("qev-tray-XXXXXX", nullptr);
    if (dir) {
      m_iconDir = dir;
      g_free(dir);
      const std::string path = m_iconDir + "/qev-tray.png";
      if (g_file_set_contents(path.c_str(), icon.iconPng.data(), static_cast<gssize>(icon.iconPng.size()), nullptr)) {
        iconName = "qev-tray";
      }
    }
  }
  m_indicator = app_indicator_new("qev-installer", iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!m_iconDir.empty()) app_indicator_set_icon_theme_path(m_indicator, m_iconDir.c_str());
  m_menu = gtk_menu_new();
  // An indicator has no click of its own: the first entry opens the window, and a middle
  // click on the icon activates it as well.
  GtkWidget* open = gtk_menu_item_new_with_label(plat::WideToUtf8(icon.tip).c_str());
  g_signal_connect(open, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                     auto* self = static_cast<CGtkShell*>(d);
                     if (self->m_tray.onActivate) self->m_tray.onActivate();
                   }),
                   this);
  gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), open);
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
  }
  gtk_widget_show_all(m_menu);
  app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
  app_indicator_set_secondary_activate_target(m_indicator, open);
  app_indicator_set_title(m_indicator, plat::WideToUtf8(icon.tip).c_str());
  app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
  return true;
}

bool CGtkShell::SetTrayTip(const std::wstring& tip) {
  if (!m_indicator) return false;
  m_tray.tip = tip;
  app_indicator_set_title(m_indicator, plat::WideToUtf8(tip).c_str());
  return true;
}

void CGtkShell::RemoveTray() {
  if (m_indicator) {
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(m_indicator);
    m_indicator = nullptr;
  }
  if (m_menu) {
    gtk_widget_destroy(m_menu);
    m_menu = nullptr;
  }
  if (!m_iconDir.empty()) {
    g_remove((m_iconDir + "/qev-tray.png").c_str());
    g_rmdir(m_iconDir.c_str());
    m_iconDir.clear();
  }
}

bool CGtkShell::PickFolder(CWindowUI* owner, const std::wstring& title, const std::wstring& start,
                           std::wstring& folder) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(plat::WideToUtf8(title).c_str(), ParentOf(owner),
                                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), plat::WideToUtf8(start).c_str());
  bool ok = false;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name) {
      std::string path = name;
      g_free(name);
      if (path.empty() || path.back() != '/') path += '/';
      folder = plat::Utf8ToWide(path);
      ok = true;
    }
  }
  gtk_widget_destroy(dialog);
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
