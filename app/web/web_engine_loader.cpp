#include "app/web/web_engine_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "core/program_files.h"

namespace tw {

namespace fs = std::filesystem;

fs::path web_engine_library(const fs::path& program) {
  if (auto found = find_program_file(program, TIDEWELL_LIBEXEC_DIR, kWebEngineLibrary, ProgramFileUse::load)) {
    return *found;
  }
  // None to load: the error names a file that was there but refused, else
  // the installed place.
  std::vector<fs::path> places = program_file_places(program, TIDEWELL_LIBEXEC_DIR, kWebEngineLibrary);
  for (const fs::path& place : places) {
    struct stat st {};
    if (::stat(place.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return place;
  }
  return places.empty() ? fs::path(kWebEngineLibrary) : places.back();
}

namespace {

std::string named(const fs::path& library) { return "the web engine (" + library.string() + ")"; }

Result<fs::path, std::string> running_library() {
  std::optional<fs::path> self = running_program();
  if (!self) return Err{std::string("the web engine could not be found: the program's own path is unreadable")};
  return web_engine_library(*self);
}

}  // namespace

Result<void*, std::string> web_engine_export(const fs::path& library, const char* name) {
  const std::string where = named(library);
  struct stat st {};
  if (::stat(library.c_str(), &st) != 0) return Err{where + " is missing"};
  if (!S_ISREG(st.st_mode)) return Err{where + " is not a regular file"};
  // Its constructors run inside this process the moment it is opened.
  if (auto why = unsafe_program_file(library)) return Err{where + " was refused: " + *why};
  // Every symbol is bound now: a library that does not fit this program
  // fails here, not in the middle of a page. It is never unloaded; the
  // engine's threads outlive any one window. Loading it again only finds it.
  dlerror();
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Err{where + " could not be loaded: " + (why ? why : "unknown reason")};
  }
  void* found = dlsym(handle, name);
  if (!found) return Err{where + " does not fit this program (it has no " + name + ")"};
  return found;
}

Result<std::unique_ptr<WebEngine>, std::string> load_web_engine(const fs::path& library,
                                                                const WebEngineSetup& setup) {
  auto entry = reinterpret_cast<WebEngineEntry>(TW_TRY(web_engine_export(library, kWebEngineEntry)));
  std::unique_ptr<WebEngine> engine(entry(&setup));
  if (!engine) return Err{named(library) + " could not start"};
  return engine;
}

Result<std::unique_ptr<WebEngine>, std::string> load_web_engine(const WebEngineSetup& setup) {
  return load_web_engine(TW_TRY(running_library()), setup);
}

}  // namespace tw
