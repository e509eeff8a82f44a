/*
 * Keeps the folders granted to a sandboxed app and answers whether a path lies inside one. Two
 * lists share one lock: granted_ holds the paths usable in this run, kept_ the entries with hex
 * bookmarks that go to the file. load fills both once; is_granted and grant call it first, while
 * kept and granted return copies without loading. Outside the sandbox every path counts as
 * granted, and neither the lists nor the file are touched.
 */
#include "modules/access/granted_folders.h"

#include <sys/stat.h>

#include <cstdio>

#include "core/json.h"
#include "core/log.h"
#include "core/message.h"
#include "core/state_file.h"
#include "platform/basics/basics.h"
#include "platform/disk/disk_paths.h"
#include "platform/files/files.h"

namespace tw {

// Resolving takes the bookmark's bytes as the path itself, so it only checks that the directory
// still exists. The result is never stale, and starting access always succeeds.
BookmarkService BookmarkService::system() {
  BookmarkService s;
  s.make = [](const std::string& path) { return bookmark_data(path); };
  s.resolve = [](std::string_view bytes) -> std::optional<Resolved> {
    std::string path(bytes);
    struct stat st {};
    // A NUL inside the bytes would end c_str() early, and stat would then check a shorter path
    // than the one returned.
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      return std::nullopt;
    }
    return Resolved{path, false};
  };
  s.start_access = [](const std::string&) { return true; };
  return s;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Accepts both letter cases: "4a" and "4A" give 4 * 16 + 10 = 74. An odd length or a character
// that is no hex digit gives nullopt, while an empty text gives an empty string.
std::optional<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// Checks only the shape: one item that is not an object with two texts empties the whole result. A
// bookmark that is not hex passes here and is skipped later by load, which keeps its entry.
std::vector<Kept> parse_kept(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok() || !parsed->is_array()) return {};
  std::vector<Kept> out;
  for (const auto& item : *parsed) {
    if (!item.is_object()) return {};
    auto path = item.find("path"), bookmark = item.find("bookmark");
    if (path == item.end() || bookmark == item.end() || !path->is_string() || !bookmark->is_string()) return {};
    out.push_back(Kept{path->get<std::string>(), bookmark->get<std::string>()});
  }
  return out;
}

void write_granted_folders(const std::filesystem::path& file, const std::vector<Kept>& kept) {
  OrderedJson list = OrderedJson::array();
  for (const auto& k : kept) {
    if (!valid_utf8(k.path)) return;
    OrderedJson item = OrderedJson::object();
    item["path"] = k.path;
    item["bookmark"] = k.bookmark;
    list.push_back(std::move(item));
  }
  if (auto saved = write_state_file(file, to_json_pretty(list), "tmp"); !saved.ok()) {
    log_line("access", "could not write " + lossy_utf8(saved.error().path.native()) + ": " + saved.error().detail);
  }
}

void GrantedFolders::load() {
  // A thread that arrives while the first load is running waits here until the lists are filled.
  std::call_once(loaded_, [this] {
    if (!config_.sandboxed) return;
    std::lock_guard lock(lock_);
    if (auto text = read_state_file(config_.file); text.ok()) kept_ = parse_kept(*text);
    bool refreshed = false;
    for (auto& entry : kept_) {
      // Entries that fail here stay in the list and are written back as they were.
      auto bytes = hex_decode(entry.bookmark);
      if (!bytes) continue;
      auto resolved = config_.bookmarks.resolve(*bytes);
      if (!resolved || !config_.bookmarks.start_access(resolved->path) || resolved->path.empty()) continue;
      if (resolved->stale) {
        // When no fresh bookmark can be made, the old one stays and the folder is granted all the
        // same.
        if (auto fresh = config_.bookmarks.make(resolved->path); fresh.ok()) {
          entry.bookmark = hex_encode(*fresh);
          refreshed = true;
        }
      }
      granted_.push_back(resolved->path);
    }
    if (refreshed) write_granted_folders(config_.file, kept_);
  });
}

bool GrantedFolders::is_granted(std::string_view path) {
  if (!config_.sandboxed) return true;
  // Must come before the lock is taken, because load takes the same lock on its first run.
  load();
  std::lock_guard lock(lock_);
  for (const auto& folder : granted_) {
    if (path_within(path, folder)) return true;
  }
  return false;
}

void GrantedFolders::grant(const std::string& path) {
  if (!config_.sandboxed) return;
  load();
  std::string bookmark;
  // Made before the lock is taken, so queries from other threads need not wait for the bookmark
  // service.
  if (auto made = config_.bookmarks.make(path); made.ok()) {
    bookmark = hex_encode(*made);
  } else {
    log_line("access", made.error().text());
  }
  std::lock_guard lock(lock_);
  bool covered = false;
  // A folder inside a granted one adds nothing to the answers of is_granted, so it is left out.
  // Smaller folders inside the new path stay in the list, which does no harm to a lookup.
  for (const auto& folder : granted_) covered = covered || path_within(path, folder);
  if (!covered) granted_.push_back(path);
  if (bookmark.empty()) return;  // granted for this run only
  // Removes the same folder and any below it, since the new entry covers them: granting Work drops
  // Work/Old. A kept parent of the new folder stays. Doing this before the insert keeps the new
  // entry from being removed too.
  std::erase_if(kept_, [&](const Kept& k) { return path_within(k.path, path); });
  kept_.insert(kept_.begin(), Kept{path, bookmark});
  // The newest entry is first, so the cut drops the oldest.
  if (kept_.size() > KEPT_FOLDERS_MAX) kept_.resize(KEPT_FOLDERS_MAX);
  write_granted_folders(config_.file, kept_);
}

std::vector<Kept> GrantedFolders::kept() {
  std::lock_guard lock(lock_);
  return kept_;
}

std::vector<std::string> GrantedFolders::granted() {
  std::lock_guard lock(lock_);
  return granted_;
}

GrantedFolders& shared_granted_folders() {
  // Built at the first call, and only once even when threads race. The data folder is asked for
  // only in the sandbox; otherwise load and grant return before they would use the file.
  static GrantedFolders folders([] {
    GrantedFolders::Config c;
    c.sandboxed = is_sandboxed();
    if (c.sandboxed) c.file = data_file("disk_access.json");
    c.bookmarks = BookmarkService::system();
    return c;
  }());
  return folders;
}

void load_granted_folders() { shared_granted_folders().load(); }
bool is_folder_granted(std::string_view path) { return shared_granted_folders().is_granted(path); }
void grant_folder(const std::string& path) { shared_granted_folders().grant(path); }

}  // namespace tw
