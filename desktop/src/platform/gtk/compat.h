#pragma once

// The few places where WebKitGTK versions differ, in one spot. The backend
// targets the 4.1 API (GTK 3); 2.40 added script evaluation with a world name
// and async functions, and the 6.0 API hands script messages over as JSCValue.
// The answers' scheme reads a request's method and headers (2.36) and answers
// with a response of its own status and headers (2.36), so the 2.40 floor
// below covers it.

#include <webkit2/webkit2.h>

#include <string>

namespace vellorin::platform::gtk::compat {

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is needed (webkit_web_view_evaluate_javascript)"
#endif

// The text of a script message: what the page posted, as a string.
inline std::string script_message_text(void* message) {
#if WEBKIT_MAJOR_VERSION >= 6
  JSCValue* value = static_cast<JSCValue*>(message);
#else
  JSCValue* value =
      webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(message));
#endif
  if (!jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

// Fire-and-forget evaluation in the page's main world.
inline void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vellorin::platform::gtk::compat
