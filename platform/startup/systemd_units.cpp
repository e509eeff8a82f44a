/*
 * Turns systemd service units on disk into AutostartItem values. find_units scans one folder and
 * returns unit names with the paths they were found under; unit_item takes one of those, reads the
 * unit and its drop-ins into a single UnitSettings, and weighs that against the UnitContext. The
 * systemctl parsers only take text and never run the command; their results have the shape of the
 * context's states and running fields. Order matters in apply_unit_text: each call builds on what
 * earlier calls left in the settings, so the main file has to go first and the drop-ins after it.
 */
#include "platform/startup/systemd_units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/startup/program_path.h"

namespace tw {

namespace fs = std::filesystem;

namespace {

// 1 << 20 is 1,048,576 bytes. A longer file is cut there, not refused.
constexpr size_t kMaxUnitBytes = 1 << 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> read_small_file(const std::string& path) {
  // The file's type is only known after the open, so O_NONBLOCK keeps a pipe without a writer from
  // hanging the listing here.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // /dev/null (a masked unit) reads as empty; other devices and pipes are
  // refused.
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  // A character device is never read. Its text stays empty but present, which lets unit_item list
  // a masked unit instead of dropping it as unreadable.
  if (S_ISREG(st.st_mode)) {
    text.resize(std::min<size_t>(static_cast<size_t>(st.st_size), kMaxUnitBytes));
    size_t got = 0;
    // A read may return less than asked or be interrupted by a signal, so it repeats until the
    // size from fstat is reached, the file ends or an error comes.
    while (got < text.size()) {
      ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // If the file shrank after fstat, this drops the unread tail, which would otherwise remain as
    // NUL characters.
    text.resize(got);
  }
  ::close(fd);
  return text;
}

// realpath follows a whole chain of links, so a link to a link to /dev/null counts as well. A
// dangling link does not resolve and is not masked.
bool is_masked(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) && std::string_view(resolved) == "/dev/null";
}

// ".service" has 8 characters, so the longer size asks for a name in front of it.
bool is_service_name(std::string_view name) { return name.size() > 8 && name.ends_with(".service"); }

// "getty@tty1.service" -> "getty@.service"; other names unchanged.
std::string template_of(std::string_view name) {
  // A template maps to itself: "getty@.service" comes back unchanged, and find_units uses that to
  // recognise one.
  size_t at = name.find('@');
  if (at == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, at + 1)) + ".service";
}

}  // namespace

void apply_unit_text(std::string_view text, UnitSettings& settings) {
  std::string section;
  std::string pending;  // a line continued with a trailing backslash
  size_t pos = 0;
  // With <= a text that ends in a newline gets one more, empty round, which completes a line still
  // pending from a trailing backslash.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view raw = text.substr(pos, nl - pos);
    pos = nl + 1;
    std::string_view part = trim_blanks(raw);
    // A blank line is skipped only outside a continuation. Inside one it is the empty last part
    // and ends the joined line.
    if (pending.empty() && (part.empty() || part[0] == '#' || part[0] == ';')) continue;
    if (!pending.empty() && (part.starts_with('#') || part.starts_with(';'))) continue;  // comment inside a continuation
    if (part.ends_with('\\')) {
      // The backslash is replaced by a blank and a blank before it stays, so "a \" followed by "b"
      // joins as "a  b" with two blanks.
      pending += std::string(part.substr(0, part.size() - 1));
      pending += ' ';
      continue;
    }
    std::string line = pending + std::string(part);
    pending.clear();
    if (line.empty()) continue;
    if (line[0] == '[') {
      section = line;
      continue;
    }
    // Only the first '=' splits, so "ExecStart=/bin/x --a=b" keeps "/bin/x --a=b" as its value.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string_view key = trim_blanks(std::string_view(line).substr(0, eq));
    std::string_view value = trim_blanks(std::string_view(line).substr(eq + 1));
    if (section == "[Service]") {
      if (key == "ExecStart") {
        if (value.empty()) settings.exec_start.clear();
        else settings.exec_start.emplace_back(value);
      } else if (key == "Restart") {
        // The last value read wins, so a drop-in replaces the main file's setting.
        settings.restart = std::string(value);
      }
    } else if (section == "[Install]") {
      if ((key == "WantedBy" || key == "RequiredBy" || key == "Alias" || key == "Also" || key == "UpheldBy") &&
          !value.empty())
        settings.has_install = true;
    }
  }
}

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> words;
  std::string cur;
  // Kept apart from cur so that a quoted empty string ("") still gives a word, though cur is
  // empty.
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Tested before the quote state, so escapes work inside both kinds of quotes too. A lone
    // backslash at the very end is kept as a plain character.
    if (c == '\\' && i + 1 < line.size()) {
      char n = line[++i];
      switch (n) {
        case 'n': cur += '\n'; break;
        case 't': cur += '\t'; break;
        case 's': cur += ' '; break;
        default: cur += n;
      }
      in_word = true;
    } else if (quote) {
      if (c == quote) quote = 0;
      else cur += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      in_word = true;
    } else if (is_blank(c)) {
      if (in_word) words.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // built.
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  // The last word has no blank after it. An unclosed quote ends up here too, with the text
  // gathered so far.
  if (in_word) words.push_back(std::move(cur));
  return words;
}

std::optional<std::string> unit_program(const UnitSettings& settings) {
  if (settings.exec_start.empty()) return std::nullopt;
  // Later commands are not considered. For @!"/opt/my tool" argv0 x the prefixes go first, then
  // the split gives /opt/my tool as word 0, which is the program; argv0 is ignored.
  std::string_view cmd = settings.exec_start.front();
  while (!cmd.empty() && std::string_view("@-:+!").find(cmd.front()) != std::string_view::npos) cmd.remove_prefix(1);
  std::vector<std::string> words = split_command_line(cmd);
  if (words.empty() || words[0].empty()) return std::nullopt;
  return words[0];
}

bool restart_keeps_alive(std::string_view restart) {
  return restart == "always" || restart == "on-success" || restart == "on-failure" || restart == "on-abnormal" ||
         restart == "on-watchdog" || restart == "on-abort";
}

// Only the first two columns are used: "off.service disabled enabled" gives "disabled". A line
// with fewer than two words is skipped, and a repeated name keeps its last state.
std::map<std::string, std::string> parse_unit_file_states(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::vector<std::string> words = split_command_line(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (words.size() >= 2) out[words[0]] = words[1];
  }
  return out;
}

std::set<std::string> parse_running_units(std::string_view text) {
  std::set<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = trim_blanks(text.substr(pos, nl - pos));
    pos = nl + 1;
    // Without --plain a failed unit is marked with a leading bullet.
    if (line.starts_with("\xE2\x97\x8F")) line = trim_blanks(line.substr(3));
    // Takes the first column only. The state columns are not checked, so the text must already be
    // limited to running units.
    size_t end = 0;
    while (end < line.size() && !is_blank(line[end])) ++end;
    if (end > 0) out.insert(std::string(line.substr(0, end)));
  }
  return out;
}

// Works by exclusion: a state not named here, such as "static", counts as enabled.
bool unit_state_enabled(std::string_view state) {
  return !(state == "disabled" || state == "masked" || state == "masked-runtime" || state == "bad");
}

// The folder's own units come first, sorted by name, then the units known only from links, by
// wants folder and then by name. A folder that cannot be opened gives an empty list.
std::vector<FoundUnit> find_units(const fs::path& folder) {
  std::vector<FoundUnit> top, wanted;
  std::vector<fs::path> wants_folders;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code sec;
    // is_directory follows links, hence the second test: a link to a directory is not taken for a
    // wants folder.
    bool dir = it->is_directory(sec) && !it->is_symlink(sec);
    if (dir && (name.ends_with(".wants") || name.ends_with(".requires"))) {
      wants_folders.push_back(it->path());
      continue;
    }
    if (dir || !is_service_name(name)) continue;
    if (it->is_symlink(sec)) {
      // An alias: a link to a unit file of another name (the real unit is
      // listed under its own name). A link to /dev/null masks the unit.
      std::string path = it->path().string();
      fs::path target = fs::read_symlink(it->path(), sec);
      if (!sec && !is_masked(path) && target.filename().string() != name &&
          target.filename().string() != template_of(name))
        continue;
    }
    top.push_back({name, it->path().string(), false});
  }
  // Directory order is unspecified. Sorting makes it predictable which link supplies the path when
  // several folders name the same unit.
  std::sort(wants_folders.begin(), wants_folders.end());
  for (const auto& w : wants_folders) {
    std::vector<FoundUnit> here;
    for (fs::directory_iterator it(w, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (is_service_name(name)) here.push_back({name, it->path().string(), true});
    }
    ec.clear();
    std::sort(here.begin(), here.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (auto& u : here) wanted.push_back(std::move(u));
  }
  std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<FoundUnit> out;
  for (auto& u : top) {
    u.wanted = std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.name == u.name; });
    out.push_back(std::move(u));
  }
  for (auto& w : wanted) {
    // The check covers links already added, so a unit wanted by two targets appears once, with the
    // path from the first folder.
    if (std::none_of(out.begin(), out.end(), [&](const auto& u) { return u.name == w.name; })) out.push_back(std::move(w));
  }
  // A template ("worker@.service") never runs itself; its instances do and
  // are listed. Only a template that nothing here instantiates stays, so the
  // file is still seen.
  std::erase_if(out, [&](const FoundUnit& t) {
    // Both tests are needed: "a@.b.service" contains "@." but template_of gives "a@.service", so
    // it is an instance, not a template.
    if (t.name.find("@.") == std::string::npos || template_of(t.name) != t.name) return false;
    return std::any_of(out.begin(), out.end(),
                       [&](const FoundUnit& u) { return u.name != t.name && template_of(u.name) == t.name; });
  });
  return out;
}

std::optional<AutostartItem> unit_item(const FoundUnit& unit, const fs::path& folder, ItemKind kind,
                                       const UnitContext& context) {
  std::optional<std::string> text = read_small_file(unit.path);
  if (!text) return std::nullopt;
  const bool masked = is_masked(unit.path);
  UnitSettings settings;
  apply_unit_text(*text, settings);
  // Drop-ins beside the unit in this folder, in name order.
  for (const std::string& name : {template_of(unit.name), unit.name}) {
    std::vector<fs::path> dropins;
    std::error_code ec;
    for (fs::directory_iterator it(folder / (name + ".d"), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".conf") dropins.push_back(it->path());
    std::sort(dropins.begin(), dropins.end());
    for (const auto& d : dropins)
      if (auto t = read_small_file(d.string())) apply_unit_text(*t, settings);
    // Without an '@' both names are equal. Stopping here keeps the same drop-ins from being
    // applied twice, which would add their ExecStart= commands again.
    if (name == unit.name) break;
  }

  AutostartItem item;
  item.kind = kind;
  item.label = unit.name;
  if (auto program = unit_program(settings)) {
    item.program = resolve_program(*program, kSystemdSearchPath);
    item.program_exists = program_exists(*item.program);
    item.app_name = app_name_of(*item.program);
    item.program_in_trash = in_trash(*item.program, context.home);
  }
  item.location = unit.path;
  item.reveal = unit.path;
  item.run_at_load = unit.wanted && !masked;
  item.keep_alive = settings.restart && restart_keeps_alive(*settings.restart);
  // The first rule that fits decides: the mask, the state of the exact name, the template's state,
  // and last what the files alone show.
  if (masked) {
    item.enabled = false;
  } else if (auto s = context.states.find(unit.name); s != context.states.end()) {
    item.enabled = unit_state_enabled(s->second);
  } else if (auto t = context.states.find(template_of(unit.name)); t != context.states.end() && unit.wanted) {
    item.enabled = unit_state_enabled(t->second);
  } else {
    item.enabled = unit.wanted || !settings.has_install;
  }
  // For a daemon the field stays unset, even if its name is in context.running.
  if (kind != ItemKind::daemon) item.running = context.running.count(unit.name) > 0;
  return item;
}

}  // namespace tw
