#include "app/quick/quick_window_gtk.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
// Xlib names a macro Status, which is our result type.
#undef Status

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>

#include "app/web/solid_look.h"

namespace tw {
namespace {

// The panel page's own background where nothing composites windows (its
// solid look, "--qs-tint" of quick.css), light and dark.
GdkRGBA solid_background(bool dark) {
  return dark ? GdkRGBA{0x26 / 255.0, 0x26 / 255.0, 0x28 / 255.0, 1} : GdkRGBA{0xf6 / 255.0, 0xf1 / 255.0, 0xe9 / 255.0, 1};
}

PanelMonitor physical(GdkMonitor* monitor) {
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return {r.x * s, r.y * s, r.width * s, r.height * s, static_cast<double>(s)};
}

// Whether the X input focus is on `window` or a window inside it; none off
// X11. A keyboard grab (the shortcut's own while its keys are down, a menu)
// sends the focused window a focus-out and makes GTK call it inactive,
// although the focus stays where it was: only the server's focus tells.
std::optional<bool> x_focus_within(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window own = gdk_x11_window_get_xid(gdk);
  Window focus = None;
  int revert = 0;
  bool within = false;
  // A window that goes while we walk up ends the walk; it was not ours.
  gdk_x11_display_error_trap_push(display);
  XGetInputFocus(x, &focus, &revert);
  while (focus != None && focus != PointerRoot) {
    if (focus == own) {
      within = true;
      break;
    }
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == None || parent == root) break;
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return within;
}

class QuickWindowGtk final : public QuickWindowBackend {
 public:
  explicit QuickWindowGtk(QuickWindowHooks hooks) : hooks_(std::move(hooks)) {}
  ~QuickWindowGtk() override { destroy(); }

  bool exists() const override { return window_ != nullptr; }

  Status build() override {
    WebEngine* web = hooks_.web ? hooks_.web() : nullptr;
    if (!web) return Message("error.unknown").with("detail", "the webviews are not ready");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    const bool see_through = rgba && gdk_screen_is_composited(screen);
    // Where nothing composites, a see-through pixel shows black: the window
    // and the view show the page's own background from the first frame,
    // before the page has loaded.
    GdkRGBA background = see_through ? GdkRGBA{0, 0, 0, 0} : solid_background(hooks_.dark && hooks_.dark());
    GtkWidget* view = web->create_view("quick", page_for_screen("quick.html"), &background);
    if (!view) {
      gtk_widget_destroy(window);
      return Message("error.unknown").with("detail", "the webview could not be made");
    }
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, "Tidewell");
    gtk_window_set_role(w, "quick");
    gtk_window_set_decorated(w, FALSE);
    // Sized by the page through fixed hints (set_size): a window GTK holds
    // unresizable keeps the webview's natural size and never shrinks.
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_stick(w);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    if (see_through) {
      gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
    } else {
      GtkCssProvider* css = gtk_css_provider_new();
      gchar* rule = g_strdup_printf("window { background-color: rgb(%d, %d, %d); }", static_cast<int>(background.red * 255 + 0.5),
                                    static_cast<int>(background.green * 255 + 0.5), static_cast<int>(background.blue * 255 + 0.5));
      gtk_css_provider_load_from_data(css, rule, -1, nullptr);
      g_free(rule);
      gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    follow_compositing(window, view, *web);
    // A hidden panel is simply made again, on the visual the screen has now.
    screen_ = screen;
    composited_handler_ = g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer self) {
                                             auto* me = static_cast<QuickWindowGtk*>(self);
                                             if (me->window_ && !gtk_widget_get_visible(me->window_)) me->destroy();
                                           }),
                                           this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* me = static_cast<QuickWindowGtk*>(self);
                       // A grab, not a move elsewhere: pressing the shortcut
                       // over the panel must reach the toggle, not hide it.
                       if (x_focus_within(me->window_).value_or(false)) return FALSE;
                       if (me->hooks_.focus_lost) me->hooks_.focus_lost();
                       return FALSE;
                     }),
                     this);
    // Closed by other means (the window manager): absent, built again on the
    // next show.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* me = static_cast<QuickWindowGtk*>(self);
                       me->window_ = nullptr;
                       me->view_ = nullptr;
                       me->forget_window();
                     }),
                     this);
    window_ = window;
    view_ = GTK_WIDGET(view);
    set_size(static_cast<int>(kQuickWidth), static_cast<int>(kQuickMinHeight));
    page_ready_ = false;
    // Until the page has started, its field is not there to take keys: the
    // window keeps them, and hands them over once the page says it is ready.
    for (const char* signal : {"key-press-event", "key-release-event"}) {
      g_signal_connect(window, signal, G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                         return static_cast<QuickWindowGtk*>(self)->hold_key(event);
                       }),
                       this);
    }
    gtk_widget_grab_focus(view_);
    g_signal_connect(view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                       auto* me = static_cast<QuickWindowGtk*>(self);
                       me->note_press(*event);
                       me->forget_button_press();  // a menu opened from the keyboard has no press behind it
                       return FALSE;
                     }),
                     this);
    // The press that may open the context menu: it reaches the page, whose
    // answer comes back over IPC, after GTK is done with it.
    g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                       auto* me = static_cast<QuickWindowGtk*>(self);
                       me->forget_button_press();
                       me->button_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
                       return FALSE;
                     }),
                     this);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!snooper_) snooper_ = gtk_key_snooper_install(&QuickWindowGtk::snoop, this);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {};
  }

  void destroy() override {
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    forget_window();
  }

  std::optional<bool> visible() const override {
    if (!window_) return std::nullopt;
    return gtk_widget_get_visible(window_) != FALSE;
  }
  bool focused() const override {
    if (!window_) return false;
    if (auto x = x_focus_within(window_)) return *x;
    return gtk_window_is_active(GTK_WINDOW(window_));
  }

  std::optional<PanelMonitor> monitor_under_pointer() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    if (!monitor) return std::nullopt;
    return physical(monitor);
  }
  std::optional<PanelMonitor> primary_monitor() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return physical(monitor);
  }

  void move(PanelOrigin o) override {
    if (window_) gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(o.x)), static_cast<int>(std::lround(o.y)));
  }
  void resize(double width, double height) override {
    if (!window_) return;
    set_size(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
  }

  void remember_active_window() override {
    previous_ = 0;
    GdkScreen* screen = gdk_screen_get_default();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkWindow* active = screen ? gdk_screen_get_active_window(screen) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!active) return;
    if (GDK_IS_X11_WINDOW(active)) previous_ = gdk_x11_window_get_xid(active);
    g_object_unref(active);
  }

  void restore_active_window() override {
    if (!previous_) return;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = previous_;
    event.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: window managers honour it
    event.xclient.data.l[1] = CurrentTime;
    // A window that has gone meanwhile makes the request fail; nothing to do.
    gdk_x11_display_error_trap_push(display);
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x);
    gdk_x11_display_error_trap_pop_ignored(display);
    previous_ = 0;
  }

  void show_and_focus() override {
    if (!window_) return;
    gtk_widget_show(window_);
    focus();
  }
  void focus() override {
    if (!window_) return;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
  }
  void hide() override {
    if (window_) gtk_widget_hide(window_);
  }
  void set_keep_above(bool above) override {
    if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), above);
  }

  bool popup_menu(const std::array<std::string, 4>& labels, std::optional<std::string>& chosen) override {
    if (!window_) return false;
    static const char* const kIds[] = {"qs_open", "qs_reveal", "qs_preview", "qs_copy"};
    struct Run {
      GMainLoop* loop;
      std::optional<std::string>* chosen;
    } run{g_main_loop_new(nullptr, FALSE), &chosen};
    GtkWidget* menu = gtk_menu_new();
    for (size_t i = 0; i < labels.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(labels[i].c_str());
      g_object_set_data(G_OBJECT(item), "tw-id", const_cast<char*>(kIds[i]));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                         *static_cast<Run*>(data)->chosen =
                             static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tw-id"));
                       }),
                       &run);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), window_, nullptr);
    // The item's activate comes after the menu's deactivate; end the wait
    // once both have been handled.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
                       g_idle_add(+[](gpointer loop) -> gboolean {
                         g_main_loop_quit(static_cast<GMainLoop*>(loop));
                         return G_SOURCE_REMOVE;
                       }, static_cast<Run*>(data)->loop);
                     }),
                     &run);
    // The page asks over IPC, where GTK has no current event to place the
    // menu by: it goes where the pointer is over the panel. The right-click
    // that asked is handed over as the trigger: without it GTK takes the
    // button's release, which may come after the menu is up when the button
    // is held a moment, as a click beside the menu and closes it at once.
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkDisplay* display = gdk ? gdk_window_get_display(gdk) : nullptr;
    GdkDevice* pointer = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
    if (gdk && pointer) {
      GdkRectangle at{0, 0, 1, 1};
      gdk_window_get_device_position(gdk, pointer, &at.x, &at.y, nullptr);
      gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, button_press_);
    }
    bool shown = gtk_widget_get_visible(menu);
    if (shown) g_main_loop_run(run.loop);
    // GTK gives up on a menu whose pointer and keyboard grab failed.
    else g_printerr("[quick] the context menu could not take the pointer and keyboard\n");
    gtk_widget_destroy(menu);
    g_main_loop_unref(run.loop);
    forget_button_press();
    return true;
  }

  // The page tells this from inside the web engine's message handler; the
  // keys go back through GTK from the main loop, and those typed meanwhile
  // are still held, behind them.
  void page_ready() override {
    if (!window_ || page_ready_ || replay_) return;
    replay_ = g_idle_add(+[](gpointer self) -> gboolean {
      auto* me = static_cast<QuickWindowGtk*>(self);
      me->replay_ = 0;
      me->page_ready_ = true;
      std::deque<GdkEvent*> keys;
      keys.swap(me->held_keys_);
      for (GdkEvent* event : keys) {
        // Through GTK's own dispatch, as if the key came now: the view's
        // handling of keys (and its second pass) stays the same.
        if (me->window_ && gtk_widget_get_visible(me->window_)) gtk_main_do_event(event);
        gdk_event_free(event);
      }
      return G_SOURCE_REMOVE;
    }, this);
  }

  bool main_window_visible() const override { return main_window_exists(); }
  bool main_window_exists() const override { return hooks_.main_window_exists && hooks_.main_window_exists(); }

 private:
  // WebKit answers a key press in two passes: the press goes to the page, and
  // one the page leaves alone is handed back through gtk_main_do_event, with
  // the view told to pass its next press up to the window. GTK drops key
  // events of a window that is no longer viewable, so when that answer comes
  // after the panel hid (the shortcut hides it while Alt is still on its way
  // to the page) the view never sees it, and passes up instead the first key
  // typed after the next show: that key never reaches the field. A key
  // snooper sees events before GTK's check, so it hands such a second pass to
  // the view itself. Other keys of a hidden panel are still dropped.
  struct Press {
    guint32 time;
    guint16 keycode;
    guint keyval;
    bool operator==(const Press&) const = default;
  };
  static constexpr size_t kPressesKept = 16;

  static Press press_of(const GdkEventKey& event) { return {event.time, event.hardware_keycode, event.keyval}; }

  // Presses the view has had once; the second pass of one removes it. Those
  // the page handled never come back and age out.
  void note_press(const GdkEventKey& event) {
    auto it = std::find(first_passes_.begin(), first_passes_.end(), press_of(event));
    if (it != first_passes_.end()) {
      first_passes_.erase(it);
      return;
    }
    first_passes_.push_back(press_of(event));
    if (first_passes_.size() > kPressesKept) first_passes_.pop_front();
  }

  static gint snoop(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* me = static_cast<QuickWindowGtk*>(self);
    if (event->type != GDK_KEY_PRESS || !me->window_ || !me->view_) return FALSE;
    if (!event->window || gdk_window_is_viewable(event->window)) return FALSE;
    GtkWidget* target = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
    if (!target || gtk_widget_get_toplevel(target) != me->window_) return FALSE;
    if (std::find(me->first_passes_.begin(), me->first_passes_.end(), press_of(*event)) == me->first_passes_.end()) {
      return FALSE;
    }
    gboolean handled = FALSE;
    g_signal_emit_by_name(me->view_, "key-press-event", event, &handled);
    return TRUE;
  }

  // The window's size, the smallest and the largest the window manager may
  // give it alike.
  void set_size(int w, int h) {
    gtk_widget_set_size_request(view_, w, h);
    GdkGeometry hints{};
    hints.min_width = hints.max_width = w;
    hints.min_height = hints.max_height = h;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(GTK_WINDOW(window_), w, h);
  }

  // A key for a page that is not ready is kept (up to a bound: a page that
  // never starts must not hoard them); true when kept.
  gboolean hold_key(GdkEventKey* event) {
    if (page_ready_) return FALSE;
    if (held_keys_.size() < kKeysHeld) held_keys_.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return TRUE;
  }

  void forget_button_press() {
    if (button_press_) gdk_event_free(button_press_);
    button_press_ = nullptr;
  }

  // What belonged to the window that went.
  void forget_window() {
    forget_button_press();
    if (composited_handler_) g_signal_handler_disconnect(screen_, composited_handler_);
    composited_handler_ = 0;
    if (replay_) g_source_remove(replay_);
    replay_ = 0;
    for (GdkEvent* event : held_keys_) gdk_event_free(event);
    held_keys_.clear();
    page_ready_ = false;
    first_passes_.clear();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (snooper_) gtk_key_snooper_remove(snooper_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    snooper_ = 0;
  }

  QuickWindowHooks hooks_;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  unsigned long previous_ = 0;
  std::deque<Press> first_passes_;
  guint snooper_ = 0;
  static constexpr size_t kKeysHeld = 256;
  bool page_ready_ = false;
  guint replay_ = 0;
  std::deque<GdkEvent*> held_keys_;
  GdkEvent* button_press_ = nullptr;
  GdkScreen* screen_ = nullptr;
  gulong composited_handler_ = 0;
};

}  // namespace

std::unique_ptr<QuickWindowBackend> make_quick_window_gtk(QuickWindowHooks hooks) {
  return std::make_unique<QuickWindowGtk>(std::move(hooks));
}

}  // namespace tw
