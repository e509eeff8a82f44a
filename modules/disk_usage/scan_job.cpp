/*
 * Carries one disk scan from root check to stored result, and keeps the short history of scan
 * timings. disk_scan_thread resolves and examines the root, walks it, rolls the walk up into a
 * tree, takes a snapshot and offers the outcome to the shared scan slot. The job's cancel flag
 * both asks the walk to stop and identifies the scan, so store_outcome can tell whether the slot
 * still belongs to it. Timing records are read, extended at the front and rewritten as a whole by
 * append_timing.
 */
#include "modules/disk_usage/scan_job.h"

#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>

#include "core/args.h"
#include "core/log.h"
#include "core/state_file.h"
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

// The root's real path, or the root as given when it cannot be resolved (the
// examination then reports why).
std::string real_scan_root(const std::string& root) {
  // c_str() ends at the first NUL, so realpath would resolve a shorter, different path. The root
  // goes back unchanged and examine_scan_root refuses it with EINVAL.
  if (root.find('\0') != std::string::npos) return root;
  char* real = ::realpath(root.c_str(), nullptr);
  if (!real) return root;
  std::string out = real;
  std::free(real);
  return out;
}

// Stores the outcome while the slot still holds this scan. Returns whether it did.
bool store_outcome(DiskUsageState& state, const std::shared_ptr<std::atomic<bool>>& cancel, ScanSlot outcome) {
  std::lock_guard lock(state.scan_lock);
  auto* running = std::get_if<ScanRunning>(&state.scan);
  // Compares the shared pointers, not the flags' values: the address identifies the scan. A newer
  // scan has a flag of its own, so an older one finds a mismatch and leaves the slot alone. Check
  // and store happen under one lock, so no replacement can slip in between them.
  if (!running || running->cancel != cancel) return false;
  state.scan = std::move(outcome);
  return true;
}

}  // namespace

Json scan_progress_json(const ScanCounters& counters) {
  Json j = Json::object();
  // The walk may be adding to these counters meanwhile. Each load is whole by itself, but the
  // three numbers need not belong to the same instant, which is enough for a progress display.
  j["bytes"] = counters.bytes.load(std::memory_order_relaxed);
  j["dirs"] = counters.dirs.load(std::memory_order_relaxed);
  j["files"] = counters.files.load(std::memory_order_relaxed);
  return j;
}

WalkSettings walk_settings_for(const Place& place, uint64_t root_device) {
  WalkSettings s;
  s.excluded = place.excluded;
  s.small_file_threshold = place.small_file_threshold;
  // An engaged but empty device set is passed on as it is; the root's device is used just when the
  // place names no set.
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
  // Without this check lstat would look at the part of the path before the NUL and could report on
  // another folder.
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
  // A scan cancelled before it began sends no event and leaves the slot as it is.
  if (job.cancel->load()) return;
  const auto start = Clock::now();

  // "progress" every 250 ms during the walk; without its thread the scan
  // still runs and reports at the end.
  Worker reporter;
  (void)start_periodic(reporter, "disk-progress", std::chrono::milliseconds(250),
                       [&] { state.emit("progress", scan_progress_json(*job.counters)); });
  ScanSteps steps;
  // The folder the user picked may be reached through a link (a home under
  // /home -> var/home): it is resolved once, here, and the tree is spelt
  // from where it really is. Links inside it are still never followed.
  const std::string root = real_scan_root(job.place.root);
  auto examined = examine_scan_root(root);
  DirNode walked;
  if (examined.ok()) {
    WalkContext ctx(walk_settings_for(job.place, examined->device), *job.counters, *job.cancel);
    ctx.open_dir = state.walk_opener;
    // Started after the root check, so "walk" times the listing alone.
    auto step = Clock::now();
    walked = walk_place(ctx, root, examined->modified);
    steps.end("walk", step);
  }
  reporter.stop();
  // Sent whether the walk ended, was cancelled or never began, so the page gets the final counts
  // even if the last periodic event was up to 250 ms old.
  state.emit("progress", scan_progress_json(*job.counters));

  if (job.cancel->load()) return;  // the walk's result is dropped
  if (!examined.ok()) {
    // Only the error is kept; no timing record for a scan that never walked.
    if (store_outcome(state, job.cancel, ScanFailed{examined.error()})) state.emit("finished", Json::object());
    return;
  }

  // From here each end() returns the start of the next step, so build_tree, snapshot and
  // save_snapshot follow one another without gaps.
  auto step = Clock::now();
  auto result = std::make_shared<ScanResult>();
  result->target = job.target;
  result->tree = ScanTree(root);
  result->tree.roll_up(std::move(walked));
  step = steps.end("build_tree", step);

  result->snapshot = Snapshot::of_scan(result->tree, job.target, now_seconds());
  step = steps.end("snapshot", step);

  SnapshotSettings settings;
  {
    // The settings are copied so the lock is not held while the snapshot is written to disk.
    std::lock_guard lock(state.snapshot_settings_lock);
    settings = state.snapshot_settings;
  }
  if (settings.snapshots) result->snapshot_id = save_snapshot(state.snapshots_dir, result->snapshot, settings.keep);
  steps.end("save_snapshot", step);

  result->volume = volume_space(job.place.space_path);
  // Taken before the outcome is stored, because the result is handed over there. It therefore
  // leaves out the storing and the freeing of memory, which the timing record's total_ms includes.
  result->duration_ms = ms_since(start);
  // Read now because result is moved from two lines below and no longer points to the tree
  // afterwards.
  const uint64_t nodes = result->tree.node_count();
  step = Clock::now();
  bool stored = store_outcome(state, job.cancel, ScanDone{std::move(result)});
  // Whatever was not stored (a superseded scan) is released here, before the
  // memory goes back to the system.
  result.reset();
  malloc_trim(0);
  steps.end("free_memory", step);
  // A superseded scan ends here: it adds no timing record and sends no "finished", which its
  // successor's listeners would take for their own.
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
  record.steps = steps.list();
  append_timing(state.timings_file, std::move(record));

  state.emit("finished", Json::object());
}

namespace {

ReadError read_step(const Json& j, Step& out) {
  return read_record(j, "Step", {field("step", out.step), field("ms", out.ms)});
}

// Fills r from one JSON record. A returned value means an error and an empty one success, so
// callers stop on a true result. The steps need a reader of their own because each entry is itself
// a record; the first bad step fails the whole record.
ReadError read_timing(const Json& j, TimingRecord& r) {
  FieldSpec steps{"steps", true, [&r](const Json& list) -> ReadError {
                    if (!list.is_array()) return invalid_type(list, "a sequence");
                    for (const auto& s : list) {
                      Step step;
                      if (auto e = read_step(s, step)) return e;
                      r.steps.push_back(std::move(step));
                    }
                    return std::nullopt;
                  }};
  return read_record(j, "TimingRecord",
                     {field("at", r.at), field("version", r.version), field("build", r.build), field("os", r.os),
                      field("target", r.target), field("dirs", r.dirs), field("files", r.files),
                      field("nodes", r.nodes), field("total_ms", r.total_ms), std::move(steps)});
}

}  // namespace

std::vector<TimingRecord> parse_timings(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok() || !parsed->is_array()) return {};
  std::vector<TimingRecord> out;
  for (const auto& j : *parsed) {
    TimingRecord r;
    // One broken record makes the whole file unreadable, as a foreign file.
    if (read_timing(j, r)) return {};
    out.push_back(std::move(r));
  }
  return out;
}

std::string timings_text(const std::vector<TimingRecord>& records) {
  // The ordered type keeps keys in the order they are assigned, so the assignments below set the
  // layout of the file.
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
  // A file that is missing, unreadable or not a valid list leaves records empty, and the write
  // below then starts a new history with this one record.
  if (auto text = read_state_file(file); text.ok()) records = parse_timings(*text);
  records.insert(records.begin(), std::move(record));
  // The newest record is at the front, so shrinking drops the oldest: 20 stored records plus this
  // one make 21, and the one at index 20 goes.
  if (records.size() > TIMING_RECORDS_MAX) records.resize(TIMING_RECORDS_MAX);
  if (auto saved = write_state_file(file, timings_text(records), "tmp"); !saved.ok()) {
    log_line("disk", "could not write " + lossy_utf8(saved.error().path.native()) + ": " + saved.error().detail);
  }
}

}  // namespace tw
