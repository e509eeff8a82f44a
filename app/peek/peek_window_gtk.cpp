#include "app/peek/peek_window_gtk.h"

#include "app/peek/pdf_pages.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib names a macro Status, which is our result type.
#undef Status

#include <algorithm>
#include <optional>

#include "app/peek/peek_placement.h"

#include "app/context/context.h"
#include "app/web/window_theme.h"
#include "core/log.h"

namespace tw {
namespace {

// How long a first showing waits for the window manager to tell its frame:
// one that does not answer must not hold the preview back.
constexpr guint kFrameExtentsWaitMs = 400;

class PeekWindowGtkImpl final : public PeekWindowGtk {
 public:
  explicit PeekWindowGtkImpl(PeekWindowHooks hooks) : hooks_(std::move(hooks)) {}
  ~PeekWindowGtkImpl() override {
    if (window_) gtk_widget_destroy(window_);
  }

  bool exists() const override { return window_ != nullptr; }
  // A showing that waits for the frame's size is as good as done.
  bool visible() const override { return window_ && (waiting_ || gtk_widget_get_visible(window_)); }

  Status build(bool dark) override {
    WebEngine* web = hooks_.web ? hooks_.web() : nullptr;
    if (!web) return Message("error.unknown").with("detail", "the webviews are not ready");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GdkRGBA colour = window_background(dark);
    GtkWidget* view = web->create_view("peek", "peek.html", &colour);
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
    // The window manager tells the frame it will give it in a property.
    gtk_widget_add_events(window, GDK_PROPERTY_CHANGE_MASK);

    css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    paint_window(colour);

    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* me = static_cast<PeekWindowGtkImpl*>(self);
                       if (me->hooks_.close_requested) me->hooks_.close_requested();
                       return TRUE;  // kept: the next opening shows it where the user left it
                     }),
                     this);
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<PeekWindowGtkImpl*>(self)->note_position();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "property-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventProperty* event, gpointer self) -> gboolean {
                       auto* me = static_cast<PeekWindowGtkImpl*>(self);
                       if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) me->note_frame_extents();
                       return FALSE;
                     }),
                     this);
    // Taken away by other means (the display went): built again next time.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* me = static_cast<PeekWindowGtkImpl*>(self);
                       me->window_ = nullptr;
                       me->view_ = nullptr;
                       me->last_frame_.reset();
                       me->asked_.reset();
                       me->guessed_.reset();
                       me->told_.reset();
                       me->stop_waiting();
                       me->placed_by_user_ = false;
                       g_clear_object(&me->css_);
                     }),
                     this);
    window_ = window;
    view_ = view;
    return {};
  }

  void set_dark(bool dark) override {
    if (!window_) return;
    GdkRGBA colour = window_background(dark);
    paint_window(colour);
    if (WebEngine* web = hooks_.web ? hooks_.web() : nullptr) web->set_background(view_, colour);
  }

  void set_title(const std::string& title) override {
    if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }

  void show_item(const PeekItem& item, const std::string& caller) override {
    if (WebEngine* web = hooks_.web ? hooks_.web() : nullptr) {
      web->emit_to("peek", "peek-show", to_json_text(item.to_json()));
    }
    if (!window_) return;
    if (!gtk_widget_get_visible(window_)) {
      caller_ = caller;
      // Never shown yet: where the window manager can tell its frame first,
      // it comes up once, placed for its real size. The latest caller wins
      // meanwhile.
      if (!last_frame_ && await_frame_extents()) return;
    }
    show_window();
  }

  void hide() override {
    if (WebEngine* web = hooks_.web ? hooks_.web() : nullptr) web->emit_to("peek", "peek-hide", "null");
    if (!window_) return;
    stop_waiting();  // a showing still waiting is called off
    if (auto frame = frame_of(GTK_WINDOW(window_))) last_frame_ = frame;
    gtk_widget_hide(window_);
  }

  bool caller_is_dark(const std::string& caller) const override {
    if (!hooks_.window_exists || !hooks_.window_exists(caller)) return false;
    return hooks_.dark ? hooks_.dark(caller) : gtk_prefers_dark();
  }

  void focus_caller(const std::string& caller) override {
    if (hooks_.window_exists && hooks_.window_exists(caller) && hooks_.focus_window) hooks_.focus_window(caller);
  }

 private:
  // Shows the window; a hidden one is placed first, beside caller_ or where
  // the user left it. Once up, it stays where it is while the user moves
  // through the list.
  void show_window() {
    GtkWindow* w = GTK_WINDOW(window_);
    std::optional<ScreenPoint> at;
    if (!gtk_widget_get_visible(window_)) {
      at = placed_by_user_ && last_frame_ ? where_left(*last_frame_) : place_beside(caller_);
      // Never framed yet, its frame's size is a guess (unless the window
      // manager told it) until the window manager has framed it: it is
      // placed again then.
      guessed_ = at && !last_frame_ ? std::optional(frame_size()) : std::nullopt;
    }
    if (at) move_to(*at);
    gtk_window_deiconify(w);
    gtk_widget_show(window_);
    // Shown again, it is placed as the window manager sees fit, which moves
    // it where it was: it is asked again now that it is mapped.
    if (at) gtk_window_move(w, at->x, at->y);
  }

  // Asks an X11 window manager that offers it (EWMH's
  // _NET_REQUEST_FRAME_EXTENTS) for the frame it will give the window, which
  // it sets on the unmapped window; true while the answer is awaited: the
  // window is shown on the answer, or without it at the deadline.
  bool await_frame_extents() {
    if (waiting_) return true;
    if (told_) return false;
    GdkDisplay* display = gtk_widget_get_display(window_);
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    gtk_widget_realize(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk),
                                                     gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"))) {
      return false;
    }
    // Told already, for a showing that was called off.
    if (read_frame_extents()) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gdk_x11_window_get_xid(gdk);
    event.xclient.message_type = XInternAtom(x, "_NET_REQUEST_FRAME_EXTENTS", False);
    event.xclient.format = 32;
    gdk_x11_display_error_trap_push(display);
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x);
    gdk_x11_display_error_trap_pop_ignored(display);
    waiting_ = g_timeout_add(kFrameExtentsWaitMs, +[](gpointer self) -> gboolean {
      auto* me = static_cast<PeekWindowGtkImpl*>(self);
      me->waiting_ = 0;
      me->show_window();
      return G_SOURCE_REMOVE;
    }, this);
    return true;
  }

  // The window manager has set the frame it gives the window: a showing
  // that waited for it goes ahead.
  void note_frame_extents() {
    if (!read_frame_extents() || !waiting_) return;
    stop_waiting();
    show_window();
  }

  // Reads what the window manager's frame adds (_NET_FRAME_EXTENTS: left,
  // right, top, bottom) into told_ while the window has never been framed.
  bool read_frame_extents() {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk) || last_frame_) return false;
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    int got = XGetWindowProperty(x, gdk_x11_window_get_xid(gdk), XInternAtom(x, "_NET_FRAME_EXTENTS", False), 0, 4,
                                 False, XA_CARDINAL, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (got == Success && data && type == XA_CARDINAL && format == 32 && count == 4) {
      // Format 32 comes as longs; a scaled window counts logical pixels.
      const auto* e = reinterpret_cast<const long*>(data);
      int scale = std::max(1, gdk_window_get_scale_factor(gdk));
      told_ = ScreenSize{static_cast<int>((e[0] + e[1]) / scale), static_cast<int>((e[2] + e[3]) / scale)};
    }
    if (data) XFree(data);
    return told_.has_value();
  }

  void stop_waiting() {
    if (waiting_) g_source_remove(waiting_);
    waiting_ = 0;
  }

  // The app's window with this label on screen: each carries its label as
  // its role.
  static GtkWindow* shown_window(const std::string& label) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l && !found; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      const char* role = gtk_window_get_role(w);
      if (role && label == role && gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_widget_get_realized(GTK_WIDGET(w))) found = w;
    }
    g_list_free(all);
    return found;
  }

  // The window with its decorations, where the desktop shows it.
  static std::optional<ScreenRect> frame_of(GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(w))) return std::nullopt;
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk, &r);
    return ScreenRect{r.x, r.y, r.width, r.height};
  }

  // What the window manager's frame adds to the shown window's size; none
  // until it has framed the window.
  static ScreenSize decorations_of(GtkWindow* w) {
    std::optional<ScreenRect> frame = frame_of(w);
    if (!frame) return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return {std::max(0, frame->width - gdk_window_get_width(gdk)),
            std::max(0, frame->height - gdk_window_get_height(gdk))};
  }

  // The size it will have on screen: as it was when last shown, or its own
  // size with its frame; before the window manager has framed it, with the
  // frame it said it would give it, or else the one it gives the main
  // window.
  ScreenSize frame_size() const {
    if (last_frame_) return {last_frame_->width, last_frame_->height};
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    ScreenSize frame = decorations_of(GTK_WINDOW(window_));
    if (frame == ScreenSize{} && told_) {
      frame = *told_;
    } else if (frame == ScreenSize{}) {
      if (GtkWindow* main_window = shown_window("main"); main_window && gtk_window_get_decorated(main_window)) {
        frame = decorations_of(main_window);
      }
    }
    return {width + frame.width, height + frame.height};
  }

  // Beside the caller's window, on its monitor; centred on the primary
  // monitor when that window is not on screen.
  std::optional<ScreenPoint> place_beside(const std::string& caller) const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    ScreenSize size = frame_size();

    GtkWindow* owner = shown_window(caller);
    std::optional<ScreenRect> frame = owner ? frame_of(owner) : std::nullopt;
    GdkMonitor* monitor = owner ? gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(owner)))
                                : gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    if (!frame) {
      GdkRectangle r;
      gdk_monitor_get_geometry(monitor, &r);  // logical pixels, as the window's size
      return ScreenPoint{r.x + (r.width - size.width) / 2, r.y + (r.height - size.height) / 2};
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return place_preview(*frame, {area.x, area.y, area.width, area.height}, size);
  }

  // Where the user left it, moved into the work area of the monitor it is
  // on (or nearest to), which may have shrunk or gone since.
  static std::optional<ScreenPoint> where_left(const ScreenRect& frame) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_point(display, frame.x + frame.width / 2, frame.y + frame.height / 2);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return keep_inside(frame, {area.x, area.y, area.width, area.height});
  }

  // The window manager carries out the app's move in steps (a window shown
  // again first comes up where it was), so the place is the app's own until
  // the frame has stood where the app asked; any other place after that is
  // one the user gave it.
  void note_position() {
    if (!asked_) return;
    std::optional<ScreenRect> frame = frame_of(GTK_WINDOW(window_));
    if (!frame) return;
    if (guessed_ && decorations_of(GTK_WINDOW(window_)) != ScreenSize{}) {
      // Framed at last: placed again for its real size where the guess was
      // wrong, as the frame may now reach past the work area.
      bool wrong = *guessed_ != ScreenSize{frame->width, frame->height};
      guessed_.reset();
      if (wrong) {
        if (std::optional<ScreenPoint> at = place_beside(caller_)) move_to(*at);
      }
    }
    bool as_asked = frame->x == asked_->x && frame->y == asked_->y;
    if (!settled_) {
      settled_ = as_asked;
    } else if (!as_asked) {
      placed_by_user_ = true;
    }
  }

  // Moves the frame's top-left corner to `at`, a place of the app's own.
  void move_to(ScreenPoint at) {
    asked_ = at;
    settled_ = false;
    gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
  }

  // The window's own background, seen where the view does not cover it.
  void paint_window(const GdkRGBA& colour) {
    gchar* rule = g_strdup_printf("window { background-color: rgb(%d, %d, %d); }", static_cast<int>(colour.red * 255 + 0.5),
                                  static_cast<int>(colour.green * 255 + 0.5), static_cast<int>(colour.blue * 255 + 0.5));
    gtk_css_provider_load_from_data(css_, rule, -1, nullptr);
    g_free(rule);
  }

  PeekWindowHooks hooks_;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  std::optional<ScreenRect> last_frame_;  // when last hidden
  std::optional<ScreenPoint> asked_;      // the frame's place the app last asked for
  bool settled_ = false;                  // the frame has stood at asked_ since
  bool placed_by_user_ = false;
  std::optional<ScreenSize> guessed_;  // the frame's size it was placed for, unframed
  std::optional<ScreenSize> told_;    // what the frame adds, as the window manager said before framing it
  guint waiting_ = 0;                 // the deadline of a showing that waits for told_
  std::string caller_;                 // whose window it was last placed beside
};

void finish(SchemeRequest& request, AssetAnswer answer, bool with_body) {
  GInputStream* body = with_body ? answer.take_body() : nullptr;
  request.finish(answer.status, answer.headers, body, body ? static_cast<int64_t>(answer.length) : 0);
}

// A PDF page drawn on GLib's worker threads. The request object stays with
// the main thread: the worker sees only the path and what to draw.
struct PdfWork {
  PdfDraw draw;
  std::string path;
  PdfRequest want;
  PdfAnswer answer;
};
struct PdfReply {
  std::unique_ptr<SchemeRequest> request;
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
  finish(*reply->request, std::move(answer), reply->with_body);
  delete reply;
}

void answer_pdf_request(SchemeRequest& request, const PdfDraw& draw, std::string path, PdfRequest want,
                        const std::string& origin, bool with_body) {
  GTask* task = g_task_new(nullptr, nullptr, pdf_done,
                           new PdfReply{request.keep(), origin, with_body});
  g_task_set_task_data(task, new PdfWork{draw, std::move(path), want, {}},
                       [](gpointer p) { delete static_cast<PdfWork*>(p); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* work = static_cast<PdfWork*>(data);
    work->answer = work->draw(work->path, work->want);
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

}  // namespace

std::unique_ptr<PeekWindowGtk> make_peek_window_gtk(PeekWindowHooks hooks) {
  return std::make_unique<PeekWindowGtkImpl>(std::move(hooks));
}

void answer_preview_request(const PreviewScope& scope, SchemeRequest& request, const PdfDraw& draw_pdf) {
  const std::string verb = request.method();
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
  std::optional<std::string> range = request.header("Range");
  const std::string raw = request.path();
  std::string_view encoded = raw;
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
  if (std::optional<std::string> query = request.query()) {
    auto pdf = parse_pdf_request(*query);
    auto admitted = pdf ? scope.admitted(path) : std::nullopt;
    if (admitted && preview_content_type(*admitted) == "application/pdf") {
      answer_pdf_request(request, draw_pdf, admitted->string(), *pdf, origin, verb == "GET");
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
