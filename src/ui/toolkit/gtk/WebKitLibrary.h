#pragma once
// WebKitGTK is loaded when the first web view is made, not when the program starts: linking
// it costs every start some 40 ms of dynamic loading, and the windows show their first frame
// before any page. The entry points the web views use, resolved once.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace ui {

struct WebKitLibrary {
#define QEV_WEBKIT_ENTRY(name) decltype(&::name) name = nullptr;
  QEV_WEBKIT_ENTRY(webkit_web_context_get_default)
  QEV_WEBKIT_ENTRY(webkit_web_context_register_uri_scheme)
  QEV_WEBKIT_ENTRY(webkit_web_context_get_security_manager)
  QEV_WEBKIT_ENTRY(webkit_security_manager_register_uri_scheme_as_cors_enabled)
  QEV_WEBKIT_ENTRY(webkit_security_manager_register_uri_scheme_as_secure)
  QEV_WEBKIT_ENTRY(webkit_user_content_manager_new)
  QEV_WEBKIT_ENTRY(webkit_user_content_manager_add_script)
  QEV_WEBKIT_ENTRY(webkit_user_script_new)
  QEV_WEBKIT_ENTRY(webkit_user_script_unref)
  QEV_WEBKIT_ENTRY(webkit_web_view_new_with_user_content_manager)
  QEV_WEBKIT_ENTRY(webkit_web_view_get_uri)
  QEV_WEBKIT_ENTRY(webkit_web_view_load_uri)
  QEV_WEBKIT_ENTRY(webkit_web_view_reload)
  QEV_WEBKIT_ENTRY(webkit_web_view_evaluate_javascript)
  QEV_WEBKIT_ENTRY(webkit_uri_scheme_request_get_web_view)
  QEV_WEBKIT_ENTRY(webkit_uri_scheme_request_get_uri)
  QEV_WEBKIT_ENTRY(webkit_uri_scheme_request_finish_with_response)
  QEV_WEBKIT_ENTRY(webkit_uri_scheme_request_finish_error)
  QEV_WEBKIT_ENTRY(webkit_uri_scheme_response_new)
  QEV_WEBKIT_ENTRY(webkit_uri_scheme_response_set_content_type)
  QEV_WEBKIT_ENTRY(webkit_uri_scheme_response_set_http_headers)
  QEV_WEBKIT_ENTRY(webkit_web_context_set_sandbox_enabled)
  QEV_WEBKIT_ENTRY(webkit_web_view_get_settings)
  QEV_WEBKIT_ENTRY(webkit_web_view_evaluate_javascript_finish)
  QEV_WEBKIT_ENTRY(webkit_web_view_get_main_resource)
  QEV_WEBKIT_ENTRY(webkit_web_resource_get_response)
  QEV_WEBKIT_ENTRY(webkit_uri_response_get_status_code)
  QEV_WEBKIT_ENTRY(webkit_navigation_policy_decision_get_navigation_action)
  QEV_WEBKIT_ENTRY(webkit_navigation_action_get_request)
  QEV_WEBKIT_ENTRY(webkit_uri_request_get_uri)
  QEV_WEBKIT_ENTRY(webkit_policy_decision_ignore)
  QEV_WEBKIT_ENTRY(webkit_response_policy_decision_get_response)
  QEV_WEBKIT_ENTRY(webkit_response_policy_decision_is_mime_type_supported)
  QEV_WEBKIT_ENTRY(webkit_uri_response_get_http_headers)
  QEV_WEBKIT_ENTRY(webkit_download_cancel)
  QEV_WEBKIT_ENTRY(webkit_download_get_request)
  QEV_WEBKIT_ENTRY(webkit_uri_response_get_uri)
  QEV_WEBKIT_ENTRY(soup_message_headers_new)
  QEV_WEBKIT_ENTRY(soup_message_headers_append)
  QEV_WEBKIT_ENTRY(soup_message_headers_get_one)
#undef QEV_WEBKIT_ENTRY

  // nullptr (with a log line, once) when the library or an entry point is missing.
  static const WebKitLibrary* Get();
};

}  // namespace ui
