#include "app/web/web_host.h"

#include <libsoup/soup.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "app/i18n/catalogues.h"
#include "app/instance/startup_args.h"
#include "app/web/bridge_script.h"
#include "app/web/main_thread.h"
#include "core/log.h"
#include "core/message.h"

namespace tw {

struct WebHost::ViewData {
  WebHost* host;
  WebKitWebView* view;
  std::string label;
  std::optional<GdkRGBA> background;
};

namespace {

// The engine sets a view's background back to its default whenever the page's
// colour scheme changes, yet takes the colour it was last given as no change:
// giving that colour again would do nothing. So it is given anew, by way of one
// a shade apart that nobody sees.
void give_background(WebKitWebView* view, const GdkRGBA& background) {
  GdkRGBA apart = background;
  apart.red = background.red > 0.5 ? background.red - 1 / 255.0 : background.red + 1 / 255.0;
  webkit_web_view_set_background_color(view, &apart);
  webkit_web_view_set_background_color(view, &background);
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type also goes in the headers: without it a script's fetch sees no
  // Content-Type, only the engine knows the type.
  if (!content_type.empty()) soup_message_headers_append(h, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool is_app_page(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string origin = std::string(kPageOrigin) + "/";
  return u.starts_with(origin);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> mibo_request(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string text = lossy_utf8(percent_decode(path));
  auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  return std::make_pair(text.substr(0, slash), text.substr(slash + 1));
}

WebHost::WebHost(const ApplicationContext& context, const std::filesystem::path& data_dir, CallHandler on_call,
                 bool allow_automation)
    : context_(context),
      bridge_(bridge_script(system_preferred_languages())),
      on_call_(std::move(on_call)),
      automation_(allow_automation),
      replies_(std::make_shared<OpenReplies>()) {
  std::string data = (data_dir / "webview" / "data").string();
  std::string cache = (data_dir / "webview" / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), serve_page, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, "mibo", serve_mibo, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, "asset", serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, "mibo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "mibo");
  // The preview page fetches files with byte ranges from its own origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

WebHost::~WebHost() {
  replies_.reset();
  for (auto& [view, data] : views_) g_object_weak_unref(G_OBJECT(view), on_view_destroyed, data);
  for (auto& [view, data] : views_) delete data;
  views_.clear();
  if (web_context_) g_object_unref(web_context_);
}

WebKitWebView* WebHost::create_view(const std::string& label, std::string_view page, const GdkRGBA* background) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, nullptr);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", ucm, "settings", settings,
                                            "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);

  auto* data = new ViewData{this, view, label, background ? std::optional<GdkRGBA>(*background) : std::nullopt};
  views_[view] = data;
  g_signal_connect(ucm, "script-message-with-reply-received::tidewell", G_CALLBACK(on_message), data);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
  g_object_weak_ref(G_OBJECT(view), on_view_destroyed, data);

  if (background) webkit_web_view_set_background_color(view, background);
  webkit_web_view_load_uri(view, ApplicationContext::page_url(page).c_str());
  return view;
}

void WebHost::set_background(WebKitWebView* view, const GdkRGBA& background) {
  auto it = views_.find(view);
  if (it != views_.end()) it->second->background = background;
  give_background(view, background);
}

// Each page a view commits to gets the view's background again; a page that
// then changes its colour scheme asks for it once more (the theme script).
void WebHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* d = static_cast<ViewData*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && d->background) give_background(view, *d->background);
}

void WebHost::on_view_destroyed(gpointer data, GObject*) {
  auto* d = static_cast<ViewData*>(data);
  d->host->views_.erase(d->view);
  delete d;
}

void WebHost::emit(std::string_view event, std::string_view payload_json) {
  std::string script = dispatch_script(event, payload_json);
  for (auto& [view, data] : views_) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void WebHost::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  std::string script = dispatch_script(event, payload_json);
  for (auto& [view, data] : views_) {
    if (data->label != label) continue;
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void WebHost::serve_page(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse r = host->context_.resolve(path ? path : "");
  finish(request, r.status, r.content_type, std::move(r.body), r.headers);
}

void WebHost::serve_mibo(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Security-Policy", host->context_.content_policy()},
                                                          {"Access-Control-Allow-Origin", "*"}};
  auto parts = mibo_request(path ? path : "");
  std::optional<FormFile> file;
  if (parts && host->form_reader_) file = host->form_reader_(parts->first, parts->second);
  if (!file) {
    finish(request, 404, "", "", headers);
    return;
  }
  headers.emplace_back("Cache-Control", file->cache_control);
  finish(request, 200, file->content_type, std::move(file->body), headers);
}

void WebHost::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  if (host->asset_handler_) {
    host->asset_handler_(request);
    return;
  }
  finish(request, 404, "", "", {});
}

// Replies the pages wait for. WebKit's reply and value objects must live and
// die on the main thread (its allocator aborts the process when one is freed
// elsewhere), while a call's answer is often produced, and its closure
// dropped, on an IPC worker. So the objects stay in this book, which only the
// main thread touches; the closure a command gets carries only the number of
// its entry.
class WebHost::OpenReplies {
 public:
  ~OpenReplies() {
    for (auto& [id, entry] : open_) release(entry);
  }

  uint64_t add(WebKitScriptMessageReply* reply, JSCValue* value) {
    uint64_t id = next_++;
    open_.emplace(id, Entry{webkit_script_message_reply_ref(reply), JSC_VALUE(g_object_ref(value))});
    return id;
  }

  // Answers and forgets the entry; later answers to it are ignored.
  void answer(uint64_t id, const std::string& text) {
    auto it = open_.find(id);
    if (it == open_.end()) return;
    Entry entry = it->second;
    open_.erase(it);
    JSCValue* s = jsc_value_new_string(jsc_value_get_context(entry.value), text.c_str());
    webkit_script_message_reply_return_value(entry.reply, s);
    g_object_unref(s);
    release(entry);
  }

 private:
  struct Entry {
    WebKitScriptMessageReply* reply;
    JSCValue* value;
  };
  static void release(Entry& entry) {
    webkit_script_message_reply_unref(entry.reply);
    g_object_unref(entry.value);
  }
  std::map<uint64_t, Entry> open_;
  uint64_t next_ = 1;
};

namespace {

std::atomic<size_t> g_released_off_main{0};

// Every message value is watched until it is freed: one freed off the main
// thread is a fault that tests look for.
void note_value_freed(gpointer, GObject*) {
  if (on_main_thread()) return;
  g_released_off_main.fetch_add(1, std::memory_order_relaxed);
  log_line("shell", "a web engine object was released off the main thread");
}

// Held by the closure that answers one call, wherever that closure goes. The
// entry is answered on the main thread; a closure dropped without answering
// answers it there as a fault.
class ReplyTicket {
 public:
  ReplyTicket(std::weak_ptr<WebHost::OpenReplies> book, uint64_t id) : book_(std::move(book)), id_(id) {}
  ~ReplyTicket() { run_on_main([book = book_, id = id_] { answer_entry(book, id, kNoReply); }); }
  ReplyTicket(const ReplyTicket&) = delete;
  ReplyTicket& operator=(const ReplyTicket&) = delete;

  // Called on the main thread, as the dispatcher promises.
  void answer(const std::string& text) const { answer_entry(book_, id_, text); }

 private:
  static constexpr const char* kNoReply = R"({"fault":"the command gave no reply"})";
  static void answer_entry(const std::weak_ptr<WebHost::OpenReplies>& book, uint64_t id, const std::string& text) {
    if (auto b = book.lock()) b->answer(id, text);
  }
  std::weak_ptr<WebHost::OpenReplies> book_;
  uint64_t id_;
};

}  // namespace

size_t web_objects_released_off_main() { return g_released_off_main.load(std::memory_order_relaxed); }

gboolean WebHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer p) {
  auto* data = static_cast<ViewData*>(p);
  WebHost* host = data->host;
  g_object_weak_ref(G_OBJECT(value), note_value_freed, nullptr);
  uint64_t id = host->replies_->add(reply, value);
  if (!is_app_page(webkit_web_view_get_uri(data->view))) {
    host->replies_->answer(id, R"({"fault":"not an application page"})");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    host->replies_->answer(id, R"({"fault":"malformed call"})");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string call(text ? text : "");
  g_free(text);
  auto ticket = std::make_shared<const ReplyTicket>(host->replies_, id);
  host->on_call_(data->label, std::move(call), [ticket](std::string envelope) { ticket->answer(envelope); });
  return TRUE;
}

gboolean WebHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // Pages stay on the application's own scheme; the web site opens in the
    // browser through open_website.
    if (!is_app_page(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean WebHost::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // Only text fields and selections get the usual editing menu; the rest of
  // the page behaves like an application, not a browser.
  bool editing = webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
  return editing ? FALSE : TRUE;
}

void WebHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tidewell");
  webkit_application_info_set_version(info, 0, 4, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* WebHost::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  return host->automation_view_ ? host->automation_view_() : nullptr;
}

}  // namespace tw
