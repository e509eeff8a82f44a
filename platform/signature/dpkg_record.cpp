/*
 * Parses the text of dpkg's database with string views and copies out only what is returned. The
 * line walker feeds both the checksum lookup and the status parser, which handle each line in a
 * callback. The status parser carries state from line to line, namely the record being built and
 * the field last seen, and a blank line or the end of the text completes a record.
 */
#include "platform/signature/dpkg_record.h"

namespace tw::dpkg {

namespace {

// Returns a view into the caller's text, so it lives no longer than that text. Dropping the
// carriage return lets a "\r" line count as blank.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Passes empty lines on, but a final newline adds no extra one: "a\n\nb\n" gives "a", "" and "b".
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    f(line);
    // Without this stop, npos + 1 would wrap to 0 and the loop would never end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::vector<std::string> path_aliases(std::string_view path) {
  std::vector<std::string> out{std::string(path)};
  static constexpr std::string_view merged[] = {"bin", "sbin", "lib", "lib32", "lib64", "libx32"};
  for (auto dir : merged) {
    // The closing slash keeps "/binary/x" from matching "/bin/".
    std::string top = "/" + std::string(dir) + "/";
    std::string usr = "/usr" + top;
    // Dropping four characters removes "/usr" and keeps the slash: "/usr/bin/ls" becomes
    // "/bin/ls".
    if (path.starts_with(usr)) out.push_back(std::string(path.substr(4)));
    else if (path.starts_with(top)) out.push_back("/usr" + std::string(path));
  }
  return out;
}

std::optional<std::string> md5sum_for(std::string_view text, std::string_view path) {
  if (!path.starts_with("/")) return std::nullopt;
  std::string_view rel = path.substr(1);
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view line) {
    // The first match wins. 34 is the 32 digits, one blank and at least one character of name.
    if (found || line.size() < 34) return;
    // "<32 hex digits>  <path>"
    std::string_view sum = line.substr(0, 32);
    std::string_view name = line.substr(32);
    size_t start = name.find_first_not_of(' ');
    if (start == std::string_view::npos) return;
    name = name.substr(start);
    if (name.ends_with('\r')) name.remove_suffix(1);
    if (name == rel) found = std::string(sum);
  });
  return found;
}

std::pair<std::string, std::string> split_stem(std::string_view stem) {
  size_t colon = stem.find(':');
  if (colon == std::string_view::npos) return {std::string(stem), ""};
  return {std::string(stem.substr(0, colon)), std::string(stem.substr(colon + 1))};
}

std::vector<PackageRecord> parse_status(std::string_view text, const std::set<std::string>& wanted) {
  std::vector<PackageRecord> out;
  PackageRecord cur;
  std::string field;  // the field the continuation lines belong to
  // Ends the current record, keeping it only if its package is wanted, and resets the state for
  // the next.
  auto close = [&] {
    if (!cur.package.empty() && wanted.count(cur.package)) out.push_back(std::move(cur));
    cur = PackageRecord{};
    field.clear();
  };
  for_each_line(text, [&](std::string_view line) {
    if (trim(line).empty()) {
      close();
      return;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      if (field == "Conffiles") {
        // " /etc/x.conf 0123...cdef [obsolete]"
        std::string_view rest = trim(line);
        size_t sp = rest.find(' ');
        if (sp == std::string_view::npos) return;
        std::string_view name = rest.substr(0, sp);
        std::string_view sum = trim(rest.substr(sp + 1));
        sum = sum.substr(0, sum.find(' '));
        if (sum.size() == 32) cur.conffiles.emplace(std::string(name), std::string(sum));
      }
      return;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    // Remembered for unused fields too, so that the indented lines of a Description are not read
    // as conffiles.
    field = std::string(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (field == "Package") cur.package = std::string(value);
    else if (field == "Architecture") cur.architecture = std::string(value);
    else if (field == "Maintainer") cur.maintainer = std::string(value);
  });
  // The last record may have no blank line after it. If it had one, the current record is empty
  // and nothing is added.
  close();
  return out;
}

}  // namespace tw::dpkg
