// The webviews of the application: one WebKit web context whose website data
// lives in the data folder, the page scheme that serves the embedded pages
// with their content policy, the "mibo" and "asset" schemes, the bridge injected into
// every page, and the delivery of events to every page. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/context/context.h"
#include "app/web/web_engine.h"

namespace tw {

class WebHost {
 public:
  // The engine's own kinds of page call and pet form file: the host is the
  // WebKit side of that interface.
  using CallHandler = WebEngine::CallHandler;
  using FormFile = WebEngine::FormFile;
  using FormFileReader = WebEngine::FormFileReader;

  WebHost(const ApplicationContext& context, const std::filesystem::path& data_dir, CallHandler on_call,
          bool allow_automation);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // A new webview for the window with this label, with the bridge in place,
  // loading the page ("index.html", "notice.html?kind=..."), with the
  // background shown where the page paints nothing (before its first paint),
  // when given. The view is floating; the window it is packed into owns it.
  WebKitWebView* create_view(const std::string& label, std::string_view page, const GdkRGBA* background = nullptr);

  // The background of a view made here, kept for every page it loads.
  void set_background(WebKitWebView* view, const GdkRGBA& background);

  // Delivers an event to every page, or to the pages of one window.
  void emit(std::string_view event, std::string_view payload_json);
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json);

  void set_form_file_reader(FormFileReader reader) { form_reader_ = std::move(reader); }
  // Answers the "asset" scheme (files the preview page may load); without
  // one every request is not found.
  using SchemeHandler = std::function<void(WebKitURISchemeRequest* request)>;
  void set_asset_handler(SchemeHandler handler) { asset_handler_ = std::move(handler); }
  // Called when an automation session (WebDriver) asks for a browsing
  // context; answers the view it should drive.
  void set_automation_view_provider(std::function<WebKitWebView*()> provider) {
    automation_view_ = std::move(provider);
  }
  bool automation_allowed() const { return automation_; }

  // The replies pages are waiting for, kept on the main thread.
  class OpenReplies;

 private:
  struct ViewData;
  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static void serve_mibo(WebKitURISchemeRequest* request, gpointer self);
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_view_destroyed(gpointer data, GObject* view);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

  const ApplicationContext& context_;
  // The bridge every page gets, with the preferred languages read at start.
  std::string bridge_;
  CallHandler on_call_;
  FormFileReader form_reader_;
  SchemeHandler asset_handler_;
  std::function<WebKitWebView*()> automation_view_;
  bool automation_ = false;
  WebKitWebContext* web_context_ = nullptr;
  std::map<WebKitWebView*, ViewData*> views_;
  std::shared_ptr<OpenReplies> replies_;
};

// How many of the web engine's message objects were freed off the main
// thread since start; anything but 0 is a fault.
size_t web_objects_released_off_main();

// Splits a "mibo" request path into form id and file name: leading slashes
// dropped, percent-decoded (invalid UTF-8 replaced), split at the first "/".
std::optional<std::pair<std::string, std::string>> mibo_request(std::string_view path);

}  // namespace tw
