#include "platform/pet_gtk/pet_gtk.h"

#include "platform/basics/basics.h"
#include "platform/pet_gtk/speech_bubble.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <map>
#include <thread>
#include <unordered_map>

namespace tw {

namespace {

// The primary monitor's frame in root coordinates: the pets' origin is its
// bottom-left corner.
GdkRectangle primary_frame() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!primary && display && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  GdkRectangle r{0, 0, 0, 0};
  if (primary) gdk_monitor_get_geometry(primary, &r);
  return r;
}

int ceil_px(double v) { return std::max(1, int(std::ceil(v - 1e-9))); }

// A rectangle of a window, from its bottom-left corner, as GTK's top-left one.
cairo_rectangle_int_t from_bottom(const PetRect& r, double window_height) {
  int x = int(std::floor(r.x)), y = int(std::floor(window_height - (r.y + r.height)));
  return {x, y, ceil_px(r.x + r.width - x), ceil_px(window_height - r.y - y)};
}

class GtkPetBackend final : public PetWindowBackend {
 public:
  GtkPetBackend() : main_(std::this_thread::get_id()), unmanaged_(wayland_session()) {
    // Asking the screen costs a round trip to the X server; it says when it
    // changes.
    if (GdkScreen* screen = gdk_screen_get_default()) {
      composited_ = gdk_screen_is_composited(screen);
      g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
    }
  }
  ~GtkPetBackend() override {
    if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, this);
    while (!windows_.empty()) close(windows_.begin()->first);
    for (auto& [key, s] : server_) cairo_surface_destroy(s.surface);
    for (auto& [text, s] : bubbles_) cairo_surface_destroy(s);
    if (bubble_shape_) cairo_region_destroy(bubble_shape_);
  }
  void set_views(PetViews* views) { views_ = views; }

  PetWindowId create_window(const PetRect& frame, bool in_fullscreen, bool shown, uint64_t pet_no) override {
    auto win = std::make_unique<Window>();
    win->owner = this;
    win->id = next_++;
    win->pet_no = pet_no;
    // On a Wayland desktop the compositor places a managed X window where it
    // likes (weston near the top left, sway at the left edge) and ignores its
    // moves, so a pet could neither stand on the floor nor walk. There the
    // windows stay outside the window manager, as the corner cards do, and
    // go exactly where they are put.
    GtkWidget* w = gtk_window_new(unmanaged_ ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    win->widget = w;
    gtk_window_set_title(GTK_WINDOW(w), "Mibo");
    gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
    gtk_window_stick(GTK_WINDOW(w));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(w), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(w), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(w), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_UTILITY);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w))) gtk_widget_set_visual(w, rgba);
    gtk_widget_set_app_paintable(w, TRUE);
    g_signal_connect(w, "draw", G_CALLBACK(on_draw), win.get());
    if (pet_no != 0) {
      gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
      g_signal_connect(w, "button-press-event", G_CALLBACK(on_press), win.get());
      g_signal_connect(w, "motion-notify-event", G_CALLBACK(on_motion), win.get());
      g_signal_connect(w, "button-release-event", G_CALLBACK(on_release), win.get());
    }
    win->frame = frame;
    place(*win);
    set_input(*win, std::nullopt);
    gtk_widget_realize(w);
    // Frame synchronisation with the window manager costs requests on every
    // frame (and a reply without one); the pets are never resized by it.
    if (GdkWindow* gw = gtk_widget_get_window(w); GDK_IS_X11_WINDOW(gw)) gdk_x11_window_set_frame_sync_enabled(gw, FALSE);
    win->in_fullscreen = in_fullscreen;
    win->shown = shown;
    if (shown) gtk_widget_show(w);
    PetWindowId id = win->id;
    windows_[id] = std::move(win);
    return id;
  }

  void set_frame(PetWindowId id, const PetRect& frame) override {
    Window* win = find(id);
    if (!win) return;
    const bool resized = ceil_px(frame.width) != ceil_px(win->frame.width) ||
                         ceil_px(frame.height) != ceil_px(win->frame.height);
    win->frame = frame;
    place(*win);
    if (resized) {
      set_input(*win, win->input);
      gtk_widget_queue_draw(win->widget);
    }
  }

  void set_origin(PetWindowId id, double x, double y) override {
    Window* win = find(id);
    if (!win) return;
    win->frame.x = x;
    win->frame.y = y;
    place(*win);
  }

  void set_input_area(PetWindowId id, std::optional<PetRect> area) override {
    Window* win = find(id);
    if (!win || win->input == area) return;
    set_input(*win, area);
  }

  void set_in_fullscreen(PetWindowId id, bool in_fullscreen) override {
    // X11 has no spaces to join; the pets simply stay above every window.
    if (Window* win = find(id)) win->in_fullscreen = in_fullscreen;
  }

  void set_shown(PetWindowId id, bool shown) override {
    Window* win = find(id);
    if (!win || win->shown == shown) return;
    win->shown = shown;
    if (shown) {
      gtk_widget_show(win->widget);
    } else {
      ungrab(*win);
      gtk_widget_hide(win->widget);
    }
  }

  void close(PetWindowId id) override {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    ungrab(*it->second);
    gtk_widget_destroy(it->second->widget);
    windows_.erase(it);
  }

  void set_sprites(PetWindowId id, std::vector<PetSprite> sprites) override {
    Window* win = find(id);
    if (!win) return;
    // Only what changed is drawn again: the old and new places of every pet
    // (and its bubble), not the whole width of a strip.
    cairo_region_t* damage = cairo_region_create();
    auto add = [&](const PetSprite& s) {
      cairo_rectangle_int_t r = from_bottom({s.x, 0, s.width, s.height}, win->frame.height);
      cairo_region_union_rectangle(damage, &r);
      if (s.bubble) {
        cairo_rectangle_int_t b = from_bottom(bubble_rect(s), win->frame.height);
        cairo_region_union_rectangle(damage, &b);
      }
    };
    std::map<uint64_t, const PetSprite*> old;
    for (const auto& s : win->sprites) old[s.pet_no] = &s;
    for (const auto& s : sprites) {
      auto it = old.find(s.pet_no);
      if (it != old.end() && same_look(*it->second, s, composited_)) {
        old.erase(it);
        continue;
      }
      add(s);
      if (it != old.end()) {
        add(*it->second);
        old.erase(it);
      }
    }
    for (const auto& [no, s] : old) add(*s);
    win->sprites = std::move(sprites);
    if (!cairo_region_is_empty(damage)) {
      paint_now(*win, damage);
      if (!composited_) cut_to_sprites(*win);
    }
    cairo_region_destroy(damage);
    prune_server();
  }

  bool primary_button_down() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
  }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int n = gdk_display_get_n_monitors(display);
    if (!primary && n > 0) primary = gdk_display_get_monitor(display, 0);
    if (!primary) return out;
    GdkRectangle origin;
    gdk_monitor_get_geometry(primary, &origin);
    auto add = [&](GdkMonitor* m) {
      GdkRectangle g, w;
      gdk_monitor_get_geometry(m, &g);
      gdk_monitor_get_workarea(m, &w);
      out.push_back({Rect{double(g.x - origin.x), double(g.y - origin.y), double(g.width), double(g.height)},
                     Rect{double(w.x - origin.x), double(w.y - origin.y), double(w.width), double(w.height)}});
    };
    add(primary);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (m != primary) add(m);
    }
    return out;
  }

  std::optional<Rect> fullscreen_front_window() override { return system_probes().fullscreen_front_window(); }

  bool on_main_thread() override { return std::this_thread::get_id() == main_; }

 private:
  struct Window {
    GtkPetBackend* owner = nullptr;
    PetWindowId id = 0;
    GtkWidget* widget = nullptr;
    uint64_t pet_no = 0;
    PetRect frame;
    std::optional<PetRect> input;
    std::vector<PetSprite> sprites;
    bool shown = false;
    bool in_fullscreen = false;
    bool grabbed = false;
  };
  // A frame held by the X server at the size a pet shows it at.
  struct Scaled {
    std::weak_ptr<const PetImage> image;
    cairo_surface_t* surface = nullptr;
    uint64_t used = 0;
  };
  // About 200 frames of the built-in form at its usual size (its walk and
  // the loops it rests in); a larger pet keeps its most recent frames.
  static constexpr size_t kServerBudget = size_t{8} << 20;
  struct ScaledKey {
    const PetImage* image;
    int width, height;
    bool operator==(const ScaledKey&) const = default;
  };
  struct ScaledHash {
    size_t operator()(const ScaledKey& k) const {
      return std::hash<const void*>()(k.image) ^ (size_t(k.width) << 20) ^ size_t(k.height);
    }
  };

  Window* find(PetWindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // Opacity shows only where a compositor blends the windows (see draw).
  static bool same_look(const PetSprite& a, const PetSprite& b, bool composited) {
    return a.image == b.image && a.x == b.x && a.width == b.width && a.height == b.height && a.facing == b.facing &&
           (!composited || a.opacity == b.opacity) && a.bubble == b.bubble && a.bubble_x == b.bubble_x &&
           a.bubble_y == b.bubble_y;
  }

  static PetRect bubble_rect(const PetSprite& s) {
    return {s.bubble_x - kBubbleWidth / 2 - 1, s.bubble_y - 1, kBubbleWidth + 2, kBubbleHeight + 2};
  }

  void place(Window& win) {
    GdkRectangle p = primary_frame();
    const int w = ceil_px(win.frame.width), h = ceil_px(win.frame.height);
    const int x = p.x + int(std::lround(win.frame.x));
    const int y = p.y + p.height - int(std::lround(win.frame.y)) - h;
    gtk_window_move(GTK_WINDOW(win.widget), x, y);
    gtk_window_resize(GTK_WINDOW(win.widget), w, h);
    gtk_widget_set_size_request(win.widget, w, h);
  }

  void set_input(Window& win, std::optional<PetRect> area) {
    win.input = area;
    cairo_region_t* region = cairo_region_create();
    if (area) {
      cairo_rectangle_int_t r = from_bottom(*area, win.frame.height);
      cairo_region_union_rectangle(region, &r);
    }
    gtk_widget_input_shape_combine_region(win.widget, region);
    cairo_region_destroy(region);
  }

  void ungrab(Window& win) {
    if (!win.grabbed) return;
    win.grabbed = false;
    if (GdkDisplay* display = gdk_display_get_default()) gdk_seat_ungrab(gdk_display_get_default_seat(display));
  }

  // The point of a pointer event in the pets' coordinates.
  static void to_pets(double x_root, double y_root, double& x, double& y) {
    GdkRectangle p = primary_frame();
    x = x_root - p.x;
    y = p.y + p.height - y_root;
  }

  static gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* win = static_cast<Window*>(data);
    GtkPetBackend* self = win->owner;
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS || !self->views_) return FALSE;
    double x, y;
    to_pets(event->x_root, event->y_root, x, y);
    self->views_->mouse_down(win->pet_no, x, y);
    if (self->views_->held(win->pet_no)) {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
      win->grabbed = gdk_seat_grab(seat, gtk_widget_get_window(widget), GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE,
                                   nullptr, reinterpret_cast<GdkEvent*>(event), nullptr, nullptr) ==
                     GDK_GRAB_SUCCESS;
    }
    return TRUE;
  }

  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* win = static_cast<Window*>(data);
    GtkPetBackend* self = win->owner;
    if (!self->views_ || !self->views_->held(win->pet_no)) return FALSE;
    double x, y;
    to_pets(event->x_root, event->y_root, x, y);
    self->views_->mouse_dragged(win->pet_no, x, y);
    return TRUE;
  }

  static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* win = static_cast<Window*>(data);
    GtkPetBackend* self = win->owner;
    if (event->button != 1 || !self->views_) return FALSE;
    self->ungrab(*win);
    double x, y;
    to_pets(event->x_root, event->y_root, x, y);
    self->views_->mouse_up(win->pet_no, x, y);
    return TRUE;
  }

  static void on_composited_changed(GdkScreen* screen, gpointer data) {
    auto* self = static_cast<GtkPetBackend*>(data);
    self->composited_ = gdk_screen_is_composited(screen);
    for (auto& [id, win] : self->windows_) {
      if (self->composited_) gtk_widget_shape_combine_region(win->widget, nullptr);
      else self->cut_to_sprites(*win);
      gtk_widget_queue_draw(win->widget);
    }
  }

  // Paints the damage at once: a pet changes every frame of its animation,
  // and waiting for the frame clock would cost a second turn of the main
  // loop each time. A window not on screen yet is drawn when it shows.
  void paint_now(Window& win, const cairo_region_t* damage) {
    GdkWindow* window = gtk_widget_get_window(win.widget);
    if (!window || !gtk_widget_get_mapped(win.widget)) {
      gtk_widget_queue_draw_region(win.widget, damage);
      return;
    }
    GdkDrawingContext* context = gdk_window_begin_draw_frame(window, damage);
    draw(win, gdk_drawing_context_get_cairo_context(context));
    gdk_window_end_draw_frame(window, context);
  }

  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* win = static_cast<Window*>(data);
    win->owner->draw(*win, cr);
    return TRUE;
  }

  void draw(Window& win, cairo_t* cr) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    const double window_height = gtk_widget_get_allocated_height(win.widget);
    for (const PetSprite& s : win.sprites) {
      // Without a compositor a window cannot let what lies behind it show
      // through: a faded pet and its bubble would only turn dark (the
      // colours thinned towards black), so they are drawn whole there.
      const double opacity = composited_ ? s.opacity : 1.0;
      if (s.image) {
        // Each frame goes to the X server once, at the size it shows at;
        // after that a frame costs one composite on the server, not an
        // upload of its pixels.
        cairo_surface_t* surface = on_server(win, s);
        const double left = std::round(s.x), top = std::round(window_height - s.height);
        cairo_save(cr);
        cairo_translate(cr, left, top);
        if (!s.facing) {
          cairo_translate(cr, ceil_px(s.width), 0);
          cairo_scale(cr, -1, 1);
        }
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
        if (opacity >= 1) cairo_paint(cr);
        else cairo_paint_with_alpha(cr, opacity);
        cairo_restore(cr);
      }
      if (s.bubble) {
        cairo_surface_t* bubble = bubble_surface(*s.bubble);
        PetRect r = bubble_rect(s);
        cairo_set_source_surface(cr, bubble, std::round(r.x), std::round(window_height - (r.y + r.height)));
        if (opacity >= 1) cairo_paint(cr);
        else cairo_paint_with_alpha(cr, opacity);
      }
    }
  }

  // Without a compositor, transparent pixels would show black: the window
  // is cut to the shape of what it shows instead.
  void cut_to_sprites(Window& win) {
    cairo_region_t* shape = cairo_region_create();
    const double window_height = win.frame.height;
    for (const PetSprite& s : win.sprites) {
      if (s.image) {
        const int w = ceil_px(s.width), h = ceil_px(s.height);
        cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(mask);
        cairo_surface_t* surface = at_size(*s.image, w, h);
        if (!s.facing) {
          cairo_translate(cr, w, 0);
          cairo_scale(cr, -1, 1);
        }
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        cairo_region_t* part = gdk_cairo_region_create_from_surface(mask);
        cairo_region_translate(part, int(std::round(s.x)), int(std::round(window_height - s.height)));
        cairo_region_union(shape, part);
        cairo_region_destroy(part);
        cairo_surface_destroy(mask);
      }
      if (s.bubble) {
        // The bubble's outline, placed where paint_now draws it: its
        // rounded corners and the sides of its tail are not the window's.
        if (!bubble_shape_) bubble_shape_ = speech_bubble_region();
        PetRect r = bubble_rect(s);
        cairo_region_t* part = cairo_region_copy(bubble_shape_);
        cairo_region_translate(part, int(std::round(r.x)), int(std::round(window_height - (r.y + r.height))));
        cairo_region_union(shape, part);
        cairo_region_destroy(part);
      }
    }
    gtk_widget_shape_combine_region(win.widget, shape);
    cairo_region_destroy(shape);
  }

  static cairo_surface_t* wrap(const PetImage& image) {
    return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.argb.data())),
                                               CAIRO_FORMAT_ARGB32, int(image.width), int(image.height),
                                               int(image.width) * 4);
  }

  // The image at w x h pixels in client memory: itself when it already has
  // that size, else a scaled copy. The caller owns the reference.
  static cairo_surface_t* at_size(const PetImage& image, int w, int h) {
    cairo_surface_t* source = wrap(image);
    if (int(image.width) == w && int(image.height) == h) return source;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(out);
    cairo_scale(cr, double(w) / image.width, double(h) / image.height);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(source);
    return out;
  }

  // The sprite's frame held by the X server at the size the pet shows it
  // at. The most recently drawn frames stay there (a walk cycle, a resting
  // loop), up to a byte budget; a frame nothing holds any more leaves early.
  cairo_surface_t* on_server(Window& win, const PetSprite& s) {
    ScaledKey key{s.image.get(), ceil_px(s.width), ceil_px(s.height)};
    auto it = server_.find(key);
    if (it != server_.end() && !it->second.image.expired()) {
      it->second.used = ++use_tick_;
      return it->second.surface;
    }
    if (it != server_.end()) drop_server(it);
    cairo_surface_t* out = gdk_window_create_similar_surface(gtk_widget_get_window(win.widget),
                                                             CAIRO_CONTENT_COLOR_ALPHA, key.width, key.height);
    cairo_t* cr = cairo_create(out);
    cairo_surface_t* source = at_size(*s.image, key.width, key.height);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(source);
    server_bytes_ += size_t(key.width) * key.height * 4;
    server_[key] = Scaled{s.image, out, ++use_tick_};
    while (server_bytes_ > kServerBudget && server_.size() > 1) {
      auto oldest = server_.begin();
      for (auto i = server_.begin(); i != server_.end(); ++i) {
        if (i->second.used < oldest->second.used) oldest = i;
      }
      drop_server(oldest);
    }
    return out;
  }

  template <class It>
  void drop_server(It it) {
    server_bytes_ -= size_t(it->first.width) * it->first.height * 4;
    cairo_surface_destroy(it->second.surface);
    server_.erase(it);
  }

  // Frames shown once (decoded on the fly) leave the X server when nothing
  // holds them any more.
  void prune_server() {
    if (++prune_tick_ % 64 != 0) return;
    for (auto it = server_.begin(); it != server_.end();) {
      if (it->second.image.expired()) {
        auto gone = it++;
        drop_server(gone);
      } else {
        ++it;
      }
    }
  }

  // A speech bubble with the emoji in it, drawn once per text.
  cairo_surface_t* bubble_surface(const std::string& text) {
    auto it = bubbles_.find(text);
    if (it != bubbles_.end()) return it->second;
    cairo_surface_t* s = draw_speech_bubble(text);
    bubbles_[text] = s;
    return s;
  }

  std::thread::id main_;
  // Whether the windows are kept outside the window manager (see create_window).
  bool unmanaged_ = false;
  bool composited_ = true;
  PetViews* views_ = nullptr;
  std::map<PetWindowId, std::unique_ptr<Window>> windows_;
  PetWindowId next_ = 1;
  std::unordered_map<ScaledKey, Scaled, ScaledHash> server_;
  size_t server_bytes_ = 0;
  uint64_t use_tick_ = 0;
  std::map<std::string, cairo_surface_t*> bubbles_;
  cairo_region_t* bubble_shape_ = nullptr;  // made when a window is first cut
  uint64_t prune_tick_ = 0;
};

class GtkPetWindows final : public PetWindows {
 public:
  GtkPetWindows() : views_(backend_) {
    backend_.set_views(&views_);
    set_main_pet_views(&views_);
  }
  ~GtkPetWindows() override {
    set_main_pet_views(nullptr);
    views_.close_all_pets();
  }
  PetViews& views() override { return views_; }

 private:
  GtkPetBackend backend_;
  PetViews views_;
};

}  // namespace

std::unique_ptr<PetWindows> install_pet_windows() { return std::make_unique<GtkPetWindows>(); }

}  // namespace tw
