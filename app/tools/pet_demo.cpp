// The desktop pet on its own: a GTK main loop on X11, the pets' windows and
// the pet module, for the end-to-end script and the measurements.
//
//   tw_pet_demo [--forms LIST] [--size SIZE] [--drag 0|1] [--react 0|1]
//               [--wander 0|1] [--moods 0|1] [--seconds N] [--below]
//               [--copies N] [--seed N]
//
// --below opens an ordinary window under the pets that reports every click
// it receives on standard output ("below-click X Y"), to check that clicks
// pass through the pets. --copies N installs N copies of the built-in form
// as "copy_1" ... "copy_N" in the forms folder first. The program prints
// "first-pet-ms N" once the first pet is on screen. --seed fixes the pets'
// random choices (their first ones included). --moods 0 keeps the machine's
// state (its load, the user away, a full disk, the night) from setting the
// pets' mood, so that no mood bubble shows. Every usage count the pets make
// is printed as "count KEY" ("count pet.petted" once a stroke is noticed).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "core/atomic_file.h"
#include "modules/pet_desktop/pet_desktop_module.h"
#include "modules/pet_desktop/tabby_form.h"
#include "platform/pet_gtk/pet_gtk.h"

namespace {

using tw::Clip;

const auto g_start = std::chrono::steady_clock::now();
std::thread::id g_main;

gboolean run_job(gpointer data) {
  (*static_cast<tw::Job*>(data))();
  return G_SOURCE_REMOVE;
}

tw::MainRunner gtk_runner() {
  return std::make_shared<const std::function<void(tw::Job)>>([](tw::Job job) {
    if (!job) return;
    if (std::this_thread::get_id() == g_main) return job();
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new tw::Job(std::move(job)),
                    [](gpointer p) { delete static_cast<tw::Job*>(p); });
  });
}

// Installs the built-in form again under other ids, as a package would.
void install_copies(const std::filesystem::path& forms, int n) {
  for (int i = 1; i <= n; ++i) {
    std::filesystem::path dir = forms / ("copy_" + std::to_string(i));
    (void)tw::write_file_atomic(dir / "form.json", tw::tabby_manifest_text());
    for (size_t c = 0; c < tw::kClipCount; ++c) {
      auto frames = tw::tabby_frames(static_cast<Clip>(c));
      for (size_t f = 0; f < frames.size(); ++f) {
        (void)tw::write_file_atomic(tw::frame_path(forms, dir.filename().string(), tw::CLIP_NAMES[c], f),
                                    frames[f]);
      }
    }
  }
}

gboolean on_below_click(GtkWidget*, GdkEventButton* event, gpointer) {
  std::printf("below-click %d %d\n", int(event->x_root), int(event->y_root));
  std::fflush(stdout);
  return TRUE;
}

void open_below() {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Below");
  GdkRectangle r;
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &r);
  gtk_window_move(GTK_WINDOW(w), r.x, r.y);
  gtk_window_set_default_size(GTK_WINDOW(w), r.width, r.height);
  gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
  gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(w, "button-press-event", G_CALLBACK(on_below_click), nullptr);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background: #6b8fb5; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_show(w);
}

gboolean watch_first_pet(gpointer) {
  for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_mapped(GTK_WIDGET(w)) && g_strcmp0(gtk_window_get_title(w), "Mibo") == 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
      std::printf("first-pet-ms %lld\n", static_cast<long long>(ms.count()));
      std::fflush(stdout);
      return G_SOURCE_REMOVE;
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string forms = "tabby", size = "medium";
  bool drag = true, react = true, wander = true, moods = true, below = false;
  int seconds = 0, copies = 0;
  std::optional<uint64_t> seed;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--forms") forms = next();
    else if (a == "--size") size = next();
    else if (a == "--drag") drag = next() != "0";
    else if (a == "--react") react = next() != "0";
    else if (a == "--wander") wander = next() != "0";
    else if (a == "--moods") moods = next() != "0";
    else if (a == "--seconds") seconds = std::atoi(next().c_str());
    else if (a == "--copies") copies = std::atoi(next().c_str());
    else if (a == "--below") below = true;
    else if (a == "--seed") seed = std::strtoull(next().c_str(), nullptr, 10);
  }

  g_main = std::this_thread::get_id();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "tw_pet_demo: no X11 display\n");
    return 1;
  }
  if (copies > 0) install_copies(tw::mibos_dir(), copies);
  if (below) open_below();
  auto windows = tw::install_pet_windows();

  tw::PetModuleDeps deps = tw::PetModuleDeps::real();
  if (seed) deps.seed = [s = *seed] { return s; };
  deps.count = [count = deps.count](std::string_view key) {
    count(key);
    std::printf("count %.*s\n", int(key.size()), key.data());
    std::fflush(stdout);
  };
  tw::PetModule pet(tw::mibos_dir(), deps);
  tw::ModuleContext context;
  context.id = "pet.desktop";
  context.events = tw::drop_event();
  context.main_runner = gtk_runner();
  for (const auto& t : pet.manifest().toggles) context.toggles[t.id] = t.default_value;
  context.toggles["drag"] = drag;
  context.toggles["react_pointer"] = react;
  context.toggles["fade_under_pointer"] = react;
  context.toggles["wander"] = wander;
  if (!moods) {
    for (const char* map : {"map_away", "map_busy", "map_disk", "map_night"}) context.toggles[map] = false;
  }
  context.choices = {{"form", forms}, {"size", size}};
  if (auto started = pet.start(context); !started.ok()) {
    std::fprintf(stderr, "tw_pet_demo: %s\n", started.error().text().c_str());
    return 1;
  }
  (void)pet.call("set_active", tw::Json{{"active", true}});
  g_timeout_add(5, watch_first_pet, nullptr);
  if (seconds > 0) {
    g_timeout_add_seconds(guint(seconds), [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  gtk_main();
  pet.stop();
  // Runs the jobs the stop posted (closing the windows) before leaving.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return 0;
}
