/*
 * Answers the page's calls about one disk scan at a time and the duplicate search and snapshot
 * comparison built on it. The running state lives in a shared DiskUsageState, which workers and
 * dialog callbacks also hold, so it can outlast a stop. The scan and duplicates slots each have a
 * lock; where both are held, duplicates_lock is taken first. Each job owns a cancel flag whose
 * pointer doubles as its identity, so a late job cannot overwrite a newer one's slot. Long work
 * runs on named threads that stop() joins, and results reach the page by events or by later calls.
 */
#include "modules/disk_usage/disk_usage_module.h"

#include <sys/stat.h>

#include <limits>

#include "core/state_file.h"
#include "core/thread.h"
#include "modules/access/chosen_folders.h"
#include "modules/disk_usage/disk_usage_manifest.h"
#include "modules/disk_usage/snapshot_compare.h"
#include "modules/disk_usage/treemap_payload.h"
#include "modules/fast/fast_mode.h"
#include "platform/basics/basics.h"
#include "platform/disk/disk_paths.h"

namespace tw {

namespace {

// The defaults apply when the page leaves a value out, the maxima cap what it asks for: a limit of
// 5000 becomes 1000 and a depth of 9 becomes 4.
constexpr uint64_t kChildrenLimit = 200;
constexpr uint64_t kChildrenLimitMax = 1000;
constexpr uint8_t kSunburstDepth = 3;
constexpr uint8_t kSunburstDepthMax = 4;

constexpr float kTreemapWidthMin = 80, kTreemapWidthMax = 10000;
constexpr float kTreemapHeightMin = 60, kTreemapHeightMax = 10000;

Message no_scan() { return Message("error.disk.no_scan"); }
Message no_path() { return Message("error.disk.no_path"); }

// stat follows symbolic links, so a link to a folder counts as one. Any failure, such as a missing
// path, gives false.
bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An unreadable file simply means that no folders were chosen yet.
std::vector<std::string> read_chosen_folders(const std::filesystem::path& file) {
  auto text = read_state_file(file);
  if (!text.ok()) return {};
  return parse_folder_list(*text);
}

}  // namespace

// Reads a decimal count with an optional leading plus: "+20" gives 20 and "0" gives 0. An empty
// text, a lone "+", any other character or a number beyond 64 bits gives 10.
uint64_t parse_keep_count(std::string_view text) {
  constexpr uint64_t fallback = 10;
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. With value
    // 1844674407370955161 a further 5 still fits and gives the largest 64-bit number, while a 6
    // falls back.
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return fallback;
    value = value * 10 + d;
  }
  return value;
}

DiskUsageModule::DiskUsageModule() : DiskUsageModule(data_dir(), DiskServices::system()) {}

DiskUsageModule::DiskUsageModule(std::filesystem::path data_dir, DiskServices services)
    : ManifestModule(builtin_manifest(kDiskUsageManifest, "disk.usage manifest is valid")),
      data_dir_(std::move(data_dir)),
      services_(std::move(services)) {}

// stop() returns early when nothing is running, so the threads are joined here once more;
// destroying a joinable std::thread would end the process.
DiskUsageModule::~DiskUsageModule() {
  stop();
  reap_threads(true);
}

Status DiskUsageModule::start(const ModuleContext& context) {
  // Static, so the granted folders are loaded once per process however often modules are started.
  static std::once_flag granted_loaded;
  std::call_once(granted_loaded, [this] {
    if (services_.load_granted_folders) services_.load_granted_folders();
  });
  auto state = std::make_shared<DiskUsageState>();
  state->id = context.id;
  state->events = context.events;
  state->snapshots_dir = data_dir_ / "snapshots";
  auto toggle = context.toggles.find("snapshots");
  // A toggle missing from the context counts as off, whereas a missing keep count becomes 10.
  state->snapshot_settings.snapshots = toggle != context.toggles.end() && toggle->second;
  auto keep = context.choices.find("snapshots_keep");
  state->snapshot_settings.keep = keep != context.choices.end() ? parse_keep_count(keep->second) : 10;
  state->main_runner = context.main_runner;
  state->chosen_folders = read_chosen_folders(data_dir_ / "disk_folders.json");
  state->folders_file = data_dir_ / "disk_folders.json";
  state->timings_file = data_dir_ / "scan-timings.json";
  // Put in place only when completely filled, so a method that finds state_ set finds all of its
  // settings too.
  state_ = std::move(state);
  return {};
}

void DiskUsageModule::stop() {
  // Taken out of the member first, so later calls find the module stopped while the local pointer
  // keeps the state alive for the clean-up below. A second stop finds nothing and returns.
  auto state = std::move(state_);
  state_.reset();
  if (!state) return;
  {
    // The two locks are taken one after the other in separate blocks and both are free again
    // before the join. A search that is just storing its groups needs both, and joining it while
    // holding either would wait forever.
    std::lock_guard lock(state->duplicates_lock);
    state->duplicates.cancel_job();
  }
  {
    std::lock_guard lock(state->scan_lock);
    if (auto* running = std::get_if<ScanRunning>(&state->scan)) running->cancel->store(true);
    state->scan = ScanIdle{};
  }
  // A scan thread sees its cancel flag at its next folder and ends soon; the
  // module waits for it so that no scan outlives the module.
  reap_threads(true);
}

// Changes one setting of the running state. Other ids, and changes that come while stopped, are
// ignored: start() reads the values afresh from its context.
void DiskUsageModule::on_toggle(const std::string& id, bool value) {
  if (id != "snapshots" || !state_) return;
  std::lock_guard lock(state_->snapshot_settings_lock);
  state_->snapshot_settings.snapshots = value;
}

void DiskUsageModule::on_choice(const std::string& id, const std::string& value) {
  if (id != "snapshots_keep" || !state_) return;
  std::lock_guard lock(state_->snapshot_settings_lock);
  state_->snapshot_settings.keep = parse_keep_count(value);
}

// Joins workers and drops them from the list. With `all` it waits for every one; without, it takes
// only those that have raised their ended flag, so the join has next to nothing to wait for.
void DiskUsageModule::reap_threads(bool all) {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (all || it->ended->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

// Clears away finished workers, then starts a new one and keeps its handle for a later join. When
// the thread cannot be started the error text is returned and nothing is added, and the caller
// must give back the slot it had claimed for the job.
Result<void, std::string> DiskUsageModule::start_worker(std::string name, std::function<void()> body) {
  reap_threads(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The flag is raised as the last step, after the body. It is shared between the thread and the
  // list entry, so neither depends on the other's lifetime.
  std::function<void()> run = [body = std::move(body), ended] {
    body();
    ended->store(true);
  };
  std::thread thread = TW_TRY(services_.start_thread ? services_.start_thread(std::move(name), std::move(run))
                                                     : spawn_named(std::move(name), std::move(run)));
  threads_.push_back(WorkerThread{std::move(thread), ended});
  return {};
}

// The node methods, the path actions and the others that take arguments have
// always told the page about bad arguments before a stopped module.
const MethodTable<DiskUsageModule> DiskUsageModule::kMethods{
    {
        {"summary", &DiskUsageModule::summary},
        {"targets", &DiskUsageModule::list_targets},
        {"start_scan", &DiskUsageModule::start_scan, Needs::running_after_args},
        {"cancel_scan", &DiskUsageModule::cancel_scan},
        {"node", &DiskUsageModule::node_query, Needs::running_after_args},
        {"children", &DiskUsageModule::node_query, Needs::running_after_args},
        {"breadcrumb", &DiskUsageModule::node_query, Needs::running_after_args},
        {"sunburst", &DiskUsageModule::node_query, Needs::running_after_args},
        {"large_files", &DiskUsageModule::large_files},
        {"path", &DiskUsageModule::path_action, Needs::running_after_args},
        {"open", &DiskUsageModule::path_action, Needs::running_after_args},
        {"reveal", &DiskUsageModule::path_action, Needs::running_after_args},
        {"preview", &DiskUsageModule::preview, Needs::running_after_args},
        {"check_shown", &DiskUsageModule::check_shown, Needs::running_after_args},
        {"trash", &DiskUsageModule::trash, Needs::running_after_args},
        {"choose_folder", &DiskUsageModule::choose_folder},
        {"forget_folder", &DiskUsageModule::forget_folder, Needs::running_after_args},
        {"ask_access", &DiskUsageModule::ask_access, Needs::running_after_args},
        {"treemap", &DiskUsageModule::treemap, Needs::running_after_args},
        {"find_duplicates", &DiskUsageModule::find_duplicates},
        {"duplicates", &DiskUsageModule::duplicates},
        {"cancel_duplicates", &DiskUsageModule::cancel_duplicates},
        {"snapshots", &DiskUsageModule::snapshots},
        {"compare", &DiskUsageModule::compare, Needs::running_after_args},
        {"clear_snapshots", &DiskUsageModule::clear_snapshots},
    },
    fast_mode_methods<DiskUsageModule>()};

Result<Json> DiskUsageModule::call(const std::string& method, Json args) { return kMethods.call(*this, method, args); }

// Runs `body` on the finished scan's tree with scan_lock held throughout, so the tree can be
// neither replaced nor freed meanwhile. Without a finished scan, or with a node that is no longer
// live, the body is not run and an error is returned. The module must be running, as state_ is
// used unchecked.
template <class F>
Result<Json> DiskUsageModule::with_node(uint32_t node, F&& body) {
  std::lock_guard lock(state_->scan_lock);
  auto* done = std::get_if<ScanDone>(&state_->scan);
  if (!done) return no_scan();
  ScanTree& tree = done->result->tree;
  if (!tree.is_live(node)) return Message("error.disk.unknown_node").with("node", std::to_string(node));
  return body(tree);
}

Result<Json> DiskUsageModule::summary() {
  std::lock_guard lock(state_->scan_lock);
  // Every key is set to its idle value first and the branches below overwrite what they know, so
  // the page finds the same keys in each state.
  Json j = Json::object();
  j["denied_dirs"] = 0;
  j["duration_ms"] = 0;
  j["error"] = nullptr;
  j["needs_full_disk_access"] = false;
  j["progress"] = nullptr;
  j["root"] = nullptr;
  j["state"] = "idle";
  j["target"] = nullptr;
  j["total_items"] = 0;
  j["total_size"] = 0;
  j["volume"] = nullptr;
  if (auto* running = std::get_if<ScanRunning>(&state_->scan)) {
    j["state"] = "scanning";
    j["target"] = running->target;
    j["progress"] = scan_progress_json(*running->counters);
  } else if (auto* done = std::get_if<ScanDone>(&state_->scan)) {
    const ScanResult& r = *done->result;
    const ScanTree& tree = r.tree;
    j["state"] = "done";
    j["target"] = r.target;
    // Node 0 is the root; an empty tree has none, hence the count is checked before each use of
    // it.
    auto root = tree.node_count() ? tree.path_of(0) : std::nullopt;
    j["root"] = root ? Json(lossy_utf8(*root)) : Json(nullptr);
    j["total_size"] = tree.node_count() ? tree.size(0) : 0;
    j["total_items"] = tree.node_count() ? tree.items(0) : 0;
    j["denied_dirs"] = tree.denied_dirs();
    j["duration_ms"] = r.duration_ms;
    if (r.volume) j["volume"] = volume_payload(*r.volume);
    // Access is asked about only when some folder was denied. With no permission service the
    // answer counts as not granted.
    if (tree.denied_dirs() > 0) {
      bool granted = services_.full_disk_access_granted && services_.full_disk_access_granted();
      j["needs_full_disk_access"] = !granted;
    }
  } else if (auto* failed = std::get_if<ScanFailed>(&state_->scan)) {
    j["state"] = "failed";
    j["error"] = failed->error.to_json();
  }
  return j;
}

// Lists the system's places first, then the chosen folders that exist right now. A chosen folder
// that is missing, say on an unplugged disk, is skipped but stays in the saved list and shows up
// again once it is back.
Result<std::vector<ScanTarget>> DiskUsageModule::targets() const {
  if (!state_) return not_running(manifest_.id);
  std::vector<ScanTarget> out;
  if (services_.places) {
    for (auto& p : services_.places()) out.push_back(ScanTarget{std::move(p), false});
  }
  std::lock_guard lock(state_->chosen_folders_lock);
  for (const auto& folder : state_->chosen_folders) {
    if (is_directory(folder)) out.push_back(ScanTarget{chosen_folder_place(folder), true});
  }
  return out;
}

Json DiskUsageModule::targets_payload(const std::vector<ScanTarget>& targets) const {
  Json list = Json::array();
  for (const auto& t : targets) {
    const Place& p = t.place;
    Json j = Json::object();
    j["cloud"] = p.cloud;
    j["fast"] = false;
    j["folder"] = t.folder;
    // Without a service to ask, every place counts as granted, which agrees with start_scan: it
    // refuses only when the service exists and says no.
    j["granted"] = services_.is_folder_granted ? services_.is_folder_granted(p.root) : true;
    j["id"] = p.id;
    j["label"] = p.label ? Json(*p.label) : Json(nullptr);
    j["root"] = lossy_utf8(p.root);
    j["volume"] = nullptr;
    // Cloud places get no volume figures, and neither does a place whose space cannot be read;
    // both stay null.
    if (!p.cloud && services_.volume_space) {
      if (auto space = services_.volume_space(p.space_path)) j["volume"] = volume_payload(*space);
    }
    list.push_back(std::move(j));
  }
  return list;
}

Result<Json> DiskUsageModule::list_targets() { return targets_payload(TW_TRY(targets())); }

// Builds the list anew and returns the first target with this id, so a folder deleted since the
// page last asked is refused here.
Result<ScanTarget> DiskUsageModule::resolve_target(const std::string& id) const {
  auto list = TW_TRY(targets());
  for (auto& t : list) {
    if (t.place.id == id) return std::move(t);
  }
  // A chosen folder that is not there (typed in the dialog, or deleted since)
  // is no target, but the user knows it by its path, not by its id.
  std::string named = id;
  {
    std::lock_guard lock(state_->chosen_folders_lock);
    for (const auto& folder : state_->chosen_folders) {
      if (chosen_folder_place(folder).id != id) continue;
      named = lossy_utf8(folder);
      break;
    }
  }
  return Message("error.disk.unknown_target").with("target", named);
}

// Claims the scan slot and hands the work to a thread; the empty reply means started, not
// finished. The target and its access are checked before anything is cancelled, so a refused
// request leaves the current scan and search as they were.
Result<Json> DiskUsageModule::start_scan(const TargetArgs& args) {
  const ScanTarget target = TW_TRY(resolve_target(args.target));
  const Place& place = target.place;
  if (services_.is_folder_granted && !services_.is_folder_granted(place.root)) {
    return Message("error.disk.needs_access").with("path", lossy_utf8(place.root));
  }
  {
    // A search works on the tree that is about to be dropped, so it is called off first.
    std::lock_guard lock(state_->duplicates_lock);
    state_->duplicates.cancel_job();
  }
  auto counters = std::make_shared<ScanCounters>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(state_->scan_lock);
    if (auto* running = std::get_if<ScanRunning>(&state_->scan)) running->cancel->store(true);
    // Whatever the slot held (a finished tree, a failure, an older scan) goes now.
    state_->scan = ScanRunning{place.id, counters, cancel};
  }
  ScanJob job{place.id, place, state_, cancel, counters};
  auto started = start_worker("disk-scan", [job = std::move(job)]() mutable { disk_scan_thread(std::move(job)); });
  if (!started.ok()) {
    // No scan will ever finish this slot: give it back, unless it moved on.
    std::lock_guard lock(state_->scan_lock);
    auto* running = std::get_if<ScanRunning>(&state_->scan);
    // The flag's pointer tells this scan from another: a newer start_scan would have put its own
    // flag in the slot, and that one must not be cleared.
    if (running && running->cancel == cancel) state_->scan = ScanIdle{};
    return Message("error.disk.thread").with("detail", started.error());
  }
  return Json::object();
}

Result<Json> DiskUsageModule::cancel_scan() {
  std::lock_guard lock(state_->scan_lock);
  // Affects a running scan only; a finished tree stays. The thread is not waited for here: a later
  // start_worker or stop() joins it.
  if (auto* running = std::get_if<ScanRunning>(&state_->scan)) {
    running->cancel->store(true);
    state_->scan = ScanIdle{};
  }
  return Json::object();
}

Result<Json> DiskUsageModule::node_query(std::string_view method, const NodeArgs& n) {
  return with_node(n.node, [&](ScanTree& tree) -> Result<Json> {
    if (method == "node") return node_object(tree, n.node, services_.facts);
    if (method == "children") {
      uint64_t limit = std::min(n.limit.value_or(kChildrenLimit), kChildrenLimitMax);
      return children_payload(tree, n.node, n.offset.value_or(0), limit, services_.facts);
    }
    if (method == "breadcrumb") return breadcrumb_payload(tree, n.node);
    // The table routes four names here, so what is left after the three tests above is "sunburst".
    uint8_t depth = std::min(n.depth.value_or(kSunburstDepth), kSunburstDepthMax);
    return sunburst_payload(tree, n.node, depth);
  });
}

Result<Json> DiskUsageModule::large_files() {
  std::lock_guard lock(state_->scan_lock);
  auto* done = std::get_if<ScanDone>(&state_->scan);
  if (!done) return no_scan();
  return large_files_payload(done->result->tree, services_.facts);
}

// Copies the path out under the lock and acts on it after the lock is released, so a slow open
// does not hold up other calls. The system gets the path's exact bytes; the lossy text is for the
// JSON reply alone.
Result<Json> DiskUsageModule::path_action(std::string_view method, const NodeArgs& args) {
  std::string path;
  TW_TRY(with_node(args.node, [&](ScanTree& tree) -> Result<Json> {
    auto full = tree.path_of(args.node);
    if (!full) return no_path();
    path = std::move(*full);
    return Json::object();
  }));
  if (method == "path") return Json{{"path", lossy_utf8(path)}};
  TW_TRY(method == "open" ? services_.open_path(path) : services_.reveal_in_finder(path));
  return Json::object();
}

Result<Json> DiskUsageModule::preview(const NodeArgs& args) {
  std::string path;
  TW_TRY(with_node(args.node, [&](ScanTree& tree) -> Result<Json> {
    // Folders and other nodes that are not files have nothing to preview.
    if (tree.kind(args.node) != NodeKind::file) return no_path();
    auto full = tree.path_of(args.node);
    if (!full) return no_path();
    path = std::move(*full);
    return Json::object();
  }));
  // The preview panel lives on the main thread.
  if (services_.preview && state_->main_runner) {
    (*state_->main_runner)([preview = services_.preview, path] { preview(path); });
  }
  {
    std::lock_guard lock(state_->last_preview_lock);
    // Remembered for check_shown, which accepts just the path previewed last.
    state_->last_preview = path;
  }
  return Json{{"path", lossy_utf8(path)}};
}

Result<Json> DiskUsageModule::check_shown(const PathArgs& args) {
  std::lock_guard lock(state_->last_preview_lock);
  if (!state_->last_preview || !same_path(args.path, *state_->last_preview)) {
    return Message("error.search.not_shown");
  }
  return Json::object();
}

// Works under the scan lock from looking up the path to updating the tree, so the node cannot
// change in between.
Result<Json> DiskUsageModule::trash(const NodeArgs& args) {
  return with_node(args.node, [&](ScanTree& tree) -> Result<Json> {
    auto full = tree.path_of(args.node);
    if (!full) return no_path();
    // The scanned folder itself stays where it is: the tree could not take it
    // out, and the scan would describe a folder that is gone.
    if (args.node == 0) return Message("error.disk.protected").with("path", lossy_utf8(*full));
    // The move comes first: if it fails, the error is returned and the tree still shows the file.
    // Only after it succeeds does the node leave the tree and its size get reported as freed.
    TW_TRY(services_.move_to_trash(*full));
    uint64_t freed = tree.remove_node(args.node).value_or(0);
    return Json{{"freed", freed}};
  });
}

std::string add_chosen_folder(DiskUsageState& state, const std::string& path) {
  std::string id = chosen_folder_place(path).id;
  // Held over both the change and the save, so two callers cannot write the file in the wrong
  // order and lose a folder.
  std::lock_guard lock(state.chosen_folders_lock);
  add_to_chosen(state.chosen_folders, path);
  save_json_pretty(state.folders_file, state.chosen_folders);
  return id;
}

void choose_folder_thread(const std::shared_ptr<DiskUsageState>& state, const DiskServices& services,
                          std::optional<std::string> picked) {
  if (!picked) {
    // Cancelling is reported too, with a null target, so a page that waits for the answer is not
    // left waiting.
    state->emit("folder_chosen", Json{{"target", nullptr}});
    return;
  }
  if (services.grant_folder) services.grant_folder(*picked);
  std::string id = add_chosen_folder(*state, *picked);
  state->emit("folder_chosen", Json{{"target", id}});
}

void ask_access_thread(const std::string& target, const std::string& root,
                       const std::shared_ptr<DiskUsageState>& state, const DiskServices& services,
                       std::optional<std::string> picked) {
  if (!picked) {
    state->emit("access_granted", Json{{"target", nullptr}});
    return;
  }
  if (services.grant_folder) services.grant_folder(*picked);
  // The user may pick a different folder from the one asked for. If the pick does not open up
  // `root`, it is kept as a chosen folder of its own, and the page hears "folder_chosen" instead
  // of "access_granted".
  if (!services.is_folder_granted || services.is_folder_granted(root)) {
    state->emit("access_granted", Json{{"target", target}});
    return;
  }
  std::string id = add_chosen_folder(*state, *picked);
  state->emit("folder_chosen", Json{{"target", id}});
}

// Queues the dialog on the main thread and replies at once; the outcome arrives later as a
// "folder_chosen" event.
Result<Json> DiskUsageModule::choose_folder(const ChooseArgs& args) {
  // The callbacks hold copies of the state and services and not the module itself, because the
  // user may answer after the module was stopped or destroyed.
  auto state = state_;
  auto services = services_;
  // The chooser starts in the home folder, not among recent files, and its
  // title says what it is for.
  FolderRequest request;
  if (services.home_dir) request.start_folder = services.home_dir();
  if (!args.title.empty()) request.message = args.title;
  if (state->main_runner) {
    (*state->main_runner)([state, services, request] {
      if (!services.pick_folder) return;
      services.pick_folder(request, [state, services](std::optional<std::string> picked) {
        choose_folder_thread(state, services, std::move(picked));
      });
    });
  }
  return Json::object();
}

Result<Json> DiskUsageModule::forget_folder(const TargetArgs& args) {
  std::lock_guard lock(state_->chosen_folders_lock);
  // The target is an id, not a path. The list is saved whether or not an entry matched.
  remove_chosen_folder(state_->chosen_folders, args.target);
  save_json_pretty(state_->folders_file, state_->chosen_folders);
  return Json::object();
}

Result<Json> DiskUsageModule::ask_access(const AskArgs& args) {
  const ScanTarget target = TW_TRY(resolve_target(args.target));
  auto state = state_;
  auto services = services_;
  std::string id = target.place.id;
  std::string root = target.place.root;
  FolderRequest request;
  // Starting in the wanted folder lets the user grant it with a single confirmation.
  if (!root.empty()) request.start_folder = root;
  request.message = args.message;
  if (state->main_runner) {
    (*state->main_runner)([state, services, request, id, root] {
      if (!services.pick_folder) return;
      services.pick_folder(request, [state, services, id, root](std::optional<std::string> picked) {
        ask_access_thread(id, root, state, services, std::move(picked));
      });
    });
  }
  return Json::object();
}

Result<Json> DiskUsageModule::treemap(const TreemapArgs& args) {
  // Clamping also settles extreme input: a width of 5 becomes 80, and an infinite height, which a
  // huge JSON number turns into, becomes 10000.
  const float width = std::clamp(args.width, kTreemapWidthMin, kTreemapWidthMax);
  const float height = std::clamp(args.height, kTreemapHeightMin, kTreemapHeightMax);
  auto home = services_.home_dir ? services_.home_dir() : std::nullopt;
  return with_node(args.node, [&](ScanTree& tree) -> Result<Json> {
    return treemap_payload(tree, args.node, width, height, home, services_.facts);
  });
}

namespace {

// Keeps a search's result while the slot still belongs to that search and the
// scan slot still holds the scan it searched; members no longer in the tree
// are dropped. A search whose scan went away leaves the slot idle.
bool store_duplicates(DiskUsageState& state, const std::shared_ptr<std::atomic<bool>>& cancel,
                      const std::weak_ptr<const ScanResult>& scan, std::vector<DuplicateGroup> groups) {
  std::lock_guard dup_lock(state.duplicates_lock);
  auto* searching = std::get_if<DuplicatesSearching>(&state.duplicates.slot);
  // Another flag in the slot means that a newer search has taken over, and its slot is left alone.
  if (!searching || searching->cancel != cancel) return false;
  std::lock_guard scan_lock(state.scan_lock);
  auto* done = std::get_if<ScanDone>(&state.scan);
  // Compares ownership without making a shared pointer from the weak one. Since the weak pointer
  // keeps the control block alive, a new scan cannot be mistaken for the old one even if its
  // result landed at the same address.
  const bool same_scan = done && !scan.owner_before(done->result) && !done->result.owner_before(scan);
  if (!same_scan) {
    state.duplicates.slot = DuplicatesIdle{};
    return false;
  }
  state.duplicates.slot = DuplicatesDone{live_groups(std::move(groups), done->result->tree)};
  return true;
}

}  // namespace

// Collects candidates from the finished tree, claims the duplicates slot and starts the search on
// a thread. The two locks are taken in turn, not together; should a new scan begin in between,
// store_duplicates notices and discards the groups.
Result<Json> DiskUsageModule::find_duplicates() {
  auto home = services_.home_dir ? services_.home_dir() : std::nullopt;
  std::vector<DuplicateCandidate> candidates;
  std::weak_ptr<const ScanResult> scan;
  {
    std::lock_guard lock(state_->scan_lock);
    auto* done = std::get_if<ScanDone>(&state_->scan);
    if (!done) return no_scan();
    candidates = duplicate_candidates(done->result->tree, home, services_.facts.is_protected);
    // A weak pointer, so that a long search does not keep a large replaced tree in memory.
    scan = done->result;
  }
  auto progress = std::make_shared<DuplicatesProgress>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(state_->duplicates_lock);
    // Calls off an earlier search before its slot is overwritten, as its flag would be out of
    // reach afterwards.
    state_->duplicates.cancel_job();
    state_->duplicates.slot = DuplicatesSearching{progress, cancel, scan};
  }
  auto state = state_;
  auto started = start_worker("duplicates", [state, candidates = std::move(candidates), progress, cancel,
                                             scan]() mutable {
    DuplicateSearchHooks hooks{
        [&state](std::string name, Json payload) { state->emit(std::move(name), std::move(payload)); },
        [&](std::vector<DuplicateGroup> groups) { return store_duplicates(*state, cancel, scan, std::move(groups)); }};
    duplicate_search(std::move(candidates), *progress, *cancel, hooks);
  });
  if (!started.ok()) {
    // No search will ever end this slot: give it back, unless it moved on.
    std::lock_guard lock(state_->duplicates_lock);
    auto* searching = std::get_if<DuplicatesSearching>(&state_->duplicates.slot);
    if (searching && searching->cancel == cancel) state_->duplicates.slot = DuplicatesIdle{};
    return Message("error.disk.thread").with("detail", started.error());
  }
  return Json::object();
}

Result<Json> DiskUsageModule::duplicates() {
  std::lock_guard dup_lock(state_->duplicates_lock);
  const auto& slot = state_->duplicates.slot;
  if (auto* searching = std::get_if<DuplicatesSearching>(&slot)) {
    return Json{{"progress", searching->progress->to_json()}, {"state", "searching"}};
  }
  if (auto* found = std::get_if<DuplicatesDone>(&slot)) {
    // The groups name their files by node id, which means something only together with the tree.
    // The scan lock is therefore held while the reply is built, and without a finished scan the
    // answer is "idle".
    std::lock_guard scan_lock(state_->scan_lock);
    if (auto* done = std::get_if<ScanDone>(&state_->scan)) {
      const ScanTree& tree = done->result->tree;
      return duplicates_done_payload(found->groups, tree,
                                     [&](NodeId id) { return file_entry(tree, id, services_.facts); });
    }
  }
  return Json{{"state", "idle"}};
}

Result<Json> DiskUsageModule::cancel_duplicates() {
  std::lock_guard lock(state_->duplicates_lock);
  state_->duplicates.cancel_job();
  return Json::object();
}

Result<Json> DiskUsageModule::snapshots() {
  std::lock_guard lock(state_->scan_lock);
  auto* done = std::get_if<ScanDone>(&state_->scan);
  if (!done) return no_scan();
  const ScanResult& r = *done->result;
  auto list = list_snapshots(state_->snapshots_dir, r.target);
  // A scan is never offered for comparison with itself.
  if (r.snapshot_id) std::erase_if(list, [&](const SnapshotEntry& e) { return e.id == *r.snapshot_id; });
  return snapshots_payload(list);
}

Result<Json> DiskUsageModule::compare(const CompareArgs& args) {
  // The file is read before the lock is taken, so a slow disk does not block other calls.
  auto old = load_snapshot(state_->snapshots_dir, args.snapshot);
  if (!old) return Message("error.snapshot.not_found");
  std::lock_guard lock(state_->scan_lock);
  auto* done = std::get_if<ScanDone>(&state_->scan);
  if (!done) return no_scan();
  const ScanResult& r = *done->result;
  Json payload = compare_payload(compare_with_snapshot(r.snapshot, *old, r.tree));
  for (const char* list : {"grew", "shrank"}) {
    for (auto& row : payload[list]) {
      std::optional<NodeId> node;
      // Rows carry paths; the node id lets the page jump to the entry. An entry that exists only
      // in the old snapshot has no node and gets null.
      if (row.contains("path") && row["path"].is_string()) node = r.tree.find_path(row["path"].get<std::string>());
      row["node"] = node ? Json(*node) : Json(nullptr);
    }
  }
  return payload;
}

Result<Json> DiskUsageModule::clear_snapshots() {
  // Removes files on disk only; a finished scan and its tree stay usable.
  return Json{{"deleted", clear_snapshot_files(state_->snapshots_dir)}};
}

}  // namespace tw
