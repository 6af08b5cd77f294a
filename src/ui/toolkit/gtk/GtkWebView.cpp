#include "ui/toolkit/gtk/GtkWebView.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "platform/TextConv.h"
#include "ui/toolkit/gtk/GtkSurface.h"
#include "ui/toolkit/gtk/WebKitLibrary.h"

namespace ui {
namespace {

constexpr char kBridgeScheme[] = "qev-bridge";
constexpr char kBridgeScript[] =
    "window.external = window.external || {};"
    "window.external.CVClientFunction = function (arg) {"
    "  var x = new XMLHttpRequest();"
    "  x.open('GET', 'qev-bridge://call/?' + encodeURIComponent(String(arg)), false);"
    "  x.send();"
    "  return x.responseText;"
    "};";

void AnswerBridge(WebKitURISchemeRequest* request, gpointer data) {
  const auto& wk = *static_cast<const WebKitLibrary*>(data);
  WebKitWebView* view = wk.webkit_uri_scheme_request_get_web_view(request);
  auto* self = view ? static_cast<CGtkWebView*>(g_object_get_data(G_OBJECT(view), "qev-web-view")) : nullptr;
  std::string answer;
  if (self) {
    const char* uri = wk.webkit_uri_scheme_request_get_uri(request);
    const char* query = uri ? std::strchr(uri, '?') : nullptr;
    gchar* argument = query ? g_uri_unescape_string(query + 1, nullptr) : nullptr;
    answer = plat::WideToUtf8(self->Control().FirePageCall(plat::Utf8ToWide(argument ? argument : "")));
    g_free(argument);
  }
  GBytes* bytes = g_bytes_new(answer.data(), answer.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = wk.webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.size()));
  wk.webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  SoupMessageHeaders* headers = wk.soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  wk.soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  wk.webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  wk.webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitUserContentManager* BridgeContent(const WebKitLibrary& wk) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    WebKitWebContext* context = wk.webkit_web_context_get_default();
    wk.webkit_web_context_register_uri_scheme(context, kBridgeScheme, AnswerBridge, const_cast<WebKitLibrary*>(&wk),
                                              nullptr);
    WebKitSecurityManager* security = wk.webkit_web_context_get_security_manager(context);
    wk.webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBridgeScheme);
    wk.webkit_security_manager_register_uri_scheme_as_secure(security, kBridgeScheme);
  }
  WebKitUserContentManager* content = wk.webkit_user_content_manager_new();
  WebKitUserScript* script = wk.webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  wk.webkit_user_content_manager_add_script(content, script);
  wk.webkit_user_script_unref(script);
  return content;
}

}  // namespace

CGtkWebView::CGtkWebView(const WebKitLibrary& wk, CGtkSurface& surface, CWebBrowserUI& control)
    : m_wk(wk), m_surface(surface), m_control(control) {
  WebKitUserContentManager* content = BridgeContent(wk);
  m_view = wk.webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  g_object_ref_sink(m_view);
  g_object_set_data(G_OBJECT(m_view), "qev-web-view", this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
                     auto* self = static_cast<CGtkWebView*>(d);
                     if (e == WEBKIT_LOAD_STARTED) self->m_failed = false;
                     if (e != WEBKIT_LOAD_FINISHED || self->m_failed) return;
                     const char* uri = self->m_wk.webkit_web_view_get_uri(v);
                     self->Control().FireDocumentComplete(plat::Utf8ToWide(uri ? uri : ""));
                   }),
                   this);
  g_signal_connect(m_view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer d) -> gboolean {
                     auto* self = static_cast<CGtkWebView*>(d);
                     self->m_failed = true;
                     self->Control().FireNavigateError(plat::Utf8ToWide(uri ? uri : ""), error ? -error->code : -1);
                     return FALSE;
                   }),
                   this);
  gtk_fixed_put(GTK_FIXED(m_surface.Fixed()), m_view, 0, 0);
}

CGtkWebView::~CGtkWebView() {
  g_signal_handlers_disconnect_by_data(m_view, this);
  g_object_set_data(G_OBJECT(m_view), "qev-web-view", nullptr);
  if (!gtk_widget_in_destruction(m_view)) gtk_widget_destroy(m_view);
  g_object_unref(m_view);
}

void CGtkWebView::Navigate(const std::wstring& url) {
  m_wk.webkit_web_view_load_uri(View(), plat::WideToUtf8(url).c_str());
}

void CGtkWebView::Refresh() { m_wk.webkit_web_view_reload(View()); }

void CGtkWebView::RunScript(const std::wstring& script) {
  const std::string s = plat::WideToUtf8(script);
  m_wk.webkit_web_view_evaluate_javascript(View(), s.c_str(), static_cast<gssize>(s.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

WebKitWebView* CGtkWebView::View() const { return reinterpret_cast<WebKitWebView*>(m_view); }

void CGtkWebView::SetBounds(const Rect& rc, bool visible) {
  visible = visible && !rc.IsEmpty();
  if (visible) {
    gtk_fixed_move(GTK_FIXED(m_surface.Fixed()), m_view, m_surface.Margin() + rc.left, m_surface.Margin() + rc.top);
    gtk_widget_set_size_request(m_view, rc.Width(), rc.Height());
  }
  gtk_widget_set_visible(m_view, visible);
}

}  // namespace ui
