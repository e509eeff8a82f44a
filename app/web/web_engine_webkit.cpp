/*
 * Puts WebHost behind the WebEngine interface, so that callers deal in GtkWidget and SchemeRequest
 * and not in WebKit types. Calls on the engine go straight to the one host it owns, apart from
 * scripts, which run on the given view directly. Asset requests travel the other way: the host
 * hands over WebKit's request, which is wrapped here before the program's handler sees it. The
 * context in the setup is held by reference and must outlive the engine.
 */
#include "app/web/web_engine_webkit.h"

#include <libsoup/soup.h>

#include <cstring>
#include <memory>

#include "app/web/web_host.h"

namespace tw {

namespace {

// A borrowed request is valid only while the handler runs; an owned one holds a reference that the
// destructor drops.
class WebKitSchemeRequest final : public SchemeRequest {
 public:
  explicit WebKitSchemeRequest(WebKitURISchemeRequest* request, bool owned = false)
      : request_(request), owned_(owned) {}
  ~WebKitSchemeRequest() override {
    if (owned_) g_object_unref(request_);
  }
  WebKitSchemeRequest(const WebKitSchemeRequest&) = delete;
  WebKitSchemeRequest& operator=(const WebKitSchemeRequest&) = delete;

  std::optional<std::string> query() const override {
    const char* uri = webkit_uri_scheme_request_get_uri(request_);
    const char* q = uri ? std::strchr(uri, '?') : nullptr;
    if (!q) return std::nullopt;
    // For a URI ending in "?a=1#top" this gives "a=1"; a bare "?" gives an empty string, while no
    // "?" at all gives nullopt.
    std::string rest(q + 1);
    // A fragment is not part of the query.
    if (size_t hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    return rest;
  }

  std::unique_ptr<SchemeRequest> keep() override {
    // The copy takes its own reference, so it can be answered after the handler has returned and
    // this wrapper is gone.
    return std::make_unique<WebKitSchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_)), true);
  }

  std::string method() const override {
    const char* m = webkit_uri_scheme_request_get_http_method(request_);
    return m ? m : "GET";
  }

  std::string path() const override {
    const char* p = webkit_uri_scheme_request_get_path(request_);
    return p ? p : "";
  }

  std::optional<std::string> header(const char* name) const override {
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request_);
    const char* value = h ? soup_message_headers_get_one(h, name) : nullptr;
    if (!value) return std::nullopt;
    return std::string(value);
  }

  // Takes over the caller's reference to the body, dropped at the end; a null body is answered as
  // an empty stream whatever length was given.
  void finish(int status, const std::vector<std::pair<std::string, std::string>>& headers, GInputStream* body,
              int64_t length) override {
    if (!body) {
      body = g_memory_input_stream_new();
      length = 0;
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
      // The name is matched exactly, case included; the type is set on the response and also stays
      // among the headers.
      if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
      soup_message_headers_append(h, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, h);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request_, response);
    g_object_unref(response);
    g_object_unref(body);
  }

 private:
  WebKitURISchemeRequest* request_;
  bool owned_ = false;
};

class WebKitEngine final : public WebEngine {
 public:
  explicit WebKitEngine(const WebEngineSetup& setup)
      : host_(*setup.context, setup.data_dir, setup.on_call, setup.allow_automation) {}

  GtkWidget* create_view(const std::string& label, std::string_view page, const GdkRGBA* background) override {
    WebKitWebView* view = host_.create_view(label, page, background);
    return view ? GTK_WIDGET(view) : nullptr;
  }

  void set_background(GtkWidget* view, const GdkRGBA& background) override {
    if (view && WEBKIT_IS_WEB_VIEW(view)) host_.set_background(WEBKIT_WEB_VIEW(view), background);
  }

  void emit(std::string_view event, std::string_view payload_json) override { host_.emit(event, payload_json); }

  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override {
    host_.emit_to(label, event, payload_json);
  }

  void run_script(GtkWidget* view, std::string_view script) override {
    // The size is passed because a string_view need not end in a null byte; without a callback,
    // the script's result and errors go unreported.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void set_form_file_reader(FormFileReader reader) override { host_.set_form_file_reader(std::move(reader)); }

  void set_asset_handler(SchemeHandler handler) override {
    // Wrapping an empty handler would give the host a non-empty function, defeating its test for
    // none and its 404 answer.
    if (!handler) {
      host_.set_asset_handler({});
      return;
    }
    host_.set_asset_handler([handler = std::move(handler)](WebKitURISchemeRequest* request) {
      WebKitSchemeRequest wrapped(request);
      handler(wrapped);
    });
  }

  void set_automation_view_provider(std::function<GtkWidget*()> provider) override {
    if (!provider) {
      host_.set_automation_view_provider({});
      return;
    }
    host_.set_automation_view_provider([provider = std::move(provider)]() -> WebKitWebView* {
      GtkWidget* view = provider();
      // Any other widget counts as no view, since the host's callback must return a webview or
      // null.
      return view && WEBKIT_IS_WEB_VIEW(view) ? WEBKIT_WEB_VIEW(view) : nullptr;
    });
  }

 private:
  WebHost host_;
};

}  // namespace

std::unique_ptr<WebEngine> make_webkit_engine(const WebEngineSetup& setup) {
  // The constructor dereferences the context, so null has to be caught here.
  if (!setup.context) return nullptr;
  return std::make_unique<WebKitEngine>(setup);
}

}  // namespace tw
