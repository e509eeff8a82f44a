#include "app/peek/peek_window_gtk.h"

#include "app/peek/pdf_pages.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>

#include "app/context/context.h"

namespace tw {
namespace {

GdkRGBA background(bool dark) {
  return dark ? GdkRGBA{25 / 255.0, 25 / 255.0, 24 / 255.0, 1} : GdkRGBA{246 / 255.0, 241 / 255.0, 232 / 255.0, 1};
}

class PeekWindowGtkImpl final : public PeekWindowGtk {
 public:
  explicit PeekWindowGtkImpl(PeekWindowHooks hooks) : hooks_(std::move(hooks)) {}
  ~PeekWindowGtkImpl() override {
    if (window_) gtk_widget_destroy(window_);
  }

  bool exists() const override { return window_ != nullptr; }
  bool visible() const override { return window_ && gtk_widget_get_visible(window_); }

  Status build(bool dark) override {
    WebHost* web = hooks_.web ? hooks_.web() : nullptr;
    if (!web) return Message("error.unknown").with("detail", "the webviews are not ready");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitWebView* view = web->create_view("peek", "peek.html");
    if (!view) {
      gtk_widget_destroy(window);
      return Message("error.unknown").with("detail", "the webview could not be made");
    }
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, "");
    gtk_window_set_role(w, "peek");
    gtk_window_set_default_size(w, kPeekWidth, kPeekHeight);
    GdkGeometry hints{};
    hints.min_width = kPeekMinWidth;
    hints.min_height = kPeekMinHeight;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_keep_above(w, TRUE);
    // The window that asked for the preview keeps the keyboard.
    gtk_window_set_focus_on_map(w, FALSE);

    GdkRGBA colour = background(dark);
    webkit_web_view_set_background_color(view, &colour);
    GtkCssProvider* css = gtk_css_provider_new();
    gchar* rule = g_strdup_printf("window { background-color: rgb(%d, %d, %d); }", static_cast<int>(colour.red * 255 + 0.5),
                                  static_cast<int>(colour.green * 255 + 0.5), static_cast<int>(colour.blue * 255 + 0.5));
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
    g_free(rule);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    centre_on_primary(w);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* me = static_cast<PeekWindowGtkImpl*>(self);
                       if (me->hooks_.close_requested) me->hooks_.close_requested();
                       return TRUE;  // kept: the next opening shows it where the user left it
                     }),
                     this);
    // Taken away by other means (the display went): built again next time.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<PeekWindowGtkImpl*>(self)->window_ = nullptr;
                     }),
                     this);
    window_ = window;
    return {};
  }

  void set_title(const std::string& title) override {
    if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }

  void show_item(const PeekItem& item) override {
    if (WebHost* web = hooks_.web ? hooks_.web() : nullptr) {
      web->emit_to("peek", "peek-show", to_json_text(item.to_json()));
    }
    if (!window_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_widget_show(window_);
  }

  void hide() override {
    if (WebHost* web = hooks_.web ? hooks_.web() : nullptr) web->emit_to("peek", "peek-hide", "null");
    if (window_) gtk_widget_hide(window_);
  }

  bool caller_is_dark(const std::string& caller) const override {
    return hooks_.window_exists && hooks_.window_exists(caller) && gtk_prefers_dark();
  }

  void focus_caller(const std::string& caller) override {
    if (hooks_.window_exists && hooks_.window_exists(caller) && hooks_.focus_window) hooks_.focus_window(caller);
  }

 private:
  static void centre_on_primary(GtkWindow* w) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);  // logical pixels, as the window's size
    gtk_window_move(w, r.x + (r.width - kPeekWidth) / 2, r.y + (r.height - kPeekHeight) / 2);
  }

  PeekWindowHooks hooks_;
  GtkWidget* window_ = nullptr;
};

bool contains_dark(const char* text) {
  if (!text) return false;
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s.find("dark") != std::string::npos;
}

void finish(WebKitURISchemeRequest* request, AssetAnswer answer, bool with_body) {
  GInputStream* body = with_body ? answer.take_body() : nullptr;
  gint64 length = body ? static_cast<gint64>(answer.length) : 0;
  if (!body) body = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

// A PDF page drawn on GLib's worker threads. The request object stays with
// the main thread: the worker sees only the path and what to draw.
struct PdfWork {
  std::string path;
  PdfRequest want;
  PdfAnswer answer;
};
struct PdfReply {
  WebKitURISchemeRequest* request;
  std::string origin;
  bool with_body;
};

void pdf_done(GObject*, GAsyncResult* result, gpointer data) {
  auto* reply = static_cast<PdfReply*>(data);
  auto* work = static_cast<PdfWork*>(g_task_get_task_data(G_TASK(result)));
  AssetAnswer answer;
  answer.headers = {{"Access-Control-Allow-Origin", reply->origin},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Cache-Control", "no-store"}};
  std::string body;
  switch (work->answer.kind) {
    case PdfAnswer::Kind::pages:
      answer.status = 200;
      answer.headers.emplace_back("Content-Type", "application/json");
      body = "{\"pages\":" + std::to_string(work->answer.pages) + "}";
      break;
    case PdfAnswer::Kind::image:
      answer.status = 200;
      answer.headers.emplace_back("Content-Type", "image/png");
      body = std::move(work->answer.png);
      break;
    case PdfAnswer::Kind::empty:
      answer.status = 204;
      break;
    case PdfAnswer::Kind::broken:
      answer.status = 422;
      break;
  }
  if (!body.empty()) {
    answer.length = body.size();
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    answer.body = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  finish(reply->request, std::move(answer), reply->with_body);
  g_object_unref(reply->request);
  delete reply;
}

void answer_pdf_request(WebKitURISchemeRequest* request, std::string path, PdfRequest want, const std::string& origin,
                        bool with_body) {
  GTask* task = g_task_new(nullptr, nullptr, pdf_done,
                           new PdfReply{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), origin, with_body});
  g_task_set_task_data(task, new PdfWork{std::move(path), want, {}},
                       [](gpointer p) { delete static_cast<PdfWork*>(p); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* work = static_cast<PdfWork*>(data);
    work->answer = render_pdf(work->path, work->want);
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

}  // namespace

std::unique_ptr<PeekWindowGtk> make_peek_window_gtk(PeekWindowHooks hooks) {
  return std::make_unique<PeekWindowGtkImpl>(std::move(hooks));
}

bool gtk_prefers_dark() {
  if (contains_dark(g_getenv("GTK_THEME"))) return true;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  bool dark = prefer_dark || contains_dark(theme);
  g_free(theme);
  return dark;
}

void answer_preview_request(const PreviewScope& scope, WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view verb = method ? method : "GET";
  std::string origin(kPageOrigin);
  if (verb == "OPTIONS") {
    // The preflight of a fetch that sends a Range header.
    AssetAnswer answer;
    answer.status = 204;
    answer.headers = {{"Access-Control-Allow-Origin", origin},
                      {"Access-Control-Allow-Methods", "GET, HEAD"},
                      {"Access-Control-Allow-Headers", "Range"},
                      {"Access-Control-Max-Age", "600"}};
    finish(request, std::move(answer), false);
    return;
  }
  if (verb != "GET" && verb != "HEAD") {
    AssetAnswer answer;
    answer.status = 405;
    answer.headers = {{"Access-Control-Allow-Origin", origin}, {"Allow", "GET, HEAD"}};
    finish(request, std::move(answer), false);
    return;
  }
  std::optional<std::string> range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
  }
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string_view encoded = raw ? raw : "";
  while (!encoded.empty() && encoded.front() == '/') encoded.remove_prefix(1);
  gchar* decoded = g_uri_unescape_string(std::string(encoded).c_str(), nullptr);
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  // Only absolute paths name files; the scope decides which of them.
  if (path.empty() || path.front() != '/') {
    AssetAnswer none;
    none.headers = {{"Access-Control-Allow-Origin", origin}};
    finish(request, std::move(none), false);
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view whole = uri ? uri : "";
  if (size_t q = whole.find('?'); q != std::string_view::npos) {
    auto pdf = parse_pdf_request(whole.substr(q + 1));
    auto admitted = pdf ? scope.admitted(path) : std::nullopt;
    if (admitted && preview_content_type(*admitted) == "application/pdf") {
      answer_pdf_request(request, admitted->string(), *pdf, origin, verb == "GET");
      return;
    }
    AssetAnswer none;
    none.headers = {{"Access-Control-Allow-Origin", origin}};
    finish(request, std::move(none), false);
    return;
  }
  finish(request, open_preview_asset(scope, path, range, origin), verb == "GET");
}

}  // namespace tw
