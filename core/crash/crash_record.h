// Crash records: a short note of every panic, kept in "crashes.jsonl" in the
// data folder (at most the last 10, oldest first, one compact JSON object per
// line). A record holds the time, the build, the OS tag, a cleaned thread
// name and the place in our own source; never a user's file name or path.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tw {

inline constexpr const char* kCrashFile = "crashes.jsonl";
inline constexpr size_t kMaxCrashRecords = 10;
inline constexpr size_t kMaxCleanThreadName = 32;

struct CrashRecord {
  uint64_t time = 0;  // seconds since 1970
  std::string version;
  std::string channel;
  std::string os;
  std::string thread;  // after clean_thread_name
  std::string at;      // reduce_source_path(file) ":" line ":" column

  // {"time":..,"version":..,"channel":..,"os":..,"thread":..,"at":..}
  std::string serialize() const;
  // One line: an object with all six fields (unknown keys skipped, a key
  // twice refused) or an array of the six in order; white space around it.
  static std::optional<CrashRecord> deserialize(std::string_view line);

  bool operator==(const CrashRecord&) const = default;
};

// Whole seconds since 1970, 0 for a clock set before that.
uint64_t unix_seconds(std::chrono::system_clock::time_point t);

// Keeps a source path inside our tree whole ("core/src/host"); of a path into
// another tree (absolute, or climbing with "..") keeps the part from the
// package folder before its last "src" on, or else the file name alone.
std::string reduce_source_path(std::string_view file);

// The thread's name reduced to its leading run of [a-z_-] (at most 32),
// trimmed of "-" and "_": "other" when nothing is left. A thread without a
// name (empty) is "main" on the main thread and "unnamed" elsewhere.
std::string clean_thread_name(std::string_view name, bool main_thread);
// The same without allocating (for the fatal-signal path); returns the length.
size_t clean_thread_name_to(std::string_view name, bool main_thread, char (&out)[kMaxCleanThreadName + 1]);

// The records of "crashes.jsonl" in `data_dir`, the last 10 readable ones in
// file order; a missing or unreadable file gives none.
std::vector<CrashRecord> read_crash_records(const std::filesystem::path& data_dir);

// Each record serialized and ended by a line feed.
std::string crash_file_text(const std::vector<CrashRecord>& records);

// Deletes the file; a missing file is success, any other failure
// "error.crash.clear" {detail}.
Status clear_crash_records(const std::filesystem::path& data_dir);

}  // namespace tw
