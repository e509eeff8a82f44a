/*
 * Converts crash records to and from lines of JSON, and reads or deletes the file that holds them.
 * Reading is lenient by line: one that does not parse into a full record is dropped and the rest
 * still count. The helpers that reduce source paths and thread names run before a record is
 * written, so the reader takes those strings as they are. Deleting takes the same lock as the
 * writers in the recorder.
 */
#include "core/crash/crash_record.h"

#include <cerrno>
#include <unistd.h>

#include "core/crash/internal/crash_writer_lock.h"
#include "core/json.h"
#include "core/state_file.h"

namespace tw {

// The order of these assignments is the order of the keys in the line, and the recorder's fatal
// path builds its lines in the same order.
std::string CrashRecord::serialize() const {
  OrderedJson j;
  j["time"] = time;
  j["version"] = version;
  j["channel"] = channel;
  j["os"] = os;
  j["thread"] = thread;
  j["at"] = at;
  return to_json_text(j);
}

std::optional<CrashRecord> CrashRecord::deserialize(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed.ok()) return std::nullopt;
  const Json& v = *parsed;
  // Points into `parsed`, so both the object and the array form share the type checks below.
  const Json* fields[6] = {};
  static constexpr const char* kNames[6] = {"time", "version", "channel", "os", "thread", "at"};
  if (v.is_object()) {
    for (int i = 0; i < 6; ++i) {
      auto it = v.find(kNames[i]);
      if (it == v.end()) return std::nullopt;
      fields[i] = &*it;
    }
  } else if (v.is_array() && v.size() == 6) {
    for (int i = 0; i < 6; ++i) fields[i] = &v[static_cast<size_t>(i)];
  } else {
    return std::nullopt;
  }
  // Refuses -1 and 5.0, and also numbers beyond 64 bits, which the parser does not keep as
  // unsigned integers.
  if (!fields[0]->is_number_unsigned()) return std::nullopt;
  for (int i = 1; i < 6; ++i) {
    if (!fields[i]->is_string()) return std::nullopt;
  }
  CrashRecord r;
  r.time = fields[0]->get<uint64_t>();
  r.version = fields[1]->get<std::string>();
  r.channel = fields[2]->get<std::string>();
  r.os = fields[3]->get<std::string>();
  r.thread = fields[4]->get<std::string>();
  r.at = fields[5]->get<std::string>();
  return r;
}

uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

// "/a/src/b/src/c" splits into a, src, b, src, c; the last "src" is at index 3, so the result
// starts at index 2: "b/src/c".
std::string reduce_source_path(std::string_view file) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= file.size(); ++i) {
    // The extra round at the end closes the last piece; empty pieces, as from "//", are dropped.
    if (i == file.size() || file[i] == '/' || file[i] == '\\') {
      if (i > start) pieces.push_back(file.substr(start, i - start));
      start = i + 1;
    }
  }
  auto join = [&](size_t from) {
    std::string out;
    for (size_t i = from; i < pieces.size(); ++i) {
      if (!out.empty()) out += '/';
      out += pieces[i];
    }
    return out;
  };
  bool absolute = (!file.empty() && (file[0] == '/' || file[0] == '\\')) ||
                  (file.size() >= 2 && file[1] == ':');
  bool climbs = false;
  for (auto p : pieces) climbs = climbs || p == "..";
  if (!absolute && !climbs) return join(0);
  for (size_t i = pieces.size(); i-- > 0;) {
    if (pieces[i] == "src") {
      // In "/src/main" no folder stands before "src", so the file name alone is kept.
      if (i == 0) break;
      return join(i - 1);
    }
  }
  return pieces.empty() ? std::string() : std::string(pieces.back());
}

// Runs in the fatal-signal path, so it must stay free of allocation. `out` has one byte more than
// the longest name, for the final zero.
size_t clean_thread_name_to(std::string_view name, bool main_thread, char (&out)[kMaxCleanThreadName + 1]) {
  auto put = [&](std::string_view s) {
    size_t n = 0;
    for (; n < s.size() && n < kMaxCleanThreadName; ++n) out[n] = s[n];
    out[n] = '\0';
    return n;
  };
  if (name.empty()) return put(main_thread ? "main" : "unnamed");
  size_t taken = 0;
  // The limit applies before trimming: 31 letters and "-b" are cut to 32 characters, and trimming
  // the "-" leaves 31.
  while (taken < name.size() && taken < kMaxCleanThreadName) {
    char c = name[taken];
    if (!((c >= 'a' && c <= 'z') || c == '_' || c == '-')) break;
    ++taken;
  }
  size_t first = 0, last = taken;
  while (first < last && (name[first] == '-' || name[first] == '_')) ++first;
  while (last > first && (name[last - 1] == '-' || name[last - 1] == '_')) --last;
  // Reached when the first character already stops the run, as in "Scan", or when only "-" and "_"
  // were taken.
  if (first == last) return put("other");
  return put(name.substr(first, last - first));
}

std::string clean_thread_name(std::string_view name, bool main_thread) {
  char buf[kMaxCleanThreadName + 1];
  size_t n = clean_thread_name_to(name, main_thread, buf);
  return std::string(buf, n);
}

std::vector<CrashRecord> read_crash_records(const std::filesystem::path& data_dir) {
  std::vector<CrashRecord> records;
  auto text = read_state_file(data_dir / kCrashFile);
  if (!text.ok()) return records;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Without a final line feed the rest is the last line, and the loop ends after it.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto r = CrashRecord::deserialize(line)) records.push_back(std::move(*r));
  }
  // Cut only after parsing, so broken lines do not use up places among the last ten.
  if (records.size() > kMaxCrashRecords) {
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kMaxCrashRecords));
  }
  return records;
}

std::string crash_file_text(const std::vector<CrashRecord>& records) {
  std::string text;
  for (const auto& r : records) {
    text += r.serialize();
    text += '\n';
  }
  return text;
}

Status clear_crash_records(const std::filesystem::path& data_dir) {
  // The writers hold this lock from reading the old records to replacing the file, so a deletion
  // cannot fall in between and be undone by their rename.
  internal::CrashWriterLock lock;
  auto path = data_dir / kCrashFile;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Message("error.crash.clear").with("detail", errno_text(errno));
  }
  return {};
}

}  // namespace tw
