/*
 * Turns the desktop entries of the autostart folders into login-item records.
 * read_autostart_folders loads the files and marks each as the user's or the system's;
 * xdg_login_records pairs them by file name, parses them and emits one record per usable entry. A
 * user's file hides the system file of the same name but may borrow its name and command. The
 * command passes through exec_program, which splits it and looks past a leading env to find the
 * program.
 */
#include "platform/startup/xdg_autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/startup/program_path.h"

namespace tw {

namespace {

// 262,144 bytes; a longer file is cut there and its beginning is still parsed.
constexpr size_t kMaxEntryBytes = 256 * 1024;

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string file_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The general escapes of a desktop-entry string value.
std::string unescape_value(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char c = v[++i];
    switch (c) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        // Kept for the Exec quoting rules, which give \" and the like their
        // own meaning.
        out += '\\';
        out += c;
    }
  }
  return out;
}

}  // namespace

DesktopEntry parse_desktop_entry(std::string_view text) {
  DesktopEntry entry;
  bool in_entry = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = trim_line(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group header turns parsing off again, so the Name or Exec of a further group
      // cannot overwrite the entry's own.
      in_entry = line == "[Desktop Entry]";
      if (in_entry) entry.has_entry_group = true;
      continue;
    }
    if (!in_entry) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_line(line.substr(0, eq));
    std::string_view value = trim_line(line.substr(eq + 1));
    // Exec is stored raw because split_exec unescapes it; doing it here as well would remove
    // backslashes twice. "Name[" and "]" make 6 characters, so a longer key has a locale:
    // "Name[de]" has 8 and gives substr(5, 2), "de". Hidden needs exactly "true", while the GNOME
    // key switches off only on "false".
    if (key == "Type") entry.type = std::string(value);
    else if (key == "Name") entry.name = unescape_value(value);
    else if (key.starts_with("Name[") && key.ends_with(']') && key.size() > 6)
      entry.localized_names[std::string(key.substr(5, key.size() - 6))] = unescape_value(value);
    else if (key == "Exec") entry.exec = std::string(value);
    else if (key == "Hidden") entry.hidden = value == "true";
    else if (key == "X-GNOME-Autostart-enabled") entry.gnome_enabled = value != "false";
  }
  return entry;
}

std::optional<std::string> entry_name(const DesktopEntry& entry, std::string_view language) {
  std::string locale(language);
  // Entries write locales with '_', so "pt-BR" is looked up as "pt_BR", then as "pt", and last
  // comes the plain name, which may be absent.
  std::replace(locale.begin(), locale.end(), '-', '_');
  for (;;) {
    if (locale.empty()) break;
    if (auto it = entry.localized_names.find(locale); it != entry.localized_names.end()) return it->second;
    size_t cut = locale.find('_');
    if (cut == std::string::npos) break;
    // Cuts at the first '_', so "zh_Hant_TW" goes straight to "zh".
    locale.resize(cut);
  }
  return entry.name;
}

std::vector<std::string> split_exec(std::string_view exec) {
  // Two layers of escaping apply in this order. The raw text "\\$x" in quotes first becomes "\$x",
  // and the quoting rules below then give the argument $x.
  const std::string v = unescape_value(exec);
  std::vector<std::string> args;
  std::string cur;
  // in_arg is separate from cur so that "" still counts as an argument.
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quoted) {
      // Inside quotes a backslash escapes only these four characters and stays in the text before
      // others. Outside quotes it takes whatever character follows.
      if (c == '\\' && i + 1 < v.size() && std::string_view("\"`$\\").find(v[i + 1]) != std::string_view::npos) {
        cur += v[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_arg) args.push_back(std::move(cur));
      cur.clear();
      in_arg = false;
    } else if (c == '"') {
      quoted = true;
      in_arg = true;
    } else if (c == '\\' && i + 1 < v.size()) {
      cur += v[++i];
      in_arg = true;
    } else {
      cur += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(std::move(cur));
  return args;
}

std::optional<std::string> exec_program(std::string_view exec) {
  std::vector<std::string> args = split_exec(exec);
  if (args.empty()) return std::nullopt;
  auto literal = [](std::string a) {
    // Turns each "%%" into "%". The search goes on after the percent sign that was kept, so "%%%%"
    // becomes "%%" and not a single "%".
    for (size_t at = a.find("%%"); at != std::string::npos; at = a.find("%%", at + 1)) a.erase(at, 1);
    return a;
  };
  // For "env FOO=1 -u BAR /usr/bin/app" the assignment, the option and its argument are skipped,
  // and /usr/bin/app is the program. If nothing is left after them, env itself is returned below.
  if (file_name(args[0]) == "env") {
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      // -u NAME and -C FOLDER take the next argument with them.
      if (a == "-u" || a == "--unset" || a == "-C" || a == "--chdir") {
        ++i;
        continue;
      }
      if (a.starts_with('-') || a.find('=') != std::string::npos) continue;
      return literal(a);
    }
  }
  return literal(args[0]);
}

std::vector<BackgroundTaskRecord> xdg_login_records(const std::vector<AutostartFile>& files, int64_t uid,
                                                    std::string_view search_path, std::string_view language) {
  // The maps order the records by file name. They hold pointers into files, which must stay
  // unchanged while they are in use.
  std::map<std::string, const AutostartFile*> user, system;
  for (const auto& f : files) {
    std::string name = file_name(f.path);
    if (!name.ends_with(".desktop")) continue;
    (f.user ? user : system).emplace(name, &f);  // the first of a name counts
  }
  std::vector<BackgroundTaskRecord> out;
  // The fallback supplies only the name and the command. A user's file with just the group header
  // and Hidden=true thus gives a record that still shows the system entry's program, switched off.
  auto add = [&](const AutostartFile& file, const DesktopEntry* fallback) {
    DesktopEntry e = parse_desktop_entry(file.text);
    if (!e.has_entry_group) return;
    // A missing Type is accepted; only a different one rules the entry out.
    if (e.type && *e.type != "Application") return;
    BackgroundTaskRecord r;
    r.uid = uid;
    std::string name = file_name(file.path);
    r.name = name.substr(0, name.size() - std::string_view(".desktop").size());
    r.app_name = e.name ? entry_name(e, language) : (fallback ? entry_name(*fallback, language) : std::nullopt);
    std::optional<std::string> exec = e.exec ? e.exec : (fallback ? fallback->exec : std::nullopt);
    if (exec) {
      if (auto program = exec_program(*exec)) r.program = resolve_program(*program, search_path);
    }
    r.names_program = true;
    r.url_path = file.path;
    r.type_code = 0x4;
    // Read from this file alone, never from the fallback; either key is enough to switch the item
    // off.
    r.enabled = !e.hidden && e.gnome_enabled;
    out.push_back(std::move(r));
  };
  for (const auto& [name, file] : user) {
    std::optional<DesktopEntry> shadowed;
    if (auto s = system.find(name); s != system.end()) shadowed = parse_desktop_entry(s->second->text);
    add(*file, shadowed ? &*shadowed : nullptr);
  }
  for (const auto& [name, file] : system) {
    // Goes by file name, so a user's file hides the system one even when it produced no record
    // itself.
    if (!user.count(name)) add(*file, nullptr);
  }
  return out;
}

std::vector<AutostartFile> read_autostart_folders(const std::optional<std::string>& home,
                                                  std::string_view system_folder) {
  std::vector<AutostartFile> out;
  auto read_folder = [&](const std::filesystem::path& folder, bool user) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.ends_with(".desktop")) names.push_back(name);
    }
    // Directory order is unspecified; sorting keeps the result the same from one listing to the
    // next.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      std::string path = (folder / name).string();
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (fd < 0) continue;
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        continue;
      }
      // Reads up to the limit without relying on st_size, so a file that grows or shrinks
      // meanwhile is still read to its end or to the cap.
      std::string text(kMaxEntryBytes, '\0');
      size_t got = 0;
      while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      ::close(fd);
      text.resize(got);
      // The unread tail is already gone; this removes NUL characters from the file's own content
      // so that none reaches a name or a program path.
      std::erase(text, '\0');
      out.push_back({path, std::move(text), user});
    }
  };
  // Without a home folder only the system entries are read. The flag passed here decides which map
  // xdg_login_records puts a file in.
  if (home && !home->empty()) read_folder(std::filesystem::path(*home) / ".config/autostart", true);
  read_folder(std::string(system_folder), false);
  return out;
}

}  // namespace tw
