// Helpers for tests that drive a real webview on the GTK main loop: wait for
// a page to load, and run script in it. Both give up after 20 seconds, so a
// page that never answers fails the test instead of hanging it.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

namespace tw::testing {

inline void wait_until_loaded(WebKitWebView* view) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((webkit_web_view_is_loading(view) || !webkit_web_view_get_uri(view)) &&
         std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, TRUE);
  }
}

// Runs an async function body in the page and returns its result as JSON,
// "error: ..." when it threw, or "timeout".
inline std::string run_script(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string json;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto* o = static_cast<Out*>(p);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (v) {
          char* j = jsc_value_to_json(v, 0);
          o->json = j ? j : "undefined";
          g_free(j);
          g_object_unref(v);
        } else {
          o->json = std::string("error: ") + (err ? err->message : "?");
          if (err) g_error_free(err);
        }
        o->done = true;
      },
      &out);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!out.done && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, TRUE);
  return out.done ? out.json : "timeout";
}

}  // namespace tw::testing
