#include "modules/search_files/content_reading.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <unordered_set>

#include "platform/disk/disk_paths.h"
#include "platform/search/search_hit.h"
#include "platform/search/search_query.h"
#include "platform/search/tool/content_match.h"
#include "platform/search/tool/find_query.h"
#include "platform/search/tool/index_search.h"

namespace tw {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace tw::find;

// Files beyond this size are not read: logs and dumps that large hold
// little that a user searches for, and would hold the reading up.
constexpr uint64_t kHugeFile = 64ull << 20;
// How often a reading without new hits tells its count.
constexpr auto kProgressPeriod = 250ms;
// How long found hits may wait to be sent with the next ones.
constexpr auto kHitPeriod = 100ms;

std::string lower_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

// The folders to read: the index when it covers the search, else a walk
// of the search's folder made now.
class ReadingSource {
 public:
  ReadingSource(const std::optional<std::string>& root, const std::atomic<bool>& stop) {
    auto mounts = current_mounts();
    if (auto path = name_index_path()) {
      mapped_ = MappedIndex::open(*path);
      if (judge_index(mapped_, mounts, root) == IndexUse::use) {
        index_ = mapped_.index();
        return;
      }
    }
    SearchPlan plan = root ? plan_search(mounts, root, root) : plan_everywhere(mounts);
    auto folders = collect_index_folders(plan, &stop);
    walked_ = encode_name_index(std::move(folders), plan.roots, static_cast<int64_t>(std::time(nullptr)));
    own_ = NameIndex::parse(walked_);
    index_ = own_ ? &*own_ : nullptr;
  }
  const NameIndex* index() const { return index_; }

 private:
  MappedIndex mapped_;
  std::string walked_;
  std::optional<NameIndex> own_;
  const NameIndex* index_ = nullptr;
};

class Reading : public NameVisitor {
 public:
  Reading(const SearchJob& job, const CompiledQuery& query, std::vector<std::string> shown)
      : job_(job), query_(query), home_(real_folder(job.home)), total_(shown.size()) {
    for (auto& p : shown) named_.insert(std::move(p));
  }

  // One pass: the folders inside the scope's folder (none: all) and not
  // inside `outside`, the files of rank `rank`; below `hidden_below`, only
  // the hidden folders (a name starting with ".") when `hidden`, else only
  // the others. False once the reading is over.
  bool pass(const NameIndex& index, const IndexScope& scope, const std::optional<std::string>& outside, int rank,
            const std::optional<std::string>& hidden_below = std::nullopt, bool hidden = false) {
    outside_ = outside;
    rank_ = rank;
    hidden_below_ = hidden_below;
    hidden_ = hidden;
    visited_.clear();
    for (size_t run = 0; run < index.run_count(); ++run) {
      // At each run, not only at each name: runs that hold no names (of
      // empty folders, or a damaged index's empty runs) would otherwise be
      // walked to the end after a stop.
      if (job_.stop->load(std::memory_order_relaxed)) return stopped();
      if (!visit_index_run(index, run, scope, *this)) return false;
    }
    return !over_;
  }

  bool folder(std::string_view path) override {
    if (outside_ && path_within(path, *outside_)) return false;
    if (hidden_below_ && path_within(path, *hidden_below_)) {
      std::string_view rest = path.substr(std::min(path.size(), hidden_below_->size()));
      if ((rest.find("/.") != std::string_view::npos) != hidden_) return false;
    }
    // A folder walked from disk comes again in the index's turn.
    return visited_.insert(std::string(path)).second;
  }

  bool name(std::string_view folder, std::string_view name, bool is_dir) override {
    if (job_.stop->load(std::memory_order_relaxed)) return stopped();
    if (is_dir || reading_rank(name) != rank_) return true;
    if (query_.check_name(name, words_) != CompiledQuery::Verdict::needs_content) return true;
    std::string path = join_path(folder, name);
    if (named_.count(path)) return true;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kHugeFile) {
      return true;
    }
    ++read_;
    if (job_.file_has_words ? job_.file_has_words(path, words_) : file_has_words(path, words_)) {
      if (total_ >= kMaxHits) {
        more_ = true;
        over_ = true;
        return false;
      }
      ++total_;
      added_.push_back(std::move(path));
    }
    tell(false);
    return !over_;
  }

  // Sends what was found since the last event: at once for the first hit,
  // then in steps; `done` ends the reading.
  void tell(bool done) {
    const auto now = Clock::now();
    const bool first = !added_.empty() && !told_hit_;
    const bool due = (!added_.empty() && now - last_ >= kHitPeriod) || now - last_ >= kProgressPeriod;
    if (!done && !first && !due) return;
    std::vector<SearchHit> hits;
    for (const auto& p : added_) hits.push_back(SearchHit::from_path(p, home_));
    Json payload{{"added", hits_to_json(hits)}, {"done", done}, {"id", job_.id}, {"more", more_}, {"read", read_}};
    SearchState& state = *job_.state;
    std::lock_guard lock(state.search_lock);
    if (state.current != job_.id || job_.stop->load()) {
      superseded_ = over_ = true;
      return;
    }
    {
      std::lock_guard shown_lock(state.shown_lock);
      for (auto& p : added_) state.shown.push_back(std::move(p));
    }
    told_hit_ = told_hit_ || !added_.empty();
    added_.clear();
    last_ = now;
    state.context.emit_json("reading", std::move(payload));
  }

  bool superseded() const { return superseded_; }

 private:
  bool stopped() {
    over_ = true;
    return false;
  }

  const SearchJob& job_;
  const CompiledQuery& query_;
  const std::optional<std::string> home_;
  std::unordered_set<std::string> named_;
  std::unordered_set<std::string> visited_;
  std::vector<std::string> words_;
  std::vector<std::string> added_;
  std::optional<std::string> outside_;
  std::optional<std::string> hidden_below_;
  bool hidden_ = false;
  int rank_ = 0;
  size_t total_;
  uint64_t read_ = 0;
  bool more_ = false;
  bool over_ = false;
  bool told_hit_ = false;
  bool superseded_ = false;
  Clock::time_point last_ = Clock::now();
};

}  // namespace

int reading_rank(std::string_view name) {
  static constexpr std::array<std::string_view, 40> kFirst = {
      "txt",  "text", "md",   "markdown", "rst", "org",  "tex", "csv",  "tsv", "json", "xml", "yaml", "yml", "toml",
      "ini",  "cfg",  "conf", "log",      "html", "htm", "rtf", "docx", "xlsx", "pptx", "eml", "vcf", "ics", "c",
      "cpp",  "h",    "hpp",  "py",       "js",  "ts",   "java", "go",  "rs",  "sh",   "sql", "srt"};
  static constexpr std::array<std::string_view, 52> kNever = {
      "png", "jpg", "jpeg", "gif", "bmp",  "webp", "tif",   "tiff", "ico",  "heic", "raw",  "cr2", "nef",
      "mp3", "m4a", "aac",  "wav", "flac", "ogg",  "opus",  "mp4",  "m4v",  "mkv",  "avi",  "mov", "webm",
      "zip", "gz",  "tgz",  "bz2", "xz",   "zst",  "7z",    "rar",  "tar",  "iso",  "img",  "dmg", "deb",
      "rpm", "so",  "o",    "a",   "exe",  "dll",  "class", "jar",  "pyc",  "woff", "woff2", "ttf", "otf"};
  const std::string ext = lower_extension(name);
  if (std::find(kFirst.begin(), kFirst.end(), ext) != kFirst.end()) return 0;
  if (std::find(kNever.begin(), kNever.end(), ext) != kNever.end()) return 2;
  return 1;
}

void read_contents(const SearchJob& job, std::vector<std::string> shown) {
  auto text = spotlight_query(job.query, true);
  auto parsed = text ? parse_find_query(*text) : std::nullopt;
  if (!parsed) return;
  CompiledQuery query(*parsed);
  const auto root = real_folder(job.root);
  ReadingSource source(root, *job.stop);
  if (job.stop->load()) return;
  Reading reading(job, query, std::move(shown));
  if (const NameIndex* index = source.index()) {
    const auto home = real_folder(job.home);
    // The home folder first, when the search reaches into it.
    std::optional<std::string> first;
    if (home && (!root || path_within(*home, *root))) {
      first = home;
    } else if (home && root && path_within(*root, *home)) {
      first = root;
    }
    // There, what the user keeps before the hidden folders of programs'
    // settings and caches.
    bool go_on = true;
    for (bool hidden : {false, true}) {
      for (int rank = 0; rank < 2 && go_on && first; ++rank) {
        go_on = reading.pass(*index, IndexScope{first, home}, std::nullopt, rank, first, hidden);
      }
    }
    for (int rank = 0; rank < 2 && go_on; ++rank) {
      go_on = reading.pass(*index, IndexScope{root, home}, first, rank);
    }
  }
  if (job.stop->load() || reading.superseded()) return;
  reading.tell(true);
}

}  // namespace tw
