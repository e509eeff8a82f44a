// Loading the web engine's shared object on first use. The object is looked
// for beside the running program only (see core/program_files.h), so what
// runs is what was installed with it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/web/web_engine.h"
#include "core/result.h"

namespace tw {

// Where the engine's shared object is for a program at `program`: the first
// of its places that holds a regular file safe to load, else one that holds
// a file but was refused, else the installed place (named in the error).
std::filesystem::path web_engine_library(const std::filesystem::path& program);

// Loads the shared object at `library` (once for the process; it stays
// loaded) and makes an engine from it. A missing file, one that someone
// other than root and this user could have changed (unsafe_program_file), a
// file that is not a loadable shared object, one without the entry, or an
// engine that could not be made gives a text naming the file and the cause.
Result<std::unique_ptr<WebEngine>, std::string> load_web_engine(const std::filesystem::path& library,
                                                                const WebEngineSetup& setup);

// Finds `name` among the exports of the shared object at `library`, loading
// it as load_web_engine does when it is not loaded yet; errors alike.
Result<void*, std::string> web_engine_export(const std::filesystem::path& library, const char* name);

// load_web_engine for the running program.
Result<std::unique_ptr<WebEngine>, std::string> load_web_engine(const WebEngineSetup& setup);

}  // namespace tw
