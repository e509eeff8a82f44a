/*
 * Builds start-up items from launchd job plists and login-item records. jobs_in_folders walks the
 * folders, read_job_plist loads each file and job_item turns it into an item, with a JobContext
 * for what the plist cannot tell: which labels are running or disabled. parse_background_dump
 * reads the login-item dump, and merge_background_dump updates items by location or appends new
 * ones. The merge has to come after the folder walk, or there would be no jobs to match.
 */
#include "platform/startup/launchd.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tw {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Passes on each line without its line ending. Empty lines inside the text count, but a final
// newline adds no extra one: "a\nb\n" gives two calls.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    // Needed to end the loop: npos + 1 wraps to 0, which would remove nothing and repeat the last
    // line for ever.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Digits with an optional leading "+", within the range of the type.
template <class T>
std::optional<T> parse_number(std::string_view s, int base) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Stopping short of the end rejects "12x", and ec also reports a value too large for the type.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> parse_signed(std::string_view s) {
  bool neg = s.starts_with('-');
  if (neg || s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
  // The size is read unsigned because the lowest int64_t, -2^63, has no positive counterpart. For
  // "-2", 0 - 2 wraps to 2^64 - 2, which converts to -2.
  uint64_t mag = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (!neg) return mag <= static_cast<uint64_t>(INT64_MAX) ? std::optional<int64_t>(static_cast<int64_t>(mag))
                                                           : std::nullopt;
  if (mag > (uint64_t{1} << 63)) return std::nullopt;
  return static_cast<int64_t>(0 - mag);
}

// A job key may hold a dictionary of conditions in place of a flag; one with entries counts as
// true. A missing key or another type is false.
bool truthy_job_key(const PlistValue* v) {
  if (!v) return false;
  if (const bool* b = v->as_bool()) return *b;
  if (const PlistDict* d = v->as_dict()) return !d->empty();
  return false;
}

std::string_view file_name_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The columns are process id, last exit status and label. "412\t0\tcom.example.agent" is running,
// while "-" in the first column is no number and gives false. A line with fewer than three fields
// is skipped, and a repeated label keeps its last state.
std::map<std::string, bool> parse_launchctl_list(std::string_view text) {
  std::map<std::string, bool> out;
  bool header = true;
  for_each_line(text, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields.size() < 3) return;
    out[std::string(fields[2])] = parse_number<uint32_t>(fields[0], 10).has_value();
  });
  return out;
}

std::set<std::string> parse_print_disabled(std::string_view text) {
  std::set<std::string> out;
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    size_t arrow = line.find("=>");
    if (arrow == std::string_view::npos) return;
    if (trim(line.substr(arrow + 2)) != "disabled") return;
    std::string_view label = trim(line.substr(0, arrow));
    while (label.starts_with('"')) label.remove_prefix(1);
    while (label.ends_with('"')) label.remove_suffix(1);
    out.insert(std::string(label));
  });
  return out;
}

std::optional<AutostartItem> job_item(const PlistValue& root, const std::string& plist_path, ItemKind kind,
                                      const JobContext& context) {
  if (!root.as_dict()) return std::nullopt;
  const PlistValue* label = root.find("Label");
  if (!label || !label->as_string()) return std::nullopt;

  std::vector<std::string> args;
  if (const PlistValue* program = root.find("Program"); program && program->as_string()) {
    args.push_back(*program->as_string());
  } else if (const PlistValue* list = root.find("ProgramArguments"); list && list->as_array()) {
    for (const auto& a : *list->as_array())
      if (const std::string* s = a.as_string()) args.push_back(*s);
  }

  AutostartItem item;
  item.kind = kind;
  item.label = *label->as_string();
  if (!args.empty()) {
    std::string program = args[0];
    // For `open -a /Applications/Example.app/` the item should name the app, so the first argument
    // ending in ".app" replaces `open`. Trailing slashes are ignored for the test only. With no
    // such argument `open` itself stays.
    if (file_name_of(args[0]) == "open") {
      for (size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i];
        while (a.ends_with('/')) a.remove_suffix(1);
        if (a.ends_with(".app")) {
          program = args[i];
          break;
        }
      }
    }
    // Resolved first, because the existence, app name and Trash checks below all work on the
    // resolved path.
    item.program = resolve_program(program, context.search_path);
    item.program_exists = program_exists(*item.program);
    item.app_name = app_name_of(*item.program);
    item.program_in_trash = in_trash(*item.program, context.home);
  }

  const PlistValue* disabled = root.find("Disabled");
  bool off = disabled && disabled->as_bool() && *disabled->as_bool();
  // Daemons are looked up in the system set and the other kinds in the user's, as the same label
  // may be disabled in just one.
  const auto& overrides = kind == ItemKind::daemon ? context.system_disabled : context.user_disabled;
  bool overridden = overrides.count(item.label) > 0;
  item.enabled = !off && !overridden;

  // Daemons keep `running` unset, which the JSON shows as null. For the other kinds a label absent
  // from the map means not running.
  if (kind != ItemKind::daemon) {
    auto it = context.running.find(item.label);
    item.running = it != context.running.end() && it->second;
  }
  item.run_at_load = truthy_job_key(root.find("RunAtLoad"));
  item.keep_alive = truthy_job_key(root.find("KeepAlive"));
  if (const PlistValue* interval = root.find("StartInterval"); interval && interval->as_integer())
    item.interval_seconds = interval->as_integer()->as_unsigned();
  item.location = plist_path;
  item.reveal = plist_path;
  return item;
}

std::optional<AutostartItem> read_job_plist(const std::filesystem::path& entry, ItemKind kind,
                                            const JobContext& context) {
  if (entry.extension() != ".plist") return std::nullopt;
  auto root = read_plist_file(entry);
  if (!root.ok()) return std::nullopt;
  return job_item(*root, entry.string(), kind, context);
}

std::vector<JobFolder> launchd_job_folders(const std::optional<std::string>& home) {
  std::vector<JobFolder> out;
  if (home) out.push_back({(std::filesystem::path(*home) / "Library/LaunchAgents").string(), ItemKind::user_agent});
  out.push_back({"/Library/LaunchAgents", ItemKind::global_agent});
  out.push_back({"/Library/LaunchDaemons", ItemKind::daemon});
  return out;
}

std::vector<AutostartItem> jobs_in_folders(const std::vector<JobFolder>& folders, const JobContext& context) {
  std::vector<AutostartItem> out;
  for (const auto& folder : folders) {
    std::vector<AutostartItem> items;
    std::error_code ec;
    // The error_code overloads report errors instead of throwing: a folder that cannot be opened
    // gives no items, and an error midway ends that folder but keeps what was read.
    for (std::filesystem::directory_iterator it(folder.path, ec), end; !ec && it != end; it.increment(ec)) {
      if (auto item = read_job_plist(it->path(), folder.kind, context)) items.push_back(std::move(*item));
    }
    // Directory order is unspecified, so sorting by label steadies the list. The folders
    // themselves keep their given order.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
    for (auto& item : items) out.push_back(std::move(item));
  }
  return out;
}

std::optional<std::string> file_url_to_path(std::string_view url) {
  if (!url.starts_with("file://")) return std::nullopt;
  std::string_view rest = url.substr(7);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // Decodes only a full escape: "%20" becomes 2 * 16 + 0 = 32, a space. A "%" without two hex
    // digits after it is kept as it stands.
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      char byte = static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      if (byte == '\0') return std::nullopt;
      path += byte;
      i += 2;
    } else {
      path += rest[i];
    }
  }
  // Checked after decoding, since one character may span several escapes, such as "%C3%A9".
  if (!valid_utf8(path)) return std::nullopt;
  while (path.ends_with('/')) path.pop_back();
  if (path.empty()) path = "/";
  return path;
}

// Works as a small state machine: a UID heading sets the user for the records after it, a "#1:"
// line opens a record, and "Key: value" lines fill it. `close` stores the open record, so it runs
// before each new heading or record and once after the last line.
std::vector<BackgroundTaskRecord> parse_background_dump(std::string_view text) {
  static constexpr std::string_view kUidPrefix = "Records for UID ";
  std::vector<BackgroundTaskRecord> out;
  std::optional<int64_t> uid;
  std::optional<BackgroundTaskRecord> cur;
  auto close = [&] {
    if (cur) out.push_back(std::move(*cur));
    cur.reset();
  };
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (line.starts_with(kUidPrefix)) {
      close();
      std::string_view rest = trim(line.substr(kUidPrefix.size()));
      size_t end = 0;
      while (end < rest.size() && !is_space(rest[end])) ++end;
      // Only the first word is the number. An unreadable one leaves the user unset, and
      // merge_background_dump then adds no login item from those records.
      uid = rest.empty() ? std::nullopt : parse_signed(rest.substr(0, end));
      return;
    }
    if (line.size() >= 2 && line[0] == '#') {
      std::string_view rest = line.substr(1);
      while (rest.ends_with(':')) rest.remove_suffix(1);
      rest = trim(rest);
      if (std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        close();
        cur = BackgroundTaskRecord{};
        cur->uid = uid;
        return;
      }
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !cur) return;
    std::string_view key = trim(line.substr(0, colon));
    std::string_view v = trim(line.substr(colon + 1));
    std::optional<std::string_view> value;
    if (!v.empty() && v != "(null)") value = v;
    if (key == "Name") {
      cur->name = value ? std::optional<std::string>(*value) : std::nullopt;
    } else if (key == "Developer Name") {
      cur->developer = value ? std::optional<std::string>(*value) : std::nullopt;
    } else if (key == "Type") {
      cur->type_code = 0;
      if (value) {
        // "login item (0x4)" leaves "4)" after the marker, then 4. A missing or bad code stays 0,
        // which the merge does not take for a login item.
        size_t at = value->rfind("(0x");
        if (at != std::string_view::npos) {
          std::string_view digits = value->substr(at + 3);
          while (digits.ends_with(')')) digits.remove_suffix(1);
          cur->type_code = parse_number<uint64_t>(digits, 16).value_or(0);
        }
      }
    } else if (key == "Disposition") {
      cur->enabled = false;
      if (value) {
        // For "[enabled, allowed] (0x3)" the text before "]" is cut into words at commas, spaces
        // and brackets; the empty pieces between them match nothing.
        std::string_view head = value->substr(0, value->find(']'));
        size_t i = 0;
        while (i < head.size()) {
          size_t j = head.find_first_of(", [", i);
          if (j == std::string_view::npos) j = head.size();
          if (head.substr(i, j - i) == "enabled") cur->enabled = true;
          i = j + 1;
        }
      }
    } else if (key == "URL") {
      cur->url_path = value ? file_url_to_path(*value) : std::nullopt;
    }
  });
  close();
  return out;
}

namespace {

// Components as a path walker sees them: repeated and trailing separators,
// and "." after the first component, do not count.
std::vector<std::string_view> components(std::string_view p, bool& rooted) {
  rooted = p.starts_with('/');
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && !(c == "." && (!out.empty() || rooted))) out.push_back(c);
    i = j + 1;
  }
  return out;
}

}  // namespace

// Compares text only, without touching the disk: "/a//b/" equals "/a/b", but ".." and symbolic
// links are not resolved and case counts.
bool same_item_path(std::string_view a, std::string_view b) {
  if (a == b) return true;
  bool ra = false, rb = false;
  auto ca = components(a, ra), cb = components(b, rb);
  return ra == rb && ca == cb;
}

void merge_background_dump(std::vector<AutostartItem>& items, const std::vector<BackgroundTaskRecord>& dump,
                           int64_t current_uid, const std::optional<std::string>& home) {
  for (const auto& record : dump) {
    if (!record.url_path) continue;
    const std::string& path = *record.url_path;
    auto found = std::find_if(items.begin(), items.end(), [&](const auto& i) { return same_item_path(i.location, path); });
    // A known item is only refined: a missing developer does not erase one, and it stays enabled
    // only if both sources say so. New items join the same list, so a second record for one path
    // lands here instead of adding a duplicate.
    if (found != items.end()) {
      if (record.developer) found->developer = record.developer;
      found->enabled = found->enabled && record.enabled;
      continue;
    }
    // Needs a bit of 0x6 and none of 0x18: 0x4 passes, 0x12 fails through its 0x10 bit, and 0
    // fails the first test.
    const bool login_item = (record.type_code & 0x6) != 0 && (record.type_code & 0x18) == 0;
    if (!login_item || record.uid != current_uid) continue;
    AutostartItem item;
    item.kind = ItemKind::login_item;
    item.label = record.name.value_or(path);
    item.developer = record.developer;
    // An entry without a command starts nothing: its own file is no program.
    item.program = record.names_program ? record.program : record.program.value_or(path);
    item.app_name = record.app_name;
    if (item.program) {
      if (!item.app_name) item.app_name = app_name_of(*item.program);
      item.program_exists = program_exists(*item.program);
      item.program_in_trash = in_trash(*item.program, home);
    }
    item.location = path;
    if (program_exists(path)) item.reveal = path;
    item.run_at_load = true;
    item.keep_alive = false;
    item.enabled = record.enabled;
    items.push_back(std::move(item));
  }
}

Message login_items_error(std::string_view detail) {
  return Message("error.autostart.login_items").with("detail", detail);
}

LoginItemsOutcome osascript_dump_outcome(int exit_status, std::string_view out, std::string_view err) {
  if (exit_status != 0) {
    std::string text = lossy_utf8(err);
    // AppleScript reports a user's cancel as error -128, so it is told apart from a real failure.
    if (text.find("-128") != std::string::npos) return LoginItemsCancelled{};
    return login_items_error(trim(text));
  }
  // Invalid bytes are replaced before parsing. The parser reads from a temporary, which works
  // because the records own their strings.
  return parse_background_dump(lossy_utf8(out));
}

}  // namespace tw
