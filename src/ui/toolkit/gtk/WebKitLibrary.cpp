/*
 * Loads WebKitGTK and libsoup at run time and fills one static WebKitLibrary with their entry
 * points on the first call of WebKitLibrary::Get. Each field is looked up by its own name with
 * dlsym. After the first missing symbol, the short-circuit skips the rest and Get returns nullptr,
 * just as when either library fails to open. The result, good or not, is cached, so loading and
 * logging happen only once.
 */
#include "ui/toolkit/gtk/WebKitLibrary.h"

#include <dlfcn.h>

#include "shell/simpleLog.h"

namespace ui {
namespace {

// Stores the symbol address in the slot. A missing name leaves nullptr there and logs which entry
// point is absent.
bool Resolve(void* library, const char* name, void** slot) {
  *slot = dlsym(library, name);
  if (*slot) return true;
  Log(1, "[ERROR] web views unavailable: %s missing", name);
  return false;
}

const WebKitLibrary* Load() {
  // Kept loaded for the life of the process: web views and their callbacks live in it.
  void* webkit = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_LOCAL);
  // libsoup is opened only if WebKit opened. RTLD_LOCAL keeps both libraries' symbols out of the
  // global namespace, so they are reached only through dlsym on these handles, and neither handle
  // is closed.
  void* soup = webkit ? dlopen("libsoup-3.0.so.0", RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!webkit || !soup) {
    Log(1, "[ERROR] web views unavailable: %s", dlerror());
    return nullptr;
  }
  // Static, so the returned pointer stays valid for the life of the process.
  static WebKitLibrary lib;
  bool ok = true;
// Stringizes the field name for dlsym, so each field must carry the exact C name of its function.
// Once ok is false, && skips Resolve, so only the first missing name is logged.
#define QEV_RESOLVE(library, name) ok = ok && Resolve(library, #name, reinterpret_cast<void**>(&lib.name));
  QEV_RESOLVE(webkit, webkit_web_context_get_default)
  QEV_RESOLVE(webkit, webkit_web_context_register_uri_scheme)
  QEV_RESOLVE(webkit, webkit_web_context_get_security_manager)
  QEV_RESOLVE(webkit, webkit_security_manager_register_uri_scheme_as_cors_enabled)
  QEV_RESOLVE(webkit, webkit_security_manager_register_uri_scheme_as_secure)
  QEV_RESOLVE(webkit, webkit_user_content_manager_new)
  QEV_RESOLVE(webkit, webkit_user_content_manager_add_script)
  QEV_RESOLVE(webkit, webkit_user_script_new)
  QEV_RESOLVE(webkit, webkit_user_script_unref)
  QEV_RESOLVE(webkit, webkit_web_view_new_with_user_content_manager)
  QEV_RESOLVE(webkit, webkit_web_view_get_uri)
  QEV_RESOLVE(webkit, webkit_web_view_load_uri)
  QEV_RESOLVE(webkit, webkit_web_view_reload)
  QEV_RESOLVE(webkit, webkit_web_view_evaluate_javascript)
  QEV_RESOLVE(webkit, webkit_uri_scheme_request_get_web_view)
  QEV_RESOLVE(webkit, webkit_uri_scheme_request_get_uri)
  QEV_RESOLVE(webkit, webkit_uri_scheme_request_finish_with_response)
  QEV_RESOLVE(webkit, webkit_uri_scheme_request_finish_error)
  QEV_RESOLVE(webkit, webkit_uri_scheme_response_new)
  QEV_RESOLVE(webkit, webkit_uri_scheme_response_set_content_type)
  QEV_RESOLVE(webkit, webkit_uri_scheme_response_set_http_headers)
  QEV_RESOLVE(webkit, webkit_web_context_set_sandbox_enabled)
  QEV_RESOLVE(webkit, webkit_web_view_get_settings)
  QEV_RESOLVE(webkit, webkit_web_view_evaluate_javascript_finish)
  QEV_RESOLVE(webkit, webkit_web_view_get_main_resource)
  QEV_RESOLVE(webkit, webkit_web_resource_get_response)
  QEV_RESOLVE(webkit, webkit_uri_response_get_status_code)
  QEV_RESOLVE(webkit, webkit_navigation_policy_decision_get_navigation_action)
  QEV_RESOLVE(webkit, webkit_navigation_action_get_request)
  QEV_RESOLVE(webkit, webkit_uri_request_get_uri)
  QEV_RESOLVE(webkit, webkit_policy_decision_ignore)
  QEV_RESOLVE(webkit, webkit_response_policy_decision_get_response)
  QEV_RESOLVE(webkit, webkit_response_policy_decision_is_mime_type_supported)
  QEV_RESOLVE(webkit, webkit_uri_response_get_http_headers)
  QEV_RESOLVE(webkit, webkit_download_cancel)
  QEV_RESOLVE(webkit, webkit_download_get_request)
  QEV_RESOLVE(webkit, webkit_uri_response_get_uri)
  QEV_RESOLVE(soup, soup_message_headers_new)
  QEV_RESOLVE(soup, soup_message_headers_append)
  QEV_RESOLVE(soup, soup_message_headers_get_one)
#undef QEV_RESOLVE
  return ok ? &lib : nullptr;
}

}  // namespace

// The function-local static runs Load once, on the first call, even if calls race. Every later
// call returns the same pointer or nullptr.
const WebKitLibrary* WebKitLibrary::Get() {
  static const WebKitLibrary* lib = Load();
  return lib;
}

}  // namespace ui
