/*
 * Drives the module from outside, as the page would: a fixture builds a temporary tree, fakes the
 * system services and collects the events, and the tests send JSON calls and compare the answers.
 * A call that starts work returns early, so a test waits for the closing event before it reads the
 * result. Where an answer can't show enough, a test locks the shared state and looks into the
 * finished tree. Hooks in the state and the services hold back or break single steps, which makes
 * cancelled, outdated and failed work repeatable. A few tests run the scan body, the timing file
 * or the real system services without the fixture.
 */
#include "modules/disk_usage/disk_usage_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/testing/patience.h"
#include "modules/access/chosen_folders.h"
#include "platform/disk/testing/temp_tree.h"

namespace tw {
namespace {

using testing::TempTree;
using namespace std::chrono_literals;

constexpr uint64_t MiB = 1048576;

// The text must be valid JSON, since the parse result is used without a check. The text "null" is
// valid and stands for a call without arguments.
Json j(const char* text) { return *parse_json(text); }

// Collects module events and lets a test wait for one.
struct Events {
  // Guards `seen`. Events arrive on worker threads while the test thread reads, so both sides take
  // it.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ModuleEvent> seen;

  // The sink keeps a bare pointer to this object, so the object must outlive each thread that may
  // still send an event.
  EventSink sink() {
    return std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      std::lock_guard g(lock);
      seen.push_back(std::move(e));
      changed.notify_all();
    });
  }
  // Gives the total so far. Taken before work starts, it is the baseline for a later wait_for.
  int count(const std::string& name) {
    std::lock_guard g(lock);
    int n = 0;
    for (const auto& e : seen) n += e.name == name;
    return n;
  }
  // `times` counts from the first event ever collected, not from this call, so an event that came
  // early still satisfies the wait. After one "finished", waiting for the next means times = 2.
  // Returns false once `limit` has passed.
  bool wait_for(const std::string& name, int times = 1, std::chrono::seconds limit = tw::testing::kPatience) {
    std::unique_lock g(lock);
    return changed.wait_for(g, limit, [&] {
      int n = 0;
      for (const auto& e : seen) n += e.name == name;
      return n >= times;
    });
  }
  // Returns copies, so the caller can go through them without the lock while more events arrive.
  std::vector<ModuleEvent> named(const std::string& name) {
    std::lock_guard g(lock);
    std::vector<ModuleEvent> out;
    for (const auto& e : seen) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
};

// The services given to the module point back into this object. `module` is declared last and so
// destroyed first, while the lists and the event collector it reports to still exist.
struct Fixture {
  TempTree data;
  TempTree scan;
  Events events;
  std::vector<Place> places;
  std::vector<std::string> trashed;
  std::vector<std::string> previewed;
  std::optional<std::string> dialog_answer;
  std::vector<FolderRequest> dialogs;
  bool granted_everything = true;
  std::vector<std::string> granted;
  std::unique_ptr<DiskUsageModule> module;

  // Offers one place, "fixture", rooted in `scan`. The module's own files go to `data`, a separate
  // tree, so the timings and snapshots it writes don't change what a scan counts.
  Fixture() {
    Place p;
    p.id = "fixture";
    p.root = scan.root();
    p.space_path = scan.root();
    places.push_back(p);
    module = std::make_unique<DiskUsageModule>(data.root(), services());
  }

  // The fakes read the fixture's fields when they are called, not when they are built. A test can
  // therefore change `places`, `dialog_answer` or `granted` after the module has started and the
  // next call sees it.
  DiskServices services() {
    DiskServices s;
    s.home_dir = [] { return std::optional<std::string>("/home/test"); };
    s.facts.is_protected = [](std::string_view p) { return p.find("/protected") != std::string_view::npos; };
    s.facts.vm_file_kind = [](std::string_view) { return std::optional<std::string>(); };
    // Only records the path; the file stays on disk. A path containing "/protected" is refused,
    // and such a refusal is not recorded in `trashed`.
    s.move_to_trash = [this](const std::string& p) -> Status {
      if (p.find("/protected") != std::string::npos) return Message("error.disk.protected").with("path", p);
      trashed.push_back(p);
      return {};
    };
    s.open_path = [](const std::string&) -> Status { return {}; };
    s.reveal_in_finder = [](const std::string& p) -> Status {
      return Message("error.disk.reveal_failed").with("path", p).with("detail", "no such file");
    };
    s.preview = [this](const std::string& p) { previewed.push_back(p); };
    s.full_disk_access_granted = [] { return false; };
    s.places = [this] { return places; };
    s.volume_space = [](const std::string& p) { return volume_space(p); };
    // Answers before it returns, so the dialog's event is already collected when the call comes
    // back and the tests check it without waiting. An empty `dialog_answer` plays a cancelled
    // dialog.
    s.pick_folder = [this](FolderRequest r, FolderAnswer answer) {
      dialogs.push_back(r);
      answer(dialog_answer);
    };
    s.load_granted_folders = [] {};
    // Compares whole paths: a granted folder does not cover the folders below it. With
    // `granted_everything` set, the list is not looked at.
    s.is_folder_granted = [this](std::string_view p) {
      if (granted_everything) return true;
      for (const auto& g : granted) {
        if (p == g) return true;
      }
      return false;
    };
    s.grant_folder = [this](const std::string& p) { granted.push_back(p); };
    return s;
  }

  // The defaults turn snapshots on and keep ten. A failed ASSERT leaves only this helper, not the
  // test that called it.
  void start(std::map<std::string, bool> toggles = {{"snapshots", true}},
             std::map<std::string, std::string> choices = {{"snapshots_keep", "10"}}) {
    ModuleContext ctx{"disk.usage", events.sink(), run_inline(), std::move(toggles), std::move(choices)};
    ASSERT_TRUE(module->start(ctx).ok());
  }

  Result<Json> call(const std::string& method, const char* args = "null") { return module->call(method, j(args)); }

  // Scans the fixture place and waits for "finished".
  void scan_now(const char* target = R"({"target": "fixture"})") {
    // Counted before the scan starts, because the scan may finish before the wait begins. On a
    // second scan `before` is 1, so the wait is for the second "finished" and the first can't
    // satisfy it.
    int before = events.count("finished");
    auto r = call("start_scan", target);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_TRUE(events.wait_for("finished", before + 1));
  }
};

// Makes either outcome one comparable string. Success begins with "ok: ", so an unexpected success
// shows its payload in the failure message.
std::string err(const Result<Json>& r) { return r.ok() ? "ok: " + r.value().dump() : r.error().text(); }

TEST(DiskUsageModule, DispatcherChecksInOrder) {
  Fixture f;
  // Method names are matched by case: "Summary" is unknown, while "summary" below gets as far as
  // the running check.
  EXPECT_EQ(err(f.call("Summary")), "error.module.unknown_method id=disk.usage method=Summary");
  EXPECT_EQ(err(f.call("node")),
            "error.module.bad_args detail=invalid type: null, expected struct NodeArgs method=node")
      << "arguments are read before the running check";
  EXPECT_EQ(err(f.call("node", R"({"node": 0})")), "error.module.not_running id=disk.usage");
  EXPECT_EQ(err(f.call("summary")), "error.module.not_running id=disk.usage");
  f.start();
  EXPECT_EQ(f.call("summary").value().dump(),
            R"({"denied_dirs":0,"duration_ms":0,"error":null,"needs_full_disk_access":false,"progress":null,"root":null,"state":"idle","target":null,"total_items":0,"total_size":0,"volume":null})");
  // With readable arguments and a running module, the next obstacle is the missing scan. It is
  // reported before the node id is looked at, although no tree holds a node 0 yet.
  for (const char* m : {"node", "children", "breadcrumb", "sunburst", "path", "trash"}) {
    EXPECT_EQ(err(f.call(m, R"({"node": 0})")), "error.disk.no_scan") << m;
  }
  EXPECT_EQ(err(f.call("large_files")), "error.disk.no_scan");
  EXPECT_EQ(err(f.call("start_scan", R"({"target": "nope"})")), "error.disk.unknown_target target=nope");
  // Cancelling when nothing runs is a success, so the page need not ask first.
  EXPECT_EQ(err(f.call("cancel_scan")), "ok: {}");
}

// What `find -xdev` counts: every non-directory once per inode, its blocks.
std::pair<uint64_t, uint64_t> find_totals(const std::string& root, const std::string& pruned) {
  // Prints device, inode and blocks for each non-directory. Hard links to one file print the same
  // line, and `sort -u` folds them into one. The pruned folder is left out with all it holds. The
  // paths stand in single quotes, so they must not contain one.
  std::string cmd = "find '" + root + "' -xdev -path '" + pruned + "' -prune -o ! -type d -printf '%D %i %b\\n' | sort -u";
  uint64_t bytes = 0, items = 0;
  FILE* p = ::popen(cmd.c_str(), "r");
  unsigned long long d = 0, i = 0, b = 0;
  while (p && std::fscanf(p, "%llu %llu %llu", &d, &i, &b) == 3) {
    // `%b` counts blocks of 512 bytes whatever the file system's own block size: a file taking 8
    // blocks adds 4096 bytes.
    bytes += b * 512;
    ++items;
  }
  if (p) ::pclose(p);
  return {bytes, items};
}

TEST(DiskUsageModule, ScanMatchesFindAndLeavesTimingsAndSnapshot) {
  Fixture f;
  // The tree mixes the cases that are easy to count wrongly: a second hard link to a file, an
  // empty folder, a link to a folder and a folder that can't be opened.
  f.scan.file("a/big.bin", 3 * MiB);
  f.scan.file("a/b/small.txt", 500);
  f.scan.link("a/big.bin", "c/again.bin");
  f.scan.dir("empty");
  f.scan.symlink("a", "link");
  f.scan.file("locked/x.bin", 2 * MiB);
  f.start();
  // Set before the scan starts, as the walk reads it on its own thread. Failing the open with
  // EACCES gives a denied folder even when the tests run as root, whom file permissions would not
  // stop.
  f.module->state()->walk_opener = [](int parent, const char* name, const std::string& path, int flags) {
    if (path.ends_with("/locked")) {
      errno = EACCES;
      return -1;
    }
    return ::openat(parent, name, flags);
  };
  f.scan_now();

  Json s = f.call("summary").value();
  // "locked" is pruned here because the walk could not look inside it; its 2 MiB must be missing
  // from both totals.
  auto [bytes, items] = find_totals(f.scan.root(), f.scan.path("locked"));
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["target"], "fixture");
  EXPECT_EQ(s["root"], f.scan.root());
  EXPECT_EQ(s["total_size"], bytes);
  EXPECT_EQ(s["total_items"], items);
  EXPECT_EQ(s["denied_dirs"], 1);
  // Follows from one denied folder while the fake reports that full disk access is not granted.
  EXPECT_EQ(s["needs_full_disk_access"], true);
  EXPECT_TRUE(s["volume"].is_object());

  // The last progress event carries the final counts.
  auto progress = f.events.named("progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().payload["bytes"], bytes);
  EXPECT_EQ(progress.back().payload["files"], items);
  EXPECT_EQ(f.events.named("finished").back().payload, Json::object());

  // Read straight after "finished", so the scan has to write its record before it sends that
  // event.
  auto timings = parse_timings(*read_file(f.data.path("scan-timings.json")));
  ASSERT_EQ(timings.size(), 1u);
  EXPECT_EQ(timings[0].target, "fixture");
  EXPECT_EQ(timings[0].build, "release");
  EXPECT_EQ(timings[0].os.rfind("linux", 0), 0u);
  std::vector<std::string> steps;
  for (const auto& st : timings[0].steps) steps.push_back(st.step);
  // The steps come in the order they ran. The two snapshot steps appear here with the snapshots
  // setting on, which is the fixture's default.
  EXPECT_EQ(steps, (std::vector<std::string>{"walk", "build_tree", "snapshot", "save_snapshot", "free_memory"}));
  EXPECT_EQ(list_snapshots(f.data.path("snapshots"), "fixture").size(), 1u);
}

TEST(DiskUsageModule, NodeMethodsAndTheirBounds) {
  Fixture f;
  f.places[0].logical_sizes = true;  // sparse files count by length
  // 1005 files are five more than the largest page of children, so both the cap and the rest
  // behind it can be seen. Setting only the length keeps them sparse, and the lengths all differ.
  for (int i = 0; i < 1005; ++i) {
    std::string p = f.scan.path("many/f" + std::to_string(i));
    std::filesystem::create_directories(f.scan.path("many"));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(MiB + static_cast<uint64_t>(i))), 0);
    ::close(fd);
  }
  f.scan.file("a/b/c/d/e/deep.bin", 64 * MiB);
  f.start();
  f.scan_now();
  // Looks the node up under the scan lock, as the module does. The path must exist in a finished
  // scan, because neither the variant nor the lookup result is checked.
  auto find = [&](const char* rel) {
    std::lock_guard lock(f.module->state()->scan_lock);
    return *std::get<ScanDone>(f.module->state()->scan).result->tree.find_path(rel);
  };
  // The object is left open on purpose: each call below closes it, with or without a further
  // argument.
  std::string m = "{\"node\": " + std::to_string(find("many"));
  // Without a limit a page has 200 children. A limit of 5000 is cut to 1000, and 0 means none
  // rather than the default. Offset 1000 leaves 1005 - 1000 = 5.
  EXPECT_EQ(f.call("children", (m + "}").c_str()).value().size(), 200u);
  EXPECT_EQ(f.call("children", (m + ", \"limit\": 5000}").c_str()).value().size(), 1000u);
  EXPECT_EQ(f.call("children", (m + ", \"limit\": 0}").c_str()).value().size(), 0u);
  EXPECT_EQ(f.call("children", (m + ", \"offset\": 1000}").c_str()).value().size(), 5u);

  // Counts the levels below a node by following the first child down. A node without children
  // gives 0.
  auto depth_of = [](const Json& n) {
    int d = 0;
    for (const Json* at = &n; !(*at)["children"].empty(); at = &(*at)["children"][0]) ++d;
    return d;
  };
  std::string a = "{\"node\": " + std::to_string(find("a"));
  // Below "a" lie five levels: b, c, d, e and the file. The default stops after three, and a depth
  // of 9 is cut to four, so it is the cap and not the tree that ends the answer.
  EXPECT_EQ(depth_of(f.call("sunburst", (a + "}").c_str()).value()), 3);
  EXPECT_EQ(depth_of(f.call("sunburst", (a + ", \"depth\": 9}").c_str()).value()), 4);
  EXPECT_EQ(depth_of(f.call("sunburst", (a + ", \"depth\": 0}").c_str()).value()), 0);

  EXPECT_EQ(err(f.call("node", R"({"node": 4000000})")), "error.disk.unknown_node node=4000000");
  // The trail includes both ends: the scanned root and "a" itself.
  EXPECT_EQ(f.call("breadcrumb", (a + "}").c_str()).value().size(), 2u);
  // There are 1006 files of one MiB or more, so 500 is the cap of the list. It is ordered by size,
  // which puts the 64 MiB file first.
  EXPECT_EQ(f.call("large_files").value().size(), 500u);
  EXPECT_EQ(f.call("large_files").value()[0]["size"], 64 * MiB);
}

TEST(DiskUsageModule, PathPreviewAndCheckShown) {
  Fixture f;
  f.scan.file("docs/report.pdf", 2 * MiB);
  f.scan.file("docs/tiny", 10);
  f.start();
  f.scan_now();
  NodeId docs, pdf, bucket;
  {
    std::lock_guard lock(f.module->state()->scan_lock);
    const ScanTree& t = std::get<ScanDone>(f.module->state()->scan).result->tree;
    docs = *t.find_path("docs");
    // Children are ordered by size, so the 2 MiB report comes first. The second child takes the
    // place of the tiny file and has no path of its own, as the "no_path" answer below shows. The
    // ids are plain numbers and remain usable after the lock is released.
    pdf = t.children(docs)[0];
    bucket = t.children(docs)[1];
  }
  auto args = [](NodeId n) { return "{\"node\": " + std::to_string(n) + "}"; };
  // Nothing has been previewed yet, so no path counts as shown. The same check on the report
  // passes only after its preview.
  EXPECT_EQ(err(f.call("check_shown", R"({"path": "/x"})")), "error.search.not_shown");
  // A folder has a path, as the next call proves, yet it can't be previewed.
  EXPECT_EQ(err(f.call("preview", args(docs).c_str())), "error.disk.no_path");
  EXPECT_EQ(f.call("path", args(docs).c_str()).value()["path"], f.scan.path("docs"));
  EXPECT_EQ(err(f.call("path", args(bucket).c_str())), "error.disk.no_path");
  // The fake's refusal reaches the caller unchanged, with its detail. The error text gives
  // "detail" before "path" although the fake sets them the other way round.
  EXPECT_EQ(err(f.call("reveal", args(pdf).c_str())),
            "error.disk.reveal_failed detail=no such file path=" + f.scan.path("docs/report.pdf"));

  EXPECT_EQ(f.call("preview", args(pdf).c_str()).value()["path"], f.scan.path("docs/report.pdf"));
  EXPECT_EQ(f.previewed, std::vector<std::string>{f.scan.path("docs/report.pdf")});
  std::string shown = "{\"path\": \"" + f.scan.path("docs/report.pdf") + "\"}";
  // The doubled and the trailing slash must not matter: the check compares the place meant, not
  // the spelling.
  std::string slashed = "{\"path\": \"" + f.scan.path("docs//report.pdf/") + "\"}";
  EXPECT_EQ(err(f.call("check_shown", shown.c_str())), "ok: {}");
  EXPECT_EQ(err(f.call("check_shown", slashed.c_str())), "ok: {}");
  EXPECT_EQ(err(f.call("check_shown", R"({"path": "/etc/passwd"})")), "error.search.not_shown");
}

TEST(DiskUsageModule, TrashTakesNodesOutAndRefusesTheRoot) {
  Fixture f;
  f.scan.file("keep/a.bin", 2 * MiB);
  f.scan.file("keep/b.bin", 3 * MiB);
  f.scan.file("protected/c.bin", 2 * MiB);
  f.scan.file("s", 5);
  f.start();
  f.scan_now();
  NodeId keep, a, prot, bucket;
  uint64_t root_before, keep_before;
  {
    std::lock_guard lock(f.module->state()->scan_lock);
    const ScanTree& t = std::get<ScanDone>(f.module->state()->scan).result->tree;
    keep = *t.find_path("keep");
    prot = *t.find_path("protected");
    // b.bin has 3 MiB and sorts before a.bin with 2 MiB, so a.bin is at index 1.
    a = t.children(keep)[1];
    // The last child of the root stands for the 5-byte file. It has no path, so there is nothing
    // that could be moved.
    bucket = t.children(0).back();
    root_before = t.size(0);
    keep_before = t.size(keep);
  }
  auto args = [](NodeId n) { return "{\"node\": " + std::to_string(n) + "}"; };
  Json freed = f.call("trash", args(a).c_str()).value();
  EXPECT_EQ(f.trashed, std::vector<std::string>{f.scan.path("keep/a.bin")});
  uint64_t bytes = freed["freed"];
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(err(f.call("node", args(a).c_str())), "error.disk.unknown_node node=" + std::to_string(a));
  // The freed bytes leave each folder above the file: "keep" and the root both shrink by the same
  // amount, without a new scan.
  EXPECT_EQ(f.call("node", args(keep).c_str()).value()["size"], keep_before - bytes);
  EXPECT_EQ(f.call("summary").value()["total_size"], root_before - bytes);

  EXPECT_EQ(err(f.call("trash", args(prot).c_str())), "error.disk.protected path=" + f.scan.path("protected"));
  EXPECT_EQ(f.call("summary").value()["total_size"], root_before - bytes) << "a refused move leaves the tree";
  EXPECT_EQ(err(f.call("trash", args(bucket).c_str())), "error.disk.no_path");
  EXPECT_EQ(err(f.call("trash", R"({"node": 0})")), "error.disk.protected path=" + f.scan.root())
      << "the scanned folder itself is never moved";
  // Three calls were refused after the first move, and none of them reached the list of moved
  // paths.
  EXPECT_EQ(f.trashed.size(), 1u);
}

TEST(DiskUsageModule, CancelDuringTheWalkStoresNothing) {
  Fixture f;
  f.scan.file("a/x.bin", 2 * MiB);
  f.start();
  std::mutex gate;
  gate.lock();  // held until the test lets the walk go on
  std::atomic<bool> walking{false};
  // Stops the walk inside the folder "a" until the test opens the gate. The lambda refers to
  // locals that are destroyed before `f`, so the scan thread must have ended before the test
  // returns.
  f.module->state()->walk_opener = [&](int parent, const char* name, const std::string& path, int flags) {
    if (path.ends_with("/a")) {
      walking = true;
      std::lock_guard pass(gate);
    }
    return ::openat(parent, name, flags);
  };
  ASSERT_TRUE(f.call("start_scan", R"({"target": "fixture"})").ok());
  while (!walking) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(f.call("summary").value()["state"], "scanning");
  EXPECT_EQ(f.call("summary").value()["target"], "fixture");
  EXPECT_EQ(err(f.call("cancel_scan")), "ok: {}");
  // The slot is idle at once, although the walk is still held at the gate: cancelling does not
  // wait for the thread.
  EXPECT_EQ(f.call("summary").value()["state"], "idle");
  // Must come before stop(). stop() waits for the scan thread, which would otherwise wait at the
  // gate for ever.
  gate.unlock();
  f.module->stop();  // waits for the scan thread
  EXPECT_EQ(f.events.count("finished"), 0);
  EXPECT_GE(f.events.count("progress"), 1) << "one last progress event after the walk";
  EXPECT_FALSE(std::filesystem::exists(f.data.path("scan-timings.json")));
}

TEST(DiskUsageModule, ScanKeepsOutOfASlotThatMovedOn) {
  TempTree data, scan;
  scan.file("x.bin", 2 * MiB);
  Events events;
  auto state = std::make_shared<DiskUsageState>();
  state->id = "disk.usage";
  state->events = events.sink();
  state->timings_file = data.path("scan-timings.json");
  auto other = std::make_shared<std::atomic<bool>>(false);
  // The slot belongs to another scan, with its own target, counters and flag. The job run below
  // carries different ones, so it must neither replace this entry nor announce an end.
  state->scan = ScanRunning{"other", std::make_shared<ScanCounters>(), other};

  Place p;
  p.id = "fixture";
  p.root = scan.root();
  p.space_path = scan.root();
  // Runs the scan body on the test's own thread. When it returns there is no other thread, which
  // is why the state is read without its lock afterwards.
  disk_scan_thread(ScanJob{"fixture", p, state, std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<ScanCounters>()});
  EXPECT_TRUE(std::holds_alternative<ScanRunning>(state->scan));
  EXPECT_EQ(std::get<ScanRunning>(state->scan).target, "other");
  EXPECT_EQ(events.count("finished"), 0);
}

TEST(DiskUsageModule, FailedRootsAndThreadsThatCannotStart) {
  Fixture f;
  Place gone = f.places[0];
  gone.id = "gone";
  gone.root = f.scan.path("deleted");
  // A place whose root is a link to a plain file. The error names "plain", the file reached, not
  // the link.
  Place file = f.places[0];
  file.id = "file";
  file.root = f.scan.path("to_file");
  f.scan.file("plain", 10);
  f.scan.symlink(f.scan.path("plain"), "to_file");
  f.places = {gone, file};
  f.start();
  // Starting succeeds even though the root is missing. The failure is found on the scan thread,
  // and "finished" is sent for it as well, so the page's wait ends.
  f.scan_now(R"({"target": "gone"})");
  Json s = f.call("summary").value();
  EXPECT_EQ(s["state"], "failed");
  EXPECT_EQ(s["target"], nullptr);
  EXPECT_EQ(s["error"], (Json{{"key", "error.disk.cannot_open"},
                              {"params", {{"detail", "No such file or directory"}, {"path", gone.root}}}}));
  f.scan_now(R"({"target": "file"})");
  EXPECT_EQ(f.call("summary").value()["error"],
            (Json{{"key", "error.disk.not_a_directory"}, {"params", {{"path", f.scan.path("plain")}}}}));
  EXPECT_FALSE(std::filesystem::exists(f.data.path("scan-timings.json"))) << "failed scans add no record";

  // These services still point into `f`, so the second module sees the same places. It is declared
  // after `f` and is destroyed before it.
  DiskServices services = f.services();
  // Plays a system that has no thread left. The caller gets the reason at once as the call's
  // error, not through an event.
  services.start_thread = [](std::string, std::function<void()>) -> Result<std::thread, std::string> {
    return Err{std::string("Resource temporarily unavailable")};
  };
  DiskUsageModule broken(f.data.root(), services);
  ModuleContext ctx{"disk.usage", f.events.sink(), run_inline(), {}, {}};
  ASSERT_TRUE(broken.start(ctx).ok());
  EXPECT_EQ(err(broken.call("start_scan", j(R"({"target": "gone"})"))),
            "error.disk.thread detail=Resource temporarily unavailable");
  EXPECT_EQ(broken.call("summary", nullptr).value()["state"], "idle") << "no scan is left pretending to run";
}

TEST(DiskUsageModule, ARootReachedThroughALinkIsScannedWhereItIs) {
  Fixture f;
  f.scan.file("real/home/me/big.bin", 2 * MiB);
  f.scan.file("real/home/me/outside-link-target/x", 1);
  f.scan.symlink(f.scan.path("real/home"), "home");  // as /home -> var/home
  f.scan.symlink(f.scan.path("real/home/me/outside-link-target"), "real/home/me/inner-link");
  f.start();
  // The trailing slash is tried as well, because with it the same folder has a second spelling.
  // Both must end at the resolved path.
  for (std::string root : {f.scan.path("home/me"), f.scan.path("home/me") + "/"}) {
    f.places[0].root = root;
    f.scan_now();
    Json s = f.call("summary").value();
    ASSERT_EQ(s["state"], "done") << root << ": " << s.dump();
    EXPECT_EQ(s["root"], f.scan.path("real/home/me")) << root;
    EXPECT_EQ(s["total_size"].get<uint64_t>() >= 2 * MiB, true) << root;
    // The link inside the tree stays a link: its target is counted once.
    auto big = f.call("large_files").value();
    // One entry only: big.bin is not counted again through a link, and the 1-byte file is too
    // small to be listed.
    ASSERT_EQ(big.size(), 1u) << big.dump();
    std::string node = R"({"node": )" + big[0]["id"].dump() + "}";
    EXPECT_EQ(f.call("path", node.c_str()).value()["path"], f.scan.path("real/home/me/big.bin"));
  }
}

TEST(DiskServices, NodesAndTheTrashShareOneProtectionTest) {
  // The page's "protected" flag and the Trash's refusal must agree, also for
  // a path that runs through a link into a system tree.
  TempTree t;
  // Uses the real services, not the fakes, so both answers come from the code that guards the
  // user's files.
  t.symlink("/etc", "etc-link");
  DiskServices system = DiskServices::system();
  for (std::string path : {t.path("etc-link/hostname"), std::string("/etc/hostname")}) {
    EXPECT_TRUE(system.facts.is_protected(path)) << path;
    auto refused = system.move_to_trash(path);
    ASSERT_FALSE(refused.ok()) << path;
    EXPECT_EQ(refused.error().key(), "error.disk.protected") << path;
  }
  // Links are followed in the folders leading to an item but not in its last part.
  // "etc-link/hostname" lies in /etc, while "etc-link" is an entry in the user's own folder, and
  // moving it leaves /etc alone.
  EXPECT_FALSE(system.facts.is_protected(t.path("etc-link"))) << "the link itself is the user's";
}

TEST(DiskUsageModule, SnapshotSettings) {
  // The last two cases sit on either side of the 64-bit limit: the largest value is kept as it is,
  // and one more falls back to 10. A sign without digits falls back too.
  struct Case {
    const char* text;
    uint64_t keep;
  } cases[] = {{"+5", 5}, {"5", 5}, {"0", 0}, {"abc", 10}, {"", 10}, {"-1", 10}, {"+", 10}, {"-", 10},
               {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 10}};
  for (const auto& c : cases) EXPECT_EQ(parse_keep_count(c.text), c.keep) << c.text;

  Fixture f;
  f.scan.file("x", 5);
  // No choice is given, so the keep count takes its default of 10.
  f.start({{"snapshots", false}}, {});
  EXPECT_EQ(f.module->state()->snapshot_settings.keep, 10u);
  f.scan_now();
  EXPECT_TRUE(list_snapshots(f.data.path("snapshots"), "fixture").empty());
  {
    std::lock_guard lock(f.module->state()->scan_lock);
    EXPECT_FALSE(std::get<ScanDone>(f.module->state()->scan).result->snapshot_id.has_value());
  }
  // Changes reach the running state at once, without a restart, and the count is read by the same
  // rules as in the table above.
  f.module->on_choice("snapshots_keep", "+5");
  f.module->on_toggle("snapshots", true);
  EXPECT_EQ(f.module->state()->snapshot_settings.keep, 5u);
  EXPECT_TRUE(f.module->state()->snapshot_settings.snapshots);
}

TEST(DiskUsageModule, FoldersAndDialogs) {
  Fixture f;
  f.start();
  TempTree picked;
  f.dialog_answer = picked.root();
  EXPECT_EQ(err(f.call("choose_folder", R"({"title": "Choose a folder to scan"})")), "ok: {}");
  ASSERT_EQ(f.dialogs.size(), 1u);
  EXPECT_EQ(f.dialogs[0].start_folder, "/home/test");
  EXPECT_EQ(f.dialogs[0].message, "Choose a folder to scan");
  // The id comes from the path alone. The test can work it out here, and the same folder gets the
  // same id when it is picked again further down.
  std::string id = chosen_folder_place(picked.root()).id;
  EXPECT_EQ(f.events.named("folder_chosen").back().payload, (Json{{"target", id}}));
  // The list is saved as part of the choice, not when the module stops.
  EXPECT_EQ(parse_folder_list(*read_file(f.data.path("disk_folders.json"))), std::vector<std::string>{picked.root()});
  Json targets = f.call("targets").value();
  // The places come first and the chosen folders after them, so the new folder is at index 1.
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[1]["id"], id);
  EXPECT_EQ(targets[1]["folder"], true);
  EXPECT_EQ(targets[1]["fast"], false);
  EXPECT_EQ(targets[0]["folder"], false);

  // A cancelled dialog is no error: the event still comes, with a null target, so the page knows
  // the dialog is closed.
  f.dialog_answer.reset();
  ASSERT_TRUE(f.call("choose_folder").ok());
  EXPECT_EQ(f.events.named("folder_chosen").back().payload, (Json{{"target", nullptr}}));

  // Forgetting an id that is not in the list succeeds and changes nothing.
  EXPECT_EQ(err(f.call("forget_folder", R"({"target": "folder_000000000000"})")), "ok: {}");
  EXPECT_EQ(f.call("targets").value().size(), 2u);
  std::string forget = "{\"target\": \"" + id + "\"}";
  ASSERT_TRUE(f.call("forget_folder", forget.c_str()).ok());
  EXPECT_EQ(f.call("targets").value().size(), 1u);
  EXPECT_EQ(*read_file(f.data.path("disk_folders.json")), "[]");

  // ask_access: cancelled, then an unrelated folder inside the sandbox.
  f.granted_everything = false;
  EXPECT_EQ(err(f.call("ask_access", R"({"target": "fixture", "message": "hi"})")), "ok: {}");
  EXPECT_EQ(f.events.named("access_granted").back().payload, (Json{{"target", nullptr}}));
  ASSERT_FALSE(f.dialogs.empty());
  EXPECT_EQ(f.dialogs.back().start_folder, f.scan.root());
  EXPECT_EQ(f.dialogs.back().message, "hi");
  // The user picks a different folder from the one asked for. It is taken as a chosen folder and
  // reported through "folder_chosen", and no access to the place is announced.
  f.dialog_answer = picked.root();
  ASSERT_TRUE(f.call("ask_access", R"({"target": "fixture", "message": "hi"})").ok());
  EXPECT_EQ(f.events.named("folder_chosen").back().payload, (Json{{"target", id}}));
  f.dialog_answer = f.scan.root();
  ASSERT_TRUE(f.call("ask_access", R"({"target": "fixture", "message": "hi"})").ok());
  EXPECT_EQ(f.events.named("access_granted").back().payload, (Json{{"target", "fixture"}}));
  EXPECT_EQ(err(f.call("ask_access", R"({"target": "x", "message": "hi"})")), "error.disk.unknown_target target=x");

  f.granted.clear();
  // The grant is checked before a thread is started, so the refusal is the answer to the call and
  // not a failed scan.
  EXPECT_EQ(err(f.call("start_scan", R"({"target": "fixture"})")), "error.disk.needs_access path=" + f.scan.root());
}

// A folder typed in the dialog that is not there becomes no place to scan;
// the page is told of the folder the user typed, not of its id.
TEST(DiskUsageModule, AChosenFolderThatIsNotThereIsNamedByItsPath) {
  Fixture f;
  f.start();
  TempTree parent;
  // The trailing slash is part of what was typed and must come back unchanged in the error text.
  const std::string typed = parent.path("no-such-folder/");
  f.dialog_answer = typed;
  ASSERT_TRUE(f.call("choose_folder").ok());
  const std::string id = chosen_folder_place(typed).id;
  EXPECT_EQ(f.events.named("folder_chosen").back().payload, (Json{{"target", id}}));
  // One set of arguments serves both methods; start_scan ignores the extra message.
  const std::string args = "{\"target\": \"" + id + "\", \"message\": \"hi\"}";
  for (const char* method : {"start_scan", "ask_access"}) {
    EXPECT_EQ(err(f.call(method, args.c_str())), "error.disk.unknown_target target=" + typed) << method;
  }
  // The folder is looked for again on each call, not just when it was chosen. Once it exists, the
  // id given out earlier works.
  parent.dir("no-such-folder");
  int before = f.events.count("finished");
  ASSERT_TRUE(f.call("start_scan", args.c_str()).ok());
  EXPECT_TRUE(f.events.wait_for("finished", before + 1));
}

// The node id at a relative path of the finished tree.
NodeId node_at(Fixture& f, const std::string& rel) {
  auto state = f.module->state();
  std::lock_guard lock(state->scan_lock);
  const ScanTree& tree = std::get<ScanDone>(state->scan).result->tree;
  auto slash = rel.rfind('/');
  // Splits at the last slash and resolves only the folder part: "a/one.bin" looks for "one.bin"
  // among the children of "a". Without a slash the folder is the root, node 0. A missing name
  // fails the test but returns the root, so the caller goes on.
  NodeId folder = slash == std::string::npos ? 0 : *tree.find_path(rel.substr(0, slash));
  std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  for (NodeId c : tree.children(folder)) {
    if (tree.name(c) == name) return c;
  }
  ADD_FAILURE() << "no node " << rel;
  return 0;
}

// Holds the bodies of "duplicates" threads until opened.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;

  // The gate stays open from here on, so a search started later passes straight through.
  void release() {
    std::lock_guard g(lock);
    open = true;
    changed.notify_all();
  }
  // Must be called before the services are handed to a module. Only duplicate searches are held; a
  // scan starts as usual, so scan_now works while the gate is closed.
  void wrap(DiskServices& s) {
    s.start_thread = [this](std::string name, std::function<void()> body) -> Result<std::thread, std::string> {
      if (name != "duplicates") return std::thread(std::move(body));
      return std::thread([this, body = std::move(body)] {
        std::unique_lock g(lock);
        changed.wait(g, [this] { return open; });
        // Released before the body runs, so that held searches can run side by side and release()
        // is never kept waiting by one.
        g.unlock();
        body();
      });
    };
  }
};

TEST(DiskUsageDuplicates, FindListAndForgetGroups) {
  Fixture f;
  // Only the first two files match in length and content. The third has their length but other
  // content, the fourth their letter but another length.
  f.scan.file("a/one.bin", 2 * MiB, 'a');
  f.scan.file("b/two.bin", 2 * MiB, 'a');
  f.scan.file("c/three.bin", 2 * MiB, 'c');
  f.scan.file("four.bin", 3 * MiB, 'a');
  f.start();
  EXPECT_EQ(err(f.call("find_duplicates")), "error.disk.no_scan");
  EXPECT_EQ(f.call("duplicates").value().dump(), R"({"state":"idle"})");
  f.scan_now();
  ASSERT_TRUE(f.call("find_duplicates").ok());
  ASSERT_TRUE(f.events.wait_for("duplicates_finished"));
  auto progress = f.events.named("duplicates_progress");
  ASSERT_FALSE(progress.empty());
  // The last progress covers just the matching pair: 2 files of 2097152 bytes make 4194304. The
  // other two were ruled out without counting here.
  EXPECT_EQ(progress.back().payload.dump(),
            R"({"bytes_done":4194304,"bytes_total":4194304,"files_done":2,"files_total":2,"stage":"hashing"})");
  EXPECT_EQ(f.events.named("duplicates_finished").back().payload, Json::object());

  Json d = f.call("duplicates").value();
  EXPECT_EQ(d["state"], "done");
  EXPECT_EQ(d["total_groups"], 1);
  // One copy has to stay, so two files of 2 MiB waste 2 MiB, not 4.
  EXPECT_EQ(d["total_wasted"], 2 * MiB);
  ASSERT_EQ(d["groups"].size(), 1u);
  EXPECT_EQ(d["groups"][0]["length"], 2 * MiB);
  std::set<std::string> paths;
  for (const auto& e : d["groups"][0]["files"]) {
    paths.insert(e["path"]);
    EXPECT_EQ(e["shares_storage"], false);
    EXPECT_EQ(e["type"], "other");
  }
  EXPECT_EQ(paths, (std::set<std::string>{"a/one.bin", "b/two.bin"}));

  // A member moved to the Trash takes its group of two with it.
  ASSERT_TRUE(f.call("trash", (R"({"node": )" + std::to_string(node_at(f, "a/one.bin")) + "}").c_str()).ok());
  d = f.call("duplicates").value();
  EXPECT_EQ(d.dump(), R"({"groups":[],"state":"done","total_groups":0,"total_wasted":0})");

  // Cancelling after the end drops the stored result as well, and the state goes back to idle.
  EXPECT_EQ(f.call("cancel_duplicates").value(), Json::object());
  EXPECT_EQ(f.call("duplicates").value().dump(), R"({"state":"idle"})");
}

TEST(DiskUsageDuplicates, OnlyTheNewestSearchStoresItsResult) {
  Fixture f;
  f.scan.file("one.bin", 2 * MiB, 'a');
  f.scan.file("two.bin", 2 * MiB, 'a');
  Gate gate;
  DiskServices s = f.services();
  gate.wrap(s);
  // The services are taken at construction, so the fixture's module is replaced by one built with
  // the wrapped thread start.
  f.module = std::make_unique<DiskUsageModule>(f.data.root(), s);
  f.start();
  f.scan_now();
  // Both searches are held at the gate, and the second replaces the first before either has done
  // any work.
  ASSERT_TRUE(f.call("find_duplicates").ok());
  ASSERT_TRUE(f.call("find_duplicates").ok());
  EXPECT_EQ(f.call("duplicates").value()["state"], "searching");
  gate.release();
  ASSERT_TRUE(f.events.wait_for("duplicates_finished"));
  f.module->stop();  // joins both searches
  // Checked only after both threads are joined; earlier, a late event from the older search could
  // be missed.
  EXPECT_EQ(f.events.count("duplicates_finished"), 1);
}

TEST(DiskUsageDuplicates, AResultKeepsOnlyMembersStillInTheTree) {
  Fixture f;
  f.scan.file("one.bin", 2 * MiB, 'a');
  f.scan.file("two.bin", 2 * MiB, 'a');
  Gate gate;
  DiskServices s = f.services();
  gate.wrap(s);
  f.module = std::make_unique<DiskUsageModule>(f.data.root(), s);
  f.start();
  f.scan_now();
  ASSERT_TRUE(f.call("find_duplicates").ok());
  // Trashed while the search had not started: the file is still on disk (the
  // Trash here is a fake), so the search finds the pair, but stores only live ids.
  ASSERT_TRUE(f.call("trash", (R"({"node": )" + std::to_string(node_at(f, "one.bin")) + "}").c_str()).ok());
  gate.release();
  ASSERT_TRUE(f.events.wait_for("duplicates_finished"));
  auto state = f.module->state();
  std::lock_guard lock(state->duplicates_lock);
  // The search found two members, but one is gone from the tree. A single file is no duplicate, so
  // the whole group is left out.
  EXPECT_TRUE(std::get<DuplicatesDone>(state->duplicates.slot).groups.empty());
}

TEST(DiskUsageDuplicates, ANewScanEndsTheSearch) {
  Fixture f;
  f.scan.file("one.bin", 2 * MiB, 'a');
  f.scan.file("two.bin", 2 * MiB, 'a');
  Gate gate;
  DiskServices s = f.services();
  gate.wrap(s);
  f.module = std::make_unique<DiskUsageModule>(f.data.root(), s);
  f.start();
  f.scan_now();
  ASSERT_TRUE(f.call("find_duplicates").ok());
  // The new scan replaces the tree whose node ids the held search was started with, so that search
  // may no longer report.
  f.scan_now();
  gate.release();
  f.module->stop();
  EXPECT_EQ(f.events.count("duplicates_finished"), 0);
}

TEST(DiskUsageTreemap, ChecksAndBounds) {
  Fixture f;
  f.scan.file("a/big.bin", 3 * MiB);
  f.scan.file("b/other.bin", 2 * MiB);
  f.start();
  EXPECT_EQ(err(f.call("treemap", R"({"node": 0, "width": 100, "height": 100})")), "error.disk.no_scan");
  // Only the end of the message is compared, so the wording of the detail may change.
  EXPECT_TRUE(err(f.call("treemap")).ends_with("method=treemap")) << err(f.call("treemap"));
  f.scan_now();
  Json p = f.call("treemap", R"({"node": 0, "width": 10, "height": 20000})").value();
  double right = 0, bottom = 0;
  for (const auto& t : p["tiles"]) {
    // Measures the furthest edges over the tiles whose "p" is null.
    if (!t["p"].is_null()) continue;
    right = std::max(right, t["x"].get<double>() + t["w"].get<double>());
    bottom = std::max(bottom, t["y"].get<double>() + t["h"].get<double>());
  }
  // The size asked for is kept within bounds: a width of 10 is raised to 80 and a height of 20000
  // is cut to 10000. The tolerance allows for rounding in the layout.
  EXPECT_NEAR(right, 80, 0.01);
  EXPECT_NEAR(bottom, 10000, 0.01);
  // 3145728 + 2097152 = 5242880: both files fall under the same key and their sizes are added.
  EXPECT_EQ(p["places"].dump(), R"([{"key":"other","size":5242880}])");

  NodeId big = node_at(f, "a/big.bin");
  // A file has nothing to lay out. That gives empty lists, not an error.
  EXPECT_EQ(f.call("treemap", (R"({"node": )" + std::to_string(big) + R"(, "width": 100, "height": 100})").c_str())
                .value()
                .dump(),
            R"({"places":[],"tiles":[],"types":[]})");
  ASSERT_TRUE(f.call("trash", (R"({"node": )" + std::to_string(big) + "}").c_str()).ok());
  EXPECT_EQ(err(f.call("treemap", (R"({"node": )" + std::to_string(big) + R"(, "width": 100, "height": 100})").c_str())),
            "error.disk.unknown_node node=" + std::to_string(big));
}

TEST(DiskUsageSnapshots, ListCompareAndClear) {
  Fixture f;
  // By length: the blocks a file takes vary with how the file system laid it
  // out (one more for the extent tree of a file written in pieces under load).
  f.places[0].logical_sizes = true;
  f.scan.file("a/big.bin", 3 * MiB);
  f.start();
  EXPECT_EQ(err(f.call("snapshots")), "error.disk.no_scan");
  f.scan_now();
  EXPECT_EQ(f.call("snapshots").value(), Json::array());  // never the scan's own
  Snapshot old;
  old.target = "fixture";
  old.taken_at = 1000;
  old.total_size = 7;
  // The old snapshot gives "a" 200000000 bytes, and the scan finds 3145728, so the folder must be
  // listed as shrunk.
  old.dirs = {{"a", 200000000}};
  // The id is made of the target and the time, "fixture-1000". Writing the file behind the
  // module's back shows that the list is read from the folder on each call.
  ASSERT_TRUE(save_snapshot(f.data.path("snapshots"), old, 10));
  EXPECT_EQ(f.call("snapshots").value().dump(), R"([{"id":"fixture-1000","taken_at":1000,"total_size":7}])");

  Json c = f.call("compare", R"({"snapshot": "fixture-1000"})").value();
  EXPECT_EQ(c["taken_at"], 1000);
  EXPECT_EQ(c["total_before"], 7);
  EXPECT_EQ(c["total_after"], 3 * MiB);
  ASSERT_EQ(c["shrank"].size(), 1u);
  EXPECT_EQ(c["shrank"][0]["node"], node_at(f, "a"));
  EXPECT_EQ(c["shrank"][0]["after"], 3 * MiB);

  // A missing, a wrongly typed and an absent argument all give the same detail.
  for (const char* bad : {"{}", R"({"snapshot": 5})", "null"}) {
    EXPECT_EQ(err(f.call("compare", bad)), "error.module.bad_args detail=snapshot: string method=compare");
  }
  // An unknown id, one with a path in it and one with a file ending are all simply not found. Only
  // the exact id from the list opens a snapshot.
  for (const char* missing : {R"({"snapshot": "fixture-1"})", R"({"snapshot": "../fixture-1000"})",
                              R"({"snapshot": "fixture-1000.json"})"}) {
    EXPECT_EQ(err(f.call("compare", missing)), "error.snapshot.not_found");
  }
  // Two are deleted though the list showed one: the scan's own snapshot is hidden there but is
  // cleared too.
  EXPECT_EQ(f.call("clear_snapshots").value().dump(), R"({"deleted":2})");
  EXPECT_EQ(err(f.call("compare", R"({"snapshot": "fixture-1000"})")), "error.snapshot.not_found");
}

TEST(DiskUsageFastMode, AnswersAsTheSharedSwitch) {
  Fixture f;
  // The status can be asked before the module runs, whereas switching needs a running one to send
  // the event.
  EXPECT_EQ(f.call("fast_status").value().dump(), R"({"available":false,"enabled":false})");
  EXPECT_EQ(err(f.call("enable_fast")), "error.module.not_running id=disk.usage");
  f.start();
  EXPECT_EQ(f.call("disable_fast").value(), Json::object());
  // The call succeeds although the mode can't be enabled here. The reason comes in the second
  // "fast" event, so the page has to look there.
  EXPECT_EQ(f.call("enable_fast").value(), Json::object());
  ASSERT_TRUE(f.events.wait_for("fast", 2));
  auto fast = f.events.named("fast");
  EXPECT_EQ(fast[0].payload.dump(), R"({"enabled":false})");
  EXPECT_EQ(fast[1].payload.dump(), R"({"enabled":false,"error":{"key":"error.elevated.unsupported"}})");
  EXPECT_EQ(fast[1].module, "disk.usage");
}

TEST(ScanSteps, TimesEachStepFromTheLast) {
  ScanSteps steps;
  auto start = std::chrono::steady_clock::now();
  // The start lies an hour ahead. The milliseconds are unsigned, so a negative span must become 0
  // instead of wrapping to a huge number.
  auto next = steps.end("walk", start + std::chrono::hours(1));
  EXPECT_GE(next, start);
  ASSERT_EQ(steps.list().size(), 1u);
  EXPECT_EQ(steps.list()[0].step, "walk");
  EXPECT_EQ(steps.list()[0].ms, 0u) << "a start in the future counts as 0 ms";
}

TEST(ScanTimings, KeepsTwentyNewestAndDropsBrokenFiles) {
  TempTree t;
  auto file = t.path("scan-timings.json");
  // Writes the times 0 to 20, one record more than is kept. The newest stands first, so 20 leads,
  // 1 is last and 0 has dropped out.
  for (int i = 0; i < 21; ++i) {
    TimingRecord r;
    r.at = i;
    r.target = "home";
    r.steps = {{"walk", 3}};
    append_timing(file, r);
  }
  auto records = parse_timings(*read_file(file));
  ASSERT_EQ(records.size(), 20u);
  EXPECT_EQ(records[0].at, 20);
  EXPECT_EQ(records[19].at, 1);
  std::string text = *read_file(file);
  // Fixes the layout of the file as well: two spaces of indent, "at" first, and an empty version
  // still written.
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"at\": 20,\n    \"version\": \"\",\n")) << text.substr(0, 60);

  ASSERT_TRUE(write_file_atomic(file, R"([{"at":1,"version":"v","build":"b","os":"o","target":"t","dirs":1,"files":1,"total_ms":1,"steps":[]}])").ok());
  TimingRecord r;
  r.at = 99;
  append_timing(file, r);
  records = parse_timings(*read_file(file));
  ASSERT_EQ(records.size(), 1u) << "a record without nodes makes the whole file unreadable";
  EXPECT_EQ(records[0].at, 99);
  // A record may also be an array, with its values in a fixed order in place of names.
  EXPECT_EQ(parse_timings(R"([[1,"v","b","o","t",1,2,3,4,[["walk",5]]]])").size(), 1u);
  // A negative time is accepted and an unknown key in a step is ignored.
  auto steps = parse_timings(R"([{"at":-5,"version":"v","build":"b","os":"o","target":"t","dirs":1,"files":2,"nodes":3,"total_ms":4,"steps":[{"step":"walk","ms":5,"x":0}]}])");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].at, -5);
  ASSERT_EQ(steps[0].steps.size(), 1u);
  EXPECT_EQ(steps[0].steps[0].ms, 5u);
  // In turn: a step with a third value, a negative duration, a time one above the signed 64-bit
  // maximum, steps that are no array, and no steps at all. Each makes the whole text unreadable.
  for (const char* broken : {R"([[1,"v","b","o","t",1,2,3,4,[["walk",5,6]]]])",
                             R"([[1,"v","b","o","t",1,2,3,4,[["walk",-5]]]])",
                             R"([[9223372036854775808,"v","b","o","t",1,2,3,4,[]]])",
                             R"([[1,"v","b","o","t",1,2,3,4,{}]])", R"([[1,"v","b","o","t",1,2,3,4]])"}) {
    EXPECT_TRUE(parse_timings(broken).empty()) << broken;
  }
}

}  // namespace
}  // namespace tw
