/*
 * Sorts start-up arguments and turns file URLs into local paths by looking at text alone; no file
 * is opened or checked for existence. The functions share no state, and only local_file_url_path
 * builds on another, calling percent_decode once scheme and host have passed.
 */
#include "app/instance/startup_args.h"

#include <algorithm>

namespace tw {

bool has_tray_flag(std::span<const std::string> args) {
  return std::find(args.begin(), args.end(), "--tray") != args.end();
}

bool path_in_trash(const std::filesystem::path& path) {
  for (const auto& part : path) {
    if (part == ".Trash" || part == ".Trashes") return true;
  }
  return false;
}

std::vector<std::string> mibo_paths(std::span<const std::string> args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    std::string_view name(a);
    // Folders are cut off first, so the dot in "/e.d/plain" is not taken for the start of an
    // extension.
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) continue;
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "mibo") out.push_back(a);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape cut short by the end of the text, such as "%4", fails the length test and is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      // Skipping the digits means decoded output is never scanned again: "%2541" gives "%41", not
      // "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> local_file_url_path(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (url.size() < scheme.size()) return std::nullopt;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view path = rest.substr(slash);
  // Query and fragment are cut before decoding, so an escaped "%3F" stays part of the file name.
  path = path.substr(0, path.find_first_of("?#"));
  std::string out = percent_decode(path);
  // "%00" decodes to a zero byte, where C file calls would end the path early.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

}  // namespace tw
