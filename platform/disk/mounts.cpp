/*
 * Turns the text of the mount table into entries: parse_mountinfo cuts it into lines, split_fields
 * cuts a line into views of the caller's text, and the two decoders make owned values from those
 * views. Splitting has to come before unescaping, because a decoded space would look like the
 * border of a field.
 */
#include "platform/disk/mounts.h"

#include <sys/sysmacros.h>

#include <charconv>

namespace tw {

std::string unescape_mount_field(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash without three octal digits behind it is copied as it stands. "\040" gives 0 * 64
    // + 4 * 8 + 0 = 32, a space.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

namespace {

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    if (j > i) fields.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return fields;
}

bool parse_device(std::string_view text, uint64_t& device) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned major = 0, minor = 0;
  auto a = std::from_chars(text.data(), text.data() + colon, major);
  auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
  // Each number must use up its whole side of the colon, so "8:" and "8:1x" are refused.
  if (a.ec != std::errc() || a.ptr != text.data() + colon || b.ec != std::errc() || b.ptr != text.data() + text.size()) {
    return false;
  }
  device = makedev(major, minor);
  return true;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // id parent major:minor root point options [optional...] - type source super-options
    auto f = split_fields(line);
    if (f.size() < 5) continue;
    MountEntry m;
    if (!parse_device(f[2], m.device)) continue;
    m.root = unescape_mount_field(f[3]);
    m.point = unescape_mount_field(f[4]);
    // The number of optional fields varies, so the type is found by the lone "-" before it. A line
    // without one is kept with an empty fs_type.
    for (size_t i = 6; i + 1 < f.size(); ++i) {
      if (f[i] == "-") {
        m.fs_type = unescape_mount_field(f[i + 1]);
        break;
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace tw
