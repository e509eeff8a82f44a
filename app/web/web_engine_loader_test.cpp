// Finding the web engine's shared object beside the program, in the
// installed layout and in the build folder, and loading it: a missing or
// broken file is a clear error, the built one makes working webviews (those
// cases need a display; skipped without).
#include "app/web/web_engine_loader.h"

#include <dlfcn.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "app/context/context.h"
#include "app/web/main_thread.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tw-webengine-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path touch(const fs::path& rel, const std::string& text = "") const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel) << text;
    return path / rel;
  }
};

TEST(WebEngineLibrary, IsFoundBesideTheProgramInstalledOrBuilt) {
  TempDir dir;
  fs::path installed = dir.touch("prefix/libexec/tidewell/libtidewell-web.so");
  EXPECT_EQ(web_engine_library(dir.path / "prefix/bin/tidewell"), installed);
  fs::path built = dir.touch("build/libexec/tidewell/libtidewell-web.so");
  EXPECT_EQ(web_engine_library(dir.path / "build/tidewell"), built);
  // Neither: the installed place, for the error to name.
  EXPECT_EQ(web_engine_library(dir.path / "elsewhere/bin/tidewell"), dir.path / "elsewhere/libexec/tidewell/libtidewell-web.so");
  // A folder of that name is not the library.
  fs::create_directories(dir.path / "odd/libexec/tidewell/libtidewell-web.so");
  EXPECT_EQ(web_engine_library(dir.path / "odd/bin/tidewell"), dir.path / "odd/libexec/tidewell/libtidewell-web.so");
  // A build folder right in a shared folder: the build's own copy, not one
  // planted in the shared folder's libexec; a planted one alone is named,
  // for the load to refuse it.
  fs::create_directories(dir.path / "shared");
  ::chmod((dir.path / "shared").c_str(), 01777);
  fs::path planted = dir.touch("shared/libexec/tidewell/libtidewell-web.so");
  ::chmod(planted.parent_path().c_str(), 0777);
  fs::path own = dir.touch("shared/build/libexec/tidewell/libtidewell-web.so");
  EXPECT_EQ(web_engine_library(dir.path / "shared/build/tidewell"), own);
  fs::remove(own);
  EXPECT_EQ(web_engine_library(dir.path / "shared/build/tidewell"), planted);
  // The build of this tree puts it where the program finds it.
  EXPECT_EQ(web_engine_library(TIDEWELL_PROGRAM_BUILT), fs::path(TIDEWELL_WEB_ENGINE_BUILT));
}

TEST(WebEngineLibrary, AMissingOrBrokenLibraryIsAClearError) {
  TempDir dir;
  WebEngineSetup setup;
  auto error_of = [&](const fs::path& library) {
    auto loaded = load_web_engine(library, setup);
    return loaded.ok() ? std::string("loaded") : loaded.error();
  };
  fs::path missing = dir.path / "libexec/tidewell/libtidewell-web.so";
  EXPECT_EQ(error_of(missing), "the web engine (" + missing.string() + ") is missing");
  fs::create_directories(dir.path / "folder.so");
  EXPECT_EQ(error_of(dir.path / "folder.so"), "the web engine (" + (dir.path / "folder.so").string() + ") is not a regular file");
  fs::path garbage = dir.touch("garbage.so", "not a shared object");
  EXPECT_TRUE(error_of(garbage).starts_with("the web engine (" + garbage.string() + ") could not be loaded: "))
      << error_of(garbage);
  // The real engine, where anyone could have put it: refused before it is
  // opened, so nothing of it runs.
  fs::create_directories(dir.path / "open");
  ::chmod((dir.path / "open").c_str(), 0777);
  fs::copy_file(TIDEWELL_WEB_ENGINE_BUILT, dir.path / "open/libtidewell-web.so");
  const fs::path open = dir.path / "open/libtidewell-web.so";
  EXPECT_EQ(error_of(open), "the web engine (" + open.string() + ") was refused: " + (dir.path / "open").string() +
                                " can be written by anyone");
  // A real shared object that is not the engine.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&g_main_context_iteration), &info), 0);
  EXPECT_EQ(error_of(info.dli_fname),
            "the web engine (" + std::string(info.dli_fname) + ") does not fit this program (it has no tidewell_web_engine_v2)");
}

TEST(WebEngineLibrary, TheBuiltLibraryMakesWebviews) {
  if (!getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  mark_main_thread();
  TempDir dir;
  ApplicationContext context({}, {});
  auto engine = load_web_engine(TIDEWELL_WEB_ENGINE_BUILT, {.context = &context, .data_dir = dir.path});
  ASSERT_TRUE(engine.ok()) << engine.error();
  GtkWidget* view = (*engine)->create_view("main", "index.html");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(GTK_IS_WIDGET(view));
  g_object_ref_sink(view);
  g_object_unref(view);
}

}  // namespace
}  // namespace tw
