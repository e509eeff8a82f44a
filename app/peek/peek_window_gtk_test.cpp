// The asset scheme in a real webview: a page of the app's own origin fetches
// admitted files, whole or by range, and nothing else. Needs a display (the
// end-to-end script provides one under Xvfb); skipped without.
#include "app/peek/peek_window_gtk.h"

#include <cairo-pdf.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
// After gtest, which has a type of Xlib's macro None.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib names a macro Status, which is our result type.
#undef Status

#include <chrono>
#include <cmath>
#include <fstream>

#include "app/context/context.h"
#include "app/peek/pdf_drawer.h"
#include "app/web/main_thread.h"
#include "app/web/testing/webview_test_util.h"
#include "app/web/web_engine_webkit.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

const std::string kPage = "<!doctype html><html><head><meta charset=utf-8></head><body>peek</body></html>";

struct AssetSchemePage : ::testing::Test {
  EmbeddedFile files[1] = {
      {"/index.html", reinterpret_cast<const unsigned char*>(kPage.data()), kPage.size(), kPage.size(), false},
  };
  std::unique_ptr<ApplicationContext> context;
  std::unique_ptr<WebEngine> host;
  PreviewScope scope;
  PdfPageDrawer pdf_pages;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  fs::path data;

  void SetUp() override {
    if (!getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    mark_main_thread();
    char tmpl[] = "/tmp/tw-peekscheme-XXXXXX";
    data = mkdtemp(tmpl);
    std::ofstream(data / "a.txt", std::ios::binary) << "0123456789";
    std::ofstream(data / "page.html", std::ios::binary) << "<script>1</script>";
    std::ofstream(data / "other.txt", std::ios::binary) << "secret";
    std::ofstream(data / "50%41 off é#?.txt", std::ios::binary) << "Todd";
    context = std::make_unique<ApplicationContext>(std::span<const EmbeddedFile>(files), std::vector<std::string>{});
    host = make_webkit_engine({
        .context = context.get(),
        .data_dir = data,
        .on_call = [](const std::string&, std::string, std::function<void(std::string)> reply) { reply("{}"); },
    });
    // Every file asked for counts as the one shown.
    host->set_asset_handler([this](SchemeRequest& r) {
      answer_preview_request(scope, r, [this](const std::string& path, const PdfRequest& want) {
        pdf_pages.show_only(path);
        return pdf_pages.draw(path, want);
      });
    });
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view = WEBKIT_WEB_VIEW(host->create_view("peek", "index.html"));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    testing::wait_until_loaded(view);
  }

  void TearDown() override {
    if (window) gtk_widget_destroy(window);
    host.reset();
    if (!data.empty()) fs::remove_all(data);
  }

  std::string eval(const std::string& body) {
    return testing::run_script(view, body);
  }

  // Fetches the file as the preview page does; status, type, range and text.
  std::string fetch(const fs::path& path, const std::string& range = "") {
    std::string headers = range.empty() ? "{}" : "{headers: {Range: '" + range + "'}}";
    return eval("const url = `asset://localhost/${encodeURIComponent(" + std::string("'") + path.string() + "')}`;"
                "try { const r = await fetch(url, " + headers + ");"
                "return [r.status, r.headers.get('Content-Type'), r.headers.get('Content-Range'), await r.text()]; }"
                " catch (e) { return 'refused'; }");
  }
};

TEST_F(AssetSchemePage, ServesAdmittedFilesByRangeAndRefusesTheRest) {
  const std::string refused = R"([404,null,null,""])";
  EXPECT_EQ(fetch(data / "a.txt"), refused);  // not admitted yet
  ASSERT_TRUE(scope.allow(data / "a.txt").ok());
  ASSERT_TRUE(scope.allow(data / "page.html").ok());
  EXPECT_EQ(fetch(data / "a.txt"), R"([200,"text/plain; charset=utf-8",null,"0123456789"])");
  EXPECT_EQ(fetch(data / "a.txt", "bytes=2-4"), R"([206,"text/plain; charset=utf-8","bytes 2-4/10","234"])");
  EXPECT_EQ(fetch(data / "a.txt", "bytes=20-"), R"([416,null,"bytes */10",""])");
  EXPECT_EQ(fetch(data / "page.html"), R"([200,"text/plain; charset=utf-8",null,"<script>1</script>"])");
  EXPECT_EQ(fetch(data / "other.txt"), refused);
  EXPECT_EQ(fetch(data / "sub" / ".." / "other.txt"), refused);
  // Names that need escaping arrive as the file's own name.
  ASSERT_TRUE(scope.allow(data / "50%41 off é#?.txt").ok());
  EXPECT_EQ(fetch(data / "50%41 off é#?.txt", "bytes=-3"), R"([206,"text/plain; charset=utf-8","bytes 1-3/4","odd"])");
}

TEST_F(AssetSchemePage, DrawsPdfPagesOnlyForAdmittedPdfs) {
  fs::path pdf = data / "two pages.pdf";
  cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), 200, 100);
  cairo_t* cr = cairo_create(surface);
  cairo_show_page(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  std::ofstream(data / "broken.pdf", std::ios::binary) << "%PDF-1.4 no more";
  std::ofstream(data / "empty.pdf", std::ios::binary) << "";
  auto ask = [&](const fs::path& path, const std::string& query) {
    return eval("const url = `asset://localhost/${encodeURIComponent('" + path.string() + "')}?" + query +
                "`; try { const r = await fetch(url); const b = new Uint8Array(await r.arrayBuffer());"
                "return [r.status, r.headers.get('Content-Type'), b.length > 0 ? String.fromCharCode(b[1], b[2], b[3])"
                " + (b.length < 40 ? new TextDecoder().decode(b) : '') : '']; } catch (e) { return 'refused'; }");
  };
  EXPECT_EQ(ask(pdf, "pdf=0"), R"([404,null,""])");  // not admitted yet
  for (const char* name : {"two pages.pdf", "broken.pdf", "empty.pdf", "a.txt"}) ASSERT_TRUE(scope.allow(data / name).ok());
  EXPECT_EQ(ask(pdf, "pdf=0"), R"([200,"application/json","\"pa{\"pages\":2}"])");
  EXPECT_EQ(ask(pdf, "pdf=2&width=100"), R"([200,"image/png","PNG"])");
  EXPECT_EQ(ask(pdf, "pdf=3&width=100"), R"([422,null,""])");
  EXPECT_EQ(ask(data / "broken.pdf", "pdf=0"), R"([422,null,""])");
  EXPECT_EQ(ask(data / "empty.pdf", "pdf=0"), R"([204,null,""])");
  EXPECT_EQ(ask(data / "a.txt", "pdf=0"), R"([404,null,""])");  // drawn only for PDFs
}

GtkWindow* find_window(const char* role) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* r = gtk_window_get_role(GTK_WINDOW(l->data));
    if (r && std::string_view(r) == role) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

TEST_F(AssetSchemePage, ThePreviewWindowIsBuiltOnceAndACloseOnlyHidesIt) {
  int closes = 0;
  std::vector<std::string> focused;
  auto peek = make_peek_window_gtk({
      .web = [this] { return host.get(); },
      .window_exists = [](const std::string& label) { return label == "main"; },
      .focus_window = [&](const std::string& label) { focused.push_back(label); },
      // The theme the main window's page chose, whatever the desktop prefers.
      .dark = [](const std::string& label) { return label == "main"; },
      .close_requested = [&] { ++closes; },
  });
  EXPECT_FALSE(peek->exists());
  EXPECT_TRUE(peek->caller_is_dark("main"));
  EXPECT_FALSE(peek->caller_is_dark("quick"));  // no such window: light
  ASSERT_TRUE(peek->build(true).ok());
  GtkWindow* w = find_window("peek");
  ASSERT_NE(w, nullptr);
  int width = 0, height = 0;
  gtk_window_get_default_size(w, &width, &height);
  EXPECT_EQ(width, 880);
  EXPECT_EQ(height, 620);
  EXPECT_FALSE(gtk_window_get_focus_on_map(w));
  EXPECT_TRUE(gtk_window_get_resizable(w));
  EXPECT_TRUE(gtk_window_get_decorated(w));
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w)));
  GdkRGBA bg;
  webkit_web_view_get_background_color(view, &bg);
  EXPECT_EQ(std::lround(bg.red * 255), 25);
  EXPECT_EQ(std::lround(bg.blue * 255), 24);
  EXPECT_EQ(bg.alpha, 1.0);
  // Its own page shows another theme: the background follows.
  peek->set_dark(false);
  webkit_web_view_get_background_color(view, &bg);
  EXPECT_EQ(std::lround(bg.red * 255), 246);
  EXPECT_EQ(std::lround(bg.blue * 255), 232);

  peek->set_title("notes.txt");
  PeekItem item;
  item.seq = 1;
  peek->show_item(item, "main");
  EXPECT_TRUE(peek->visible());
  EXPECT_STREQ(gtk_window_get_title(w), "notes.txt");
  peek->focus_caller("main");
  peek->focus_caller("quick");  // not there: nothing to focus
  EXPECT_EQ(focused, std::vector<std::string>{"main"});

  gtk_window_close(w);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(peek->exists());  // refused: kept for the next opening
  EXPECT_EQ(find_window("peek"), w);
  peek->hide();
  EXPECT_FALSE(peek->visible());
}

// A window manager that only tells frames: it offers
// _NET_REQUEST_FRAME_EXTENTS, hears the requests on its own connection and
// answers when the test says. No window manager runs on the test's display,
// so windows map where they ask.
struct FrameTeller {
  Display* x = XOpenDisplay(nullptr);
  Window root = DefaultRootWindow(x);
  Window check = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
  Atom request = XInternAtom(x, "_NET_REQUEST_FRAME_EXTENTS", False);

  FrameTeller() {
    Atom wm_check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    for (Window w : {root, check}) {
      XChangeProperty(x, w, wm_check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
    }
    XChangeProperty(x, root, XInternAtom(x, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&request), 1);
    XSelectInput(x, root, SubstructureNotifyMask);
    XSync(x, False);
  }
  ~FrameTeller() {
    XDeleteProperty(x, root, XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False));
    XDeleteProperty(x, root, XInternAtom(x, "_NET_SUPPORTED", False));
    XDestroyWindow(x, check);
    XCloseDisplay(x);
  }

  // Runs GTK's loop until `done`, hearing requests meanwhile; false after
  // 10 seconds.
  template <typename Done>
  bool run_until(Done done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      pollfd p{ConnectionNumber(x), POLLIN, 0};
      if (XPending(x) == 0) poll(&p, 1, 5);
      while (XPending(x) > 0) {
        XEvent e;
        XNextEvent(x, &e);
        if (e.type == ClientMessage && e.xclient.message_type == request) asked.push_back(e.xclient.window);
      }
    }
    return true;
  }

  void answer(Window w, long left, long right, long top, long bottom) {
    long extents[] = {left, right, top, bottom};
    XChangeProperty(x, w, XInternAtom(x, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(extents), 4);
    XFlush(x);
  }

  std::vector<Window> asked;
};

// Where the preview's frame goes on the monitor it is centred on, with no
// window of the app beside it.
GdkPoint centred(int frame_width, int frame_height) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  return {r.x + (r.width - frame_width) / 2, r.y + (r.height - frame_height) / 2};
}

TEST_F(AssetSchemePage, AFirstShowingWaitsForTheFrameTheWindowManagerTellsAndNoLonger) {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "not X11";
  FrameTeller wm;
  PeekItem item;
  auto make_peek = [this] {
    PeekWindowHooks hooks;
    hooks.web = [this] { return host.get(); };
    return make_peek_window_gtk(std::move(hooks));
  };
  auto position = [](GtkWindow* w) {
    GdkPoint at;
    gtk_window_get_position(w, &at.x, &at.y);
    return at;
  };
  {
    auto peek = make_peek();
    ASSERT_TRUE(peek->build(false).ok());
    GtkWindow* w = find_window("peek");
    Window own = 0;
    peek->show_item(item, "main");
    // Asked, and not mapped until told; an opening as far as callers know.
    ASSERT_TRUE(wm.run_until([&] { return !wm.asked.empty(); }));
    own = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w)));
    EXPECT_EQ(wm.asked, std::vector<Window>{own});
    EXPECT_TRUE(peek->visible());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w)));
    peek->show_item(item, "quick");  // waits on the same answer
    // Closed before the answer: the answer shows nothing.
    peek->hide();
    EXPECT_FALSE(peek->visible());
    int told = 0;
    g_signal_connect(w, "property-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventProperty*, gpointer n) -> gboolean {
                       ++*static_cast<int*>(n);
                       return FALSE;
                     }),
                     &told);
    wm.answer(own, 4, 4, 28, 4);
    ASSERT_TRUE(wm.run_until([&] { return told > 0; }));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w)));
    // Opened again, it need not ask: it comes up at once, placed for the
    // frame it was told.
    peek->show_item(item, "main");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w)));
    EXPECT_EQ(wm.asked.size(), 1u);
    GdkPoint want = centred(kPeekWidth + 8, kPeekHeight + 32);
    EXPECT_TRUE(wm.run_until([&] {
      GdkPoint at = position(w);
      return at.x == want.x && at.y == want.y;
    })) << "at " << position(w).x << "," << position(w).y << ", not " << want.x << "," << want.y;
  }
  // A window manager that never answers holds the preview only briefly; it
  // is placed for the frame it guessed.
  auto peek = make_peek();
  ASSERT_TRUE(peek->build(false).ok());
  GtkWindow* w = find_window("peek");
  peek->show_item(item, "main");
  ASSERT_TRUE(wm.run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(w)); }));
  EXPECT_EQ(wm.asked.size(), 2u);
  GdkPoint want = centred(kPeekWidth, kPeekHeight);
  EXPECT_TRUE(wm.run_until([&] {
    GdkPoint at = position(w);
    return at.x == want.x && at.y == want.y;
  })) << "at " << position(w).x << "," << position(w).y << ", not " << want.x << "," << want.y;
}

}  // namespace
}  // namespace tw
