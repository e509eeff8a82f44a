#include "modules/disk_usage/scan_job.h"

#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/version.h"
#include "modules/disk_usage/disk_usage_state.h"
#include "platform/basics/basics.h"

namespace tw {

namespace {

using Clock = std::chrono::steady_clock;

uint64_t ms_since(Clock::time_point start) {
  auto now = Clock::now();
  if (now < start) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

int64_t now_seconds() { return static_cast<int64_t>(now_secs()); }

// Emits "progress" every 250 ms until told to stop; wakes at once when told.
class ProgressReporter {
 public:
  ProgressReporter(std::shared_ptr<DiskUsageState> state, std::shared_ptr<ScanCounters> counters)
      : state_(std::move(state)), counters_(std::move(counters)) {
    auto t = spawn_named("disk-progress", [this] { loop(); });
    if (t.ok()) thread_ = std::move(t).value();
  }
  ~ProgressReporter() { stop(); }

  void stop() {
    {
      std::lock_guard lock(lock_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    std::unique_lock lock(lock_);
    while (!done_) {
      lock.unlock();
      state_->emit("progress", scan_progress_json(*counters_));
      lock.lock();
      wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; });
    }
  }

  std::shared_ptr<DiskUsageState> state_;
  std::shared_ptr<ScanCounters> counters_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// Stores the outcome while the slot still holds this scan. Returns whether it did.
bool store_outcome(DiskUsageState& state, const std::shared_ptr<std::atomic<bool>>& cancel, ScanSlot outcome) {
  std::lock_guard lock(state.scan_lock);
  auto* running = std::get_if<ScanRunning>(&state.scan);
  if (!running || running->cancel != cancel) return false;
  state.scan = std::move(outcome);
  return true;
}

}  // namespace

Json scan_progress_json(const ScanCounters& counters) {
  Json j = Json::object();
  j["bytes"] = counters.bytes.load(std::memory_order_relaxed);
  j["dirs"] = counters.dirs.load(std::memory_order_relaxed);
  j["files"] = counters.files.load(std::memory_order_relaxed);
  return j;
}

WalkSettings walk_settings_for(const Place& place, uint64_t root_device) {
  WalkSettings s;
  s.excluded = place.excluded;
  s.small_file_threshold = place.small_file_threshold;
  s.devices = place.devices ? *place.devices : std::unordered_set<uint64_t>{root_device};
  s.plain_listing = place.plain_listing;
  s.logical_sizes = place.logical_sizes;
  return s;
}

DirNode walk_place(WalkContext& context, const std::string& root, int64_t root_modified) {
  if (context.settings.plain_listing || context.settings.logical_sizes) {
    return list_dir_plain(context, root, root, root_modified);
  }
  return list_dir_bulk(context, root, root, root_modified);
}

Result<RootInfo> examine_scan_root(const std::string& root) {
  struct stat st {};
  if (root.find('\0') != std::string::npos) {
    return Message("error.disk.cannot_open").with("path", lossy_utf8(root)).with("detail", errno_text(EINVAL));
  }
  if (::lstat(root.c_str(), &st) != 0) {
    return Message("error.disk.cannot_open").with("path", lossy_utf8(root)).with("detail", errno_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) return Message("error.disk.not_a_directory").with("path", lossy_utf8(root));
  return RootInfo{static_cast<uint64_t>(st.st_dev), mtime_secs(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

void disk_scan_thread(ScanJob job) {
  DiskUsageState& state = *job.state;
  if (job.cancel->load()) return;
  const auto start = Clock::now();

  auto reporter = std::make_unique<ProgressReporter>(job.state, job.counters);
  const std::string& root = job.place.root;
  auto examined = examine_scan_root(root);
  DirNode walked;
  if (examined.ok()) {
    WalkContext ctx(walk_settings_for(job.place, examined->device), *job.counters, *job.cancel);
    ctx.open_dir = state.walk_opener;
    auto step = Clock::now();
    walked = walk_place(ctx, root, examined->modified);
    scan_step_timer(*job.counters, "walk", step);
  }
  reporter->stop();
  reporter.reset();
  state.emit("progress", scan_progress_json(*job.counters));

  if (job.cancel->load()) return;  // the walk's result is dropped
  if (!examined.ok()) {
    // Only the error is kept; no timing record for a scan that never walked.
    if (store_outcome(state, job.cancel, ScanFailed{examined.error()})) state.emit("finished", Json::object());
    return;
  }

  auto step = Clock::now();
  auto result = std::make_shared<ScanResult>();
  result->target = job.target;
  result->tree = ScanTree(root);
  result->tree.roll_up(std::move(walked));
  step = scan_step_timer(*job.counters, "build_tree", step);

  result->snapshot = Snapshot::of_scan(result->tree, job.target, now_seconds());
  step = scan_step_timer(*job.counters, "snapshot", step);

  SnapshotSettings settings;
  {
    std::lock_guard lock(state.snapshot_settings_lock);
    settings = state.snapshot_settings;
  }
  if (settings.snapshots) result->snapshot_id = save_snapshot(state.snapshots_dir, result->snapshot, settings.keep);
  scan_step_timer(*job.counters, "save_snapshot", step);

  result->volume = volume_space(job.place.space_path);
  result->duration_ms = ms_since(start);
  const uint64_t nodes = result->tree.node_count();
  step = Clock::now();
  bool stored = store_outcome(state, job.cancel, ScanDone{std::move(result)});
  // Whatever was not stored (a superseded scan) is released here, before the
  // memory goes back to the system.
  result.reset();
  malloc_trim(0);
  scan_step_timer(*job.counters, "free_memory", step);
  if (!stored) return;

  TimingRecord record;
  record.at = now_seconds();
  record.version = kAppVersion;
  record.build = "release";
  record.os = os_version();
  record.target = job.target;
  record.dirs = job.counters->dirs.load();
  record.files = job.counters->files.load();
  record.nodes = nodes;
  record.total_ms = ms_since(start);
  record.steps = job.counters->steps();
  append_timing(state.timings_file, std::move(record));

  state.emit("finished", Json::object());
}

namespace {

bool read_u64(const Json& j, uint64_t& out) {
  if (!j.is_number_integer()) return false;
  if (!j.is_number_unsigned() && j.get<int64_t>() < 0) return false;
  out = j.get<uint64_t>();
  return true;
}

bool read_step(const Json& j, Step& out) {
  const Json* name = nullptr;
  const Json* ms = nullptr;
  if (j.is_object()) {
    auto a = j.find("step"), b = j.find("ms");
    if (a == j.end() || b == j.end()) return false;
    name = &*a;
    ms = &*b;
  } else if (j.is_array() && j.size() == 2) {
    name = &j[0];
    ms = &j[1];
  } else {
    return false;
  }
  if (!name->is_string() || !read_u64(*ms, out.ms)) return false;
  out.step = name->get<std::string>();
  return true;
}

bool read_record_value(const Json& j, TimingRecord& r) {
  static const char* kFields[] = {"at", "version", "build", "os", "target", "dirs", "files", "nodes", "total_ms", "steps"};
  const Json* v[10] = {};
  if (j.is_object()) {
    for (int i = 0; i < 10; ++i) {
      auto it = j.find(kFields[i]);
      if (it == j.end()) return false;
      v[i] = &*it;
    }
  } else if (j.is_array() && j.size() == 10) {
    for (int i = 0; i < 10; ++i) v[i] = &j[static_cast<size_t>(i)];
  } else {
    return false;
  }
  if (!v[0]->is_number_integer()) return false;
  if (v[0]->is_number_unsigned() && v[0]->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
  r.at = v[0]->get<int64_t>();
  for (int i = 1; i <= 4; ++i) {
    if (!v[i]->is_string()) return false;
  }
  r.version = v[1]->get<std::string>();
  r.build = v[2]->get<std::string>();
  r.os = v[3]->get<std::string>();
  r.target = v[4]->get<std::string>();
  if (!read_u64(*v[5], r.dirs) || !read_u64(*v[6], r.files) || !read_u64(*v[7], r.nodes) ||
      !read_u64(*v[8], r.total_ms) || !v[9]->is_array()) {
    return false;
  }
  for (const auto& s : *v[9]) {
    Step step;
    if (!read_step(s, step)) return false;
    r.steps.push_back(std::move(step));
  }
  return true;
}

}  // namespace

std::vector<TimingRecord> parse_timings(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok() || !parsed->is_array()) return {};
  std::vector<TimingRecord> out;
  for (const auto& j : *parsed) {
    TimingRecord r;
    if (!read_record_value(j, r)) return {};
    out.push_back(std::move(r));
  }
  return out;
}

std::string timings_text(const std::vector<TimingRecord>& records) {
  OrderedJson list = OrderedJson::array();
  for (const auto& r : records) {
    OrderedJson j = OrderedJson::object();
    j["at"] = r.at;
    j["version"] = r.version;
    j["build"] = r.build;
    j["os"] = r.os;
    j["target"] = r.target;
    j["dirs"] = r.dirs;
    j["files"] = r.files;
    j["nodes"] = r.nodes;
    j["total_ms"] = r.total_ms;
    OrderedJson steps = OrderedJson::array();
    for (const auto& s : r.steps) {
      OrderedJson step = OrderedJson::object();
      step["step"] = s.step;
      step["ms"] = s.ms;
      steps.push_back(std::move(step));
    }
    j["steps"] = std::move(steps);
    list.push_back(std::move(j));
  }
  return to_json_pretty(list);
}

void append_timing(const std::filesystem::path& file, TimingRecord record) {
  std::vector<TimingRecord> records;
  if (auto text = read_file(file); text.ok()) records = parse_timings(*text);
  records.insert(records.begin(), std::move(record));
  if (records.size() > TIMING_RECORDS_MAX) records.resize(TIMING_RECORDS_MAX);
  if (auto saved = write_file_atomic(file, timings_text(records), "tmp"); !saved.ok()) {
    log_line("disk", "could not write " + lossy_utf8(saved.error().path.native()) + ": " + saved.error().detail);
  }
}

}  // namespace tw
