/*
 * Builds one WebKit web view per web browser control, places it in the surface's GtkFixed and
 * passes page events on to the control. The first view also sets up the shared default web
 * context: the sandbox choice, the bridge scheme handler AnswerBridge and download cancelling.
 * Each view then gets its own content manager carrying the bridge script with its own token.
 * Signal handlers on the view turn load events into document-complete or navigate-error calls,
 * filter responses and navigations through the policy helpers, and gate the context menu.
 * AnswerBridge finds the view through the object data set in the constructor, and the destructor
 * clears that data.
 */
#include "ui/toolkit/gtk/GtkWebView.h"

#include <gtk/gtk.h>

#include <sys/random.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/TextConv.h"
#include "shell/simpleLog.h"
#include "ui/toolkit/gtk/GtkSurface.h"
#include "ui/toolkit/gtk/WebKitLibrary.h"
#include "ui/toolkit/gtk/WebViewPolicy.h"
#include "ui/toolkit/WebOrigin.h"

namespace ui {
namespace {

// Must match the scheme in the URL that BridgeScript builds, since AnswerBridge is registered for
// this name.
constexpr char kBridgeScheme[] = "qev-bridge";

// The bridge is injected into the top frame only, with a token of its view that nothing else
// in the page learns: a frame of another site, or a request made up by a page, has no token
// and gets no answer.
std::string BridgeScript(const std::string& token) {
  // The third argument of open is false, so the request is synchronous and CVClientFunction
  // returns the answer text directly. The token is quoted into the script as is; RandomToken makes
  // it hex only.
  return "window.external = window.external || {};"
         "(function () {"
         "  var token = '" + token + "';"
         "  window.external.CVClientFunction = function (arg) {"
         "    var x = new XMLHttpRequest();"
         "    x.open('GET', 'qev-bridge://call/?t=' + token + '&a=' + encodeURIComponent(String(arg)), false);"
         "    x.send();"
         "    return x.responseText;"
         "  };"
         "})();";
}

// Makes 16 random bytes into 32 lowercase hex characters, two per byte with the high nibble first.
// For example, byte 0xa7 gives "a7". getrandom may return fewer bytes than asked, so the loop
// calls it again for the rest.
std::string RandomToken() {
  unsigned char bytes[16] = {};
  size_t got = 0;
  while (got < sizeof(bytes)) {
    const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Ends the scheme request with a permission-denied error, so the page gets no answer text. The
// reason and the page URL go only to the log.
void Refuse(const WebKitLibrary& wk, WebKitURISchemeRequest* request, const char* why, const char* page) {
  Log(2, "[WARN] page bridge: call refused (%s), page=[%s].", why, page ? page : "");
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
  wk.webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Runs for each qev-bridge request from any view in the default context; data is the WebKitLibrary
// given at registration. The checks run in order: the request's view carries a CGtkWebView, the
// query starts with exactly "t=<token>&a=" for that view, and the control accepts the current page
// URL. Only then is the unescaped argument handed to FirePageCall. For example,
// "?t=<token>&a=hi%20there" yields the argument "hi there".
void AnswerBridge(WebKitURISchemeRequest* request, gpointer data) {
  const auto& wk = *static_cast<const WebKitLibrary*>(data);
  WebKitWebView* view = wk.webkit_uri_scheme_request_get_web_view(request);
  // The constructor sets this data and the destructor clears it, so a view being torn down yields
  // no object.
  auto* self = view ? static_cast<CGtkWebView*>(g_object_get_data(G_OBJECT(view), "qev-web-view")) : nullptr;
  const char* page = view ? wk.webkit_web_view_get_uri(view) : nullptr;
  if (!self) return Refuse(wk, request, "no view", page);
  const char* uri = wk.webkit_uri_scheme_request_get_uri(request);
  const char* query = uri ? std::strchr(uri, '?') : nullptr;
  const std::string prefix = "t=" + self->BridgeToken() + "&a=";
  // strncmp over the whole prefix means the full token must appear and be followed by "&a=". A
  // shorter token, a longer one or a different one fails at the first differing character.
  if (!query || std::strncmp(query + 1, prefix.c_str(), prefix.size()) != 0) {
    return Refuse(wk, request, "no token of this view", page);
  }
  const std::wstring pageUrl = plat::Utf8ToWide(page ? page : "");
  if (!self->Control().BridgeAllowedFrom(pageUrl)) return Refuse(wk, request, "page of another site", page);
  // A nullptr from unescaping becomes an empty argument.
  gchar* argument = g_uri_unescape_string(query + 1 + prefix.size(), nullptr);
  const std::string answer = plat::WideToUtf8(self->Control().FirePageCall(plat::Utf8ToWide(argument ? argument : "")));
  g_free(argument);
  // The response reads the answer through a memory stream over these bytes. The local references
  // are dropped only after the request has been finished with the response.
  GBytes* bytes = g_bytes_new(answer.data(), answer.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = wk.webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.size()));
  wk.webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  SoupMessageHeaders* headers = wk.soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The calling page's own origin only, never every site.
  wk.soup_message_headers_append(headers, "Access-Control-Allow-Origin", plat::WideToUtf8(ui::WebOrigin(pageUrl)).c_str());
  wk.webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  wk.webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The static flag makes the context setup run once per process, on the first view. Each call still
// creates a new content manager, and the caller owns its reference.
WebKitUserContentManager* BridgeContent(const WebKitLibrary& wk, const std::string& token) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    WebKitWebContext* context = wk.webkit_web_context_get_default();
    // Before the first web process starts; it cannot be changed afterwards.
    const bool sandboxed = WebSandboxWorks();
    wk.webkit_web_context_set_sandbox_enabled(context, sandboxed);
    Log(3, "[INFO] web views, sandbox=[%d].", sandboxed ? 1 : 0);
    // The library pointer given as handler data stays valid because WebKitLibrary::Get hands out a
    // static object.
    wk.webkit_web_context_register_uri_scheme(context, kBridgeScheme, AnswerBridge, const_cast<WebKitLibrary*>(&wk),
                                              nullptr);
    WebKitSecurityManager* security = wk.webkit_web_context_get_security_manager(context);
    // The page's XMLHttpRequest to this scheme is allowed through the CORS registration.
    // AnswerBridge then limits it with an Access-Control-Allow-Origin header naming the calling
    // page's origin.
    wk.webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBridgeScheme);
    wk.webkit_security_manager_register_uri_scheme_as_secure(security, kBridgeScheme);
    // Whatever still turns into a download (a scripted <a download>) is cancelled before a
    // byte is written.
    g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
                       const auto& lib = *static_cast<const WebKitLibrary*>(data);
                       WebKitURIRequest* request = lib.webkit_download_get_request(download);
                       const char* uri = request ? lib.webkit_uri_request_get_uri(request) : nullptr;
                       Log(2, "[WARN] web view: download cancelled, url=[%s].", uri ? uri : "");
                       lib.webkit_download_cancel(download);
                     }),
                     const_cast<WebKitLibrary*>(&wk));
  }
  WebKitUserContentManager* content = wk.webkit_user_content_manager_new();
  // Injected at document start in the top frame only, so window.external.CVClientFunction exists
  // before the page's own scripts run and subframes never see the token.
  WebKitUserScript* script = wk.webkit_user_script_new(BridgeScript(token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  wk.webkit_user_content_manager_add_script(content, script);
  wk.webkit_user_script_unref(script);
  return content;
}

// A navigation the engine abandoned for the next one is no failure of the page.
bool IsCancelledLoad(const GError* error) {
  // Only the cancelled code in the WebKitNetworkError domain counts. The same code from any other
  // domain is treated as a real failure.
  constexpr int kNetworkErrorCancelled = 302;
  return error && error->code == kNetworkErrorCancelled &&
         std::strcmp(g_quark_to_string(error->domain), "WebKitNetworkError") == 0;
}

// Runs on each view right after it is created, before any load. A view that has no settings object
// is left unchanged.
void Restrict(const WebKitLibrary& wk, WebKitWebView* view) {
  WebKitSettings* settings = wk.webkit_web_view_get_settings(view);
  if (!settings) return;
  g_object_set(settings, "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
               "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "enable-write-console-messages-to-stdout", FALSE, nullptr);
}

// Allocated in RunScript and taken back into a unique_ptr by ScriptFinished, so it is freed when
// the evaluation's callback runs.
struct PendingScript {
  ScriptDone done;
  const WebKitLibrary* wk;
};

// The script's result value is discarded. done receives an empty string on success or the error
// message on failure. A cancelled evaluation calls nothing.
void ScriptFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
  GError* error = nullptr;
  JSCValue* value = pending->wk->webkit_web_view_evaluate_javascript_finish(
      reinterpret_cast<WebKitWebView*>(source), result, &error);
  if (value) g_object_unref(value);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const std::wstring text = error ? plat::Utf8ToWide(error->message ? error->message : "script error") : std::wstring();
  if (error) g_error_free(error);
  if (!cancelled && pending->done) pending->done(text);
}

}  // namespace

// The token exists before BridgeContent builds the script from it. The object data is set before
// any load could reach AnswerBridge. ref_sink takes the floating reference, and the destructor's
// final unref balances it.
CGtkWebView::CGtkWebView(const WebKitLibrary& wk, CGtkSurface& surface, CWebBrowserUI& control)
    : m_wk(wk), m_surface(surface), m_control(control), m_bridgeToken(RandomToken()) {
  WebKitUserContentManager* content = BridgeContent(wk, m_bridgeToken);
  m_view = wk.webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  g_object_ref_sink(m_view);
  Restrict(wk, View());
  m_cancel = g_cancellable_new();
  g_object_set_data(G_OBJECT(m_view), "qev-web-view", this);
  // load-started resets m_failed and load-failed sets it, so a load that failed reports nothing
  // when it finishes. A clean finish reports by the main resource's HTTP status, with
  // ShowsAsLoaded choosing between document-complete and navigate-error. When there is no
  // response, the status is 0.
  g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer d) {
                     auto* self = static_cast<CGtkWebView*>(d);
                     if (e == WEBKIT_LOAD_STARTED) self->m_failed = false;
                     if (e == WEBKIT_LOAD_COMMITTED || e == WEBKIT_LOAD_FINISHED) self->m_navigating = false;
                     if (e != WEBKIT_LOAD_FINISHED || self->m_failed) return;
                     const WebKitLibrary& wk = self->m_wk;
                     const char* uri = wk.webkit_web_view_get_uri(v);
                     const std::wstring url = plat::Utf8ToWide(uri ? uri : "");
                     WebKitWebResource* main = wk.webkit_web_view_get_main_resource(v);
                     WebKitURIResponse* response = main ? wk.webkit_web_resource_get_response(main) : nullptr;
                     const int status = response ? static_cast<int>(wk.webkit_uri_response_get_status_code(response)) : 0;
                     if (ShowsAsLoaded(status)) self->Control().FireDocumentComplete(url);
                     else self->Control().FireNavigateError(url, status);
                   }),
                   this);
  // A cancelled load still sets m_failed, which keeps its FINISHED event quiet, but it leaves
  // m_navigating set because the next navigation is under way. Other errors report the negated
  // error code, so code 7 becomes -7, or -1 when there is no error object.
  g_signal_connect(m_view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer d) -> gboolean {
                     auto* self = static_cast<CGtkWebView*>(d);
                     self->m_failed = true;
                     if (IsCancelledLoad(error)) return FALSE;
                     self->m_navigating = false;
                     self->Control().FireNavigateError(plat::Utf8ToWide(uri ? uri : ""), error ? -error->code : -1);
                     return FALSE;
                   }),
                   this);
  // Returning TRUE suppresses the menu, so the menu shows only when AllowsContextMenu is true.
  g_signal_connect(m_view, "context-menu", G_CALLBACK(+[](WebKitWebView*, gpointer, GdkEvent*, gpointer, gpointer d) -> gboolean {
                     return !static_cast<CGtkWebView*>(d)->Control().AllowsContextMenu();
                   }),
                   this);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer d) -> gboolean {
                     const WebKitLibrary& wk = static_cast<CGtkWebView*>(d)->m_wk;
                     // Responses that ResponseShownInPlace accepts, judged from MIME support and
                     // Content-Disposition, proceed. Others are ignored, so they are neither
                     // displayed nor downloaded.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                       auto* answer = reinterpret_cast<WebKitResponsePolicyDecision*>(decision);
                       WebKitURIResponse* response = wk.webkit_response_policy_decision_get_response(answer);
                       SoupMessageHeaders* headers = response ? wk.webkit_uri_response_get_http_headers(response) : nullptr;
                       const char* disposition = headers ? wk.soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
                       const bool shown = wk.webkit_response_policy_decision_is_mime_type_supported(answer);
                       if (ResponseShownInPlace(shown, disposition ? disposition : "")) return FALSE;
                       const char* uri = response ? wk.webkit_uri_response_get_uri(response) : nullptr;
                       Log(2, "[WARN] web view: answer not shown and not saved, url=[%s].", uri ? uri : "");
                       wk.webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     // Every other decision type keeps the engine's default handling.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       return FALSE;
                     }
                     // Not through the type-checking casts: they would need the library linked.
                     auto* navigation = reinterpret_cast<WebKitNavigationPolicyDecision*>(decision);
                     WebKitNavigationAction* action = wk.webkit_navigation_policy_decision_get_navigation_action(navigation);
                     WebKitURIRequest* request = action ? wk.webkit_navigation_action_get_request(action) : nullptr;
                     const char* uri = request ? wk.webkit_uri_request_get_uri(request) : nullptr;
                     // Link navigations and new-window requests both pass through
                     // WebNavigationAllowed; a missing URI is checked as an empty string.
                     if (WebNavigationAllowed(uri ? uri : "")) return FALSE;
                     Log(2, "[WARN] web view: navigation refused, url=[%s].", uri ? uri : "");
                     wk.webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   this);
  // Placed at 0,0 at first; SetBounds moves and sizes it later.
  gtk_fixed_put(GTK_FIXED(m_surface.Fixed()), m_view, 0, 0);
}

// Handlers are disconnected and the object data cleared before the widget is destroyed, so neither
// signals nor AnswerBridge reach this object afterwards. The widget is destroyed only if GTK is
// not already destroying it, and then the reference from ref_sink is dropped.
CGtkWebView::~CGtkWebView() {
  // Scripts still running report nothing to a control that is gone.
  g_cancellable_cancel(m_cancel);
  g_object_unref(m_cancel);
  g_signal_handlers_disconnect_by_data(m_view, this);
  g_object_set_data(G_OBJECT(m_view), "qev-web-view", nullptr);
  if (!gtk_widget_in_destruction(m_view)) gtk_widget_destroy(m_view);
  g_object_unref(m_view);
}

// m_navigating stays true until the load commits, finishes or fails with a non-cancel error;
// Refresh depends on it.
void CGtkWebView::Navigate(const std::wstring& url) {
  m_navigating = true;
  m_wk.webkit_web_view_load_uri(View(), plat::WideToUtf8(url).c_str());
}

void CGtkWebView::Refresh() {
  // The windows refresh right after navigating; the engine would reload the page still
  // shown and drop the one asked for, which comes fresh anyway.
  if (m_navigating) return;
  m_wk.webkit_web_view_reload(View());
}

// Ownership of pending and its done callback passes to ScriptFinished. m_cancel lets the
// destructor cut off every evaluation still running.
void CGtkWebView::RunScript(const std::wstring& script, ScriptDone done) {
  const std::string s = plat::WideToUtf8(script);
  auto* pending = new PendingScript{std::move(done), &m_wk};
  m_wk.webkit_web_view_evaluate_javascript(View(), s.c_str(), static_cast<gssize>(s.size()), nullptr, nullptr,
                                           m_cancel, ScriptFinished, pending);
}

// The cast is plain, as for the decision types; m_view is the object the constructor created with
// WebKit.
WebKitWebView* CGtkWebView::View() const { return reinterpret_cast<WebKitWebView*>(m_view); }

// An empty rectangle hides the view whatever visible says, and a hidden view keeps its last
// position and size. Coordinates are shifted by the surface's shadow margin; for example, margin 8
// and rc.left 20 place the view at x 28.
void CGtkWebView::SetBounds(const Rect& rc, bool visible) {
  visible = visible && !rc.IsEmpty();
  if (visible) {
    gtk_fixed_move(GTK_FIXED(m_surface.Fixed()), m_view, m_surface.Margin() + rc.left, m_surface.Margin() + rc.top);
    gtk_widget_set_size_request(m_view, rc.Width(), rc.Height());
  }
  gtk_widget_set_visible(m_view, visible);
}

}  // namespace ui
