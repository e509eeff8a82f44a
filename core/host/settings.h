// Settings: the content of "config.toml", the system's only configuration.
// It holds only what the user changed; the module manifests supply every
// other value. The file is read once at start and written whole after every
// change, always in the same layout, so its bytes follow from its content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw {

enum class AppMode { companion, pro };
std::string_view app_mode_name(AppMode mode);

struct ModuleConfig {
  std::optional<bool> enabled;                 // absent: the manifest's default_enabled
  std::map<std::string, bool> toggles;         // only toggles the user changed
  std::map<std::string, std::string> choices;  // only choices the user changed

  bool operator==(const ModuleConfig&) const = default;
};

struct Settings {
  uint32_t schema_version = 1;  // kept and written back as read
  std::optional<std::string> language;
  std::optional<AppMode> mode;
  std::optional<uint32_t> notice_version;
  std::set<std::string> seen;                   // markers of things shown once
  std::map<std::string, ModuleConfig> modules;  // by module id

  // Strict reading: any fault anywhere (bad TOML, text that is not UTF-8, a
  // missing schema_version, a wrong type, a number out of range) fails the
  // whole text. Keys the system does not know are skipped. The error is the
  // reader's message; no caller shows it.
  static Result<Settings, std::string> parse(std::string_view text);

  // The file's text in its one layout.
  std::string to_toml() const;

  // Writes the settings to `path` through a new temporary file
  // ("config.toml.<random>.tmp") and a rename.
  // Errors: "error.config.write" {path, detail}, where path names the folder,
  // the temporary file or the settings file, after the step that failed.
  static Status save(const std::filesystem::path& path, const Settings& settings);

  bool operator==(const Settings&) const = default;
};

// "error.config.read" or "error.config.write" with "path" (bytes that are not
// UTF-8 replaced) and "detail".
Message config_error(std::string_view key, const std::filesystem::path& path, std::string_view detail);

// Reads the settings file at start:
// - missing: the defaults, and nothing is written;
// - not readable (a folder, no permission, ...): the defaults, the file is
//   left alone, and one line goes to standard error;
// - a link or a FIFO in its place: never read through or waited on, but set
//   aside like a file that cannot be parsed;
// - not parseable (which includes text that is not UTF-8): the file is moved
//   aside to "config.toml.broken" (replacing an older one) and the defaults
//   are used. A failed move gives "error.config.read" {path, detail}, since
//   running on would overwrite the user's file at the first change.
Result<Settings> load_settings(const std::filesystem::path& path);

}  // namespace tw
