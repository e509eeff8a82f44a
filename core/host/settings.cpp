#include "core/host/settings.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cstdio>

#include "core/log.h"
#include "core/state_file.h"
#include "core/utf8.h"

namespace tw {

std::string_view app_mode_name(AppMode mode) { return mode == AppMode::pro ? "pro" : "companion"; }

namespace {

// The TOML library's test for Unicode spaces (Debian's toml++ 3.3.0) reaches
// an unreachable branch for most characters from U+00A1 to U+FEFF, and it
// runs that test on characters it meets outside strings, on the way through
// text it cannot parse, and after a line-ending backslash inside strings.
// So the library never sees such a character: each one in the Basic
// Multilingual Plane goes in as its image in the private plane 15
// (U+F0000 + c), for which the test answers at once, and comes back out of
// every string that is read. Plane 15 and 16 themselves are refused (as are
// escapes that would name them), so the images cannot be confused with the
// user's text. A character beyond ASCII outside a string is then a plain
// syntax error, as TOML has it. The text must be valid UTF-8.
constexpr char32_t kImageBase = 0xF0000;

// Decodes the character at `i` of valid UTF-8 and moves `i` past it.
char32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n + 1;
  return cp;
}

std::optional<std::string> shield_from_toml_library(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 5 < text.size() && (text[i + 1] == 'U')) {
      std::string_view hex = text.substr(i + 2, 4);
      if (hex == "000F" || hex == "000f" || hex == "0010") return std::nullopt;
    }
    char32_t cp = next_code_point(text, i);
    if (cp >= kImageBase) return std::nullopt;
    append_utf8(out, cp >= 0x80 && cp < 0x10000 ? kImageBase + cp : cp);
  }
  return out;
}

// A string as the library read it, its images back to the user's characters.
std::string unshielded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    append_utf8(out, cp >= kImageBase + 0x80 && cp < kImageBase + 0x10000 ? cp - kImageBase : cp);
  }
  return out;
}

using Fault = std::optional<std::string>;

std::string type_fault(std::string_view where, std::string_view expected) {
  return std::string(where) + ": expected " + std::string(expected);
}

Fault read_u32(const toml::node& node, std::string_view where, uint32_t& out) {
  if (!node.is_integer()) return type_fault(where, "an integer");
  int64_t v = node.as_integer()->get();
  if (v < 0 || v > 4294967295LL) return std::string(where) + ": out of range for u32";
  out = static_cast<uint32_t>(v);
  return std::nullopt;
}

Fault read_module(const toml::table& table, std::string_view id, ModuleConfig& out) {
  std::string where = "modules." + std::string(id);
  for (const auto& [key, node] : table) {
    if (key == "enabled") {
      if (!node.is_boolean()) return type_fault(where + ".enabled", "a boolean");
      out.enabled = node.as_boolean()->get();
    } else if (key == "toggles") {
      if (!node.is_table()) return type_fault(where + ".toggles", "a table");
      for (const auto& [name, value] : *node.as_table()) {
        if (!value.is_boolean()) return type_fault(where + ".toggles." + std::string(name.str()), "a boolean");
        out.toggles[unshielded(name.str())] = value.as_boolean()->get();
      }
    } else if (key == "choices") {
      if (!node.is_table()) return type_fault(where + ".choices", "a table");
      for (const auto& [name, value] : *node.as_table()) {
        if (!value.is_string()) return type_fault(where + ".choices." + std::string(name.str()), "a string");
        out.choices[unshielded(name.str())] = unshielded(value.as_string()->get());
      }
    }
  }
  return std::nullopt;
}

Fault read_settings(const toml::table& root, Settings& out) {
  bool has_schema = false;
  for (const auto& [key, node] : root) {
    if (key == "schema_version") {
      has_schema = true;
      if (auto f = read_u32(node, "schema_version", out.schema_version)) return f;
    } else if (key == "language") {
      if (!node.is_string()) return type_fault("language", "a string");
      out.language = unshielded(node.as_string()->get());
    } else if (key == "mode") {
      if (!node.is_string()) return type_fault("mode", "a string");
      const std::string v = unshielded(node.as_string()->get());
      if (v == "companion")
        out.mode = AppMode::companion;
      else if (v == "pro")
        out.mode = AppMode::pro;
      else
        return "mode: unknown variant `" + v + "`, expected `companion` or `pro`";
    } else if (key == "notice_version") {
      uint32_t v = 0;
      if (auto f = read_u32(node, "notice_version", v)) return f;
      out.notice_version = v;
    } else if (key == "seen") {
      if (!node.is_array()) return type_fault("seen", "an array");
      for (const auto& item : *node.as_array()) {
        if (!item.is_string()) return type_fault("seen", "an array of strings");
        out.seen.insert(unshielded(item.as_string()->get()));
      }
    } else if (key == "modules") {
      if (!node.is_table()) return type_fault("modules", "a table");
      for (const auto& [id, entry] : *node.as_table()) {
        if (!entry.is_table()) return type_fault("modules." + std::string(id.str()), "a table");
        ModuleConfig config;
        if (auto f = read_module(*entry.as_table(), unshielded(id.str()), config)) return f;
        out.modules[unshielded(id.str())] = std::move(config);
      }
    }
  }
  if (!has_schema) return std::string("missing field `schema_version`");
  return std::nullopt;
}

// A TOML basic string. Text that is not UTF-8 cannot be stored, so its bad
// bytes become U+FFFD and the file always reads back.
std::string toml_string(std::string_view raw) {
  std::string s = lossy_utf8(raw);
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string toml_key(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key) {
    bare = bare && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  }
  return bare ? std::string(key) : toml_string(key);
}

}  // namespace

Result<Settings, std::string> Settings::parse(std::string_view text) {
  if (!valid_utf8(text)) return Err{std::string("the text is not valid UTF-8")};
  auto shielded = shield_from_toml_library(text);
  if (!shielded) return Err{std::string("a character of the private planes 15 or 16")};
  toml::table root;
  try {
    root = toml::parse(*shielded);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return Err{std::string(e.description()) + " at line " + std::to_string(at.line) + " column " +
               std::to_string(at.column)};
  }
  Settings out;
  if (auto fault = read_settings(root, out)) return Err{std::move(*fault)};
  return out;
}

std::string Settings::to_toml() const {
  std::string out = "schema_version = " + std::to_string(schema_version) + "\n";
  if (language) out += "language = " + toml_string(*language) + "\n";
  if (mode) out += "mode = " + toml_string(app_mode_name(*mode)) + "\n";
  if (notice_version) out += "notice_version = " + std::to_string(*notice_version) + "\n";
  if (seen.size() == 1) {
    out += "seen = [" + toml_string(*seen.begin()) + "]\n";
  } else if (!seen.empty()) {
    out += "seen = [\n";
    for (const auto& marker : seen) out += "    " + toml_string(marker) + ",\n";
    out += "]\n";
  }
  // A table is written when it has lines of its own or no sub-tables; every
  // table is set off from what comes before by one empty line.
  if (modules.empty()) out += "\n[modules]\n";
  for (const auto& [id, config] : modules) {
    std::string path = "modules." + toml_key(id);
    bool has_subtables = !config.toggles.empty() || !config.choices.empty();
    if (config.enabled) {
      out += "\n[" + path + "]\nenabled = " + (*config.enabled ? "true" : "false") + "\n";
    } else if (!has_subtables) {
      out += "\n[" + path + "]\n";
    }
    if (!config.toggles.empty()) {
      out += "\n[" + path + ".toggles]\n";
      for (const auto& [name, value] : config.toggles)
        out += toml_key(name) + " = " + (value ? "true" : "false") + "\n";
    }
    if (!config.choices.empty()) {
      out += "\n[" + path + ".choices]\n";
      for (const auto& [name, value] : config.choices) out += toml_key(name) + " = " + toml_string(value) + "\n";
    }
  }
  return out;
}

Message config_error(std::string_view key, const std::filesystem::path& path, std::string_view detail) {
  return Message(std::string(key)).with("path", lossy_utf8(path.native())).with("detail", detail);
}

Status Settings::save(const std::filesystem::path& path, const Settings& settings) {
  auto written = write_state_file(path, settings.to_toml(), "toml.tmp");
  if (!written.ok()) {
    const WriteFailure& f = written.error();
    return config_error("error.config.write", f.path, f.detail);
  }
  return {};
}

Result<Settings> load_settings(const std::filesystem::path& path) {
  auto text = read_state_file(path);
  // A link, a FIFO or a file larger than any settings in the file's place is
  // a broken file: set aside below (the rename moves the link itself, never
  // what it points at). A folder cannot be set aside that way and is left
  // alone.
  std::error_code ec;
  bool foreign = !text.ok() && text.error().broken() &&
                 !std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
  if (!text.ok() && !foreign) {
    if (text.error().code == ENOENT) return Settings{};
    log_line("config", "could not read " + lossy_utf8(path.native()) + ", running on the defaults: " + text.error().detail);
    return Settings{};
  }
  if (!foreign) {
    auto parsed = Settings::parse(*text);
    if (parsed.ok()) return std::move(parsed).value();
  }
  auto broken = temp_path_for(path, "toml.broken");
  if (::rename(path.c_str(), broken.c_str()) != 0) {
    return config_error("error.config.read", path, errno_text(errno));
  }
  return Settings{};
}

}  // namespace tw
