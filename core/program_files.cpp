#include "core/program_files.h"

namespace tw {

namespace fs = std::filesystem;

std::optional<fs::path> running_program() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

std::vector<fs::path> program_file_places(const fs::path& program, const std::string& libexec,
                                          const std::string& name) {
  const fs::path dir = program.parent_path();
  std::vector<fs::path> places;
  if (fs::path(libexec).is_absolute()) {
    places.push_back(fs::path(libexec) / "tidewell" / name);
  } else if (!dir.empty()) {
    places.push_back((dir.parent_path() / libexec / "tidewell" / name).lexically_normal());  // installed: PREFIX/bin
    places.push_back((dir / libexec / "tidewell" / name).lexically_normal());                // the build folder
  }
  return places;
}

}  // namespace tw
