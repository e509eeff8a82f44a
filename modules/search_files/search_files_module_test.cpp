#include "modules/search_files/search_files_module.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

#include "core/atomic_file.h"
#include "core/testing/patience.h"
#include "core/testing/process_end.h"
#include "core/thread.h"
#include "modules/search_files/content_reading.h"
#include "modules/search_files/search_args.h"
#include "platform/disk/testing/temp_tree.h"
#include "platform/search/tool/content_match.h"
#include "platform/search/tool/index_search.h"
#include "platform/search/tool/name_index.h"
#include "platform/search/tool/testing/empty_cache.h"
#include "platform/search/tool/testing/indexed_folder.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using tw::testing::TempTree;

const std::string kTool = TIDEWELL_FIND_BUILT;

void write(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the process still runs. A zombie ('Z') or one being reaped ('X')
// has ended, and so has one that goes while its stat is read.
bool process_alive(pid_t pid) {
  int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  std::string_view stat(buf, static_cast<size_t>(n));
  auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// A pipe a stand-in tool writes its pid to when it starts ("echo $$ > path").
// It is open for reading before the tool runs, so the tool never blocks on
// it, and `pid` wakes when the line arrives.
class PidPipe {
 public:
  explicit PidPipe(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) == 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~PidPipe() {
    if (fd_ >= 0) ::close(fd_);
  }
  PidPipe(const PidPipe&) = delete;
  PidPipe& operator=(const PidPipe&) = delete;

  const std::string& path() const { return path_; }

  // The pid written, or none within `limit`.
  std::optional<pid_t> pid(std::chrono::milliseconds limit = tw::testing::kPatience) {
    if (fd_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char buf[32];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n == 0) break;  // the writer closed
      if (n > 0) line.append(buf, static_cast<size_t>(n));
    }
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (ec != std::errc() || end == line.data() || pid <= 0) return std::nullopt;
    return pid;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Collects events. Search jobs run detached and may still emit after a test
// has ended, so the sink shares what it writes to.
class Events {
 public:
  EventSink sink() {
    return std::make_shared<const std::function<void(ModuleEvent)>>([d = data_](ModuleEvent e) {
      std::lock_guard l(d->lock);
      d->events.push_back(std::move(e));
      d->cv.notify_all();
    });
  }
  // The first event of that name (and search id, for "results") within a few seconds.
  std::optional<Json> wait(const std::string& name, std::optional<uint64_t> id = std::nullopt) {
    return wait_for([&](const ModuleEvent& e) {
      return e.name == name && (!id || e.payload.value("id", uint64_t{0}) == *id);
    });
  }
  // The "reading" event that ends search `id`'s reading.
  std::optional<Json> wait_reading_done(uint64_t id) {
    return wait_for([&](const ModuleEvent& e) {
      return e.name == "reading" && e.payload.value("id", uint64_t{0}) == id && e.payload.value("done", false);
    });
  }
  std::optional<Json> wait_for(const std::function<bool(const ModuleEvent&)>& match) {
    std::unique_lock l(data_->lock);
    std::optional<Json> found;
    data_->cv.wait_for(l, tw::testing::kPatience, [&] {
      for (const auto& e : data_->events) {
        if (match(e)) {
          found = e.payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  size_t count(const std::string& name) {
    std::lock_guard l(data_->lock);
    size_t n = 0;
    for (const auto& e : data_->events) n += e.name == name;
    return n;
  }
  void clear() {
    std::lock_guard l(data_->lock);
    data_->events.clear();
  }
  std::vector<ModuleEvent> all() {
    std::lock_guard l(data_->lock);
    return data_->events;
  }

 private:
  struct Data {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<ModuleEvent> events;
  };
  std::shared_ptr<Data> data_ = std::make_shared<Data>();
};

class SearchModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services.home_dir = [this] { return home; };
    services.places = [this] {
      auto place = [](std::string id, std::string root, std::optional<std::string> label, bool cloud) {
        Place p;
        p.id = std::move(id);
        p.root = std::move(root);
        p.label = std::move(label);
        p.cloud = cloud;
        return p;
      };
      return std::vector<Place>{place("startup_disk", "/", std::nullopt, false),
                                place("volume_usb", t.path("usb"), "USB", false),
                                place("home", t.root(), std::nullopt, false),
                                place("cloud_box", t.path("Box"), "Box", true)};
    };
    services.open_path = [this](const std::string& p) -> Status {
      calls.push_back("open " + p);
      return {};
    };
    services.reveal_in_finder = [this](const std::string& p) -> Status {
      calls.push_back("reveal " + p);
      return Message("error.disk.reveal_failed").with("path", p).with("detail", "no such file");
    };
    services.preview = [this](const std::string& p, const ModuleContext& c) {
      calls.push_back("preview " + p + " for " + c.id);
    };
    services.pick_folder = [this](const std::string& title, const std::optional<std::string>& start,
                                  std::function<void(std::optional<std::string>)> answer) {
      calls.push_back("dialog");
      dialog_asked = {title, start.value_or("")};
      answer(next_pick);
    };
    services.load_granted_folders = [this] { calls.push_back("load granted"); };
    services.grant_folder = [this](const std::string& p) { calls.push_back("grant " + p); };
    services.start_thread = [this](std::string name, std::function<void()> body) {
      threads.push_back(name);
      return spawn_named(std::move(name), std::move(body));
    };
    services.tool = kTool;
    t.dir("usb");
  }

  void start() {
    events.clear();
    module = std::make_unique<SearchModule>(services);
    ModuleContext context;
    context.id = "search.files";
    context.events = events.sink();
    context.main_runner = run_inline();
    ASSERT_TRUE(module->start(context).ok());
  }

  Result<Json> call(const std::string& method, Json args = nullptr) { return module->call(method, std::move(args)); }

  // Searches and waits for the search's own "results".
  Json search_and_wait(Json args) {
    auto r = call("search", std::move(args));
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return nullptr;
    auto results = events.wait("results", (*r)["id"].get<uint64_t>());
    EXPECT_TRUE(results);
    return results ? *results : Json(nullptr);
  }

  // A stand-in for the search tool.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = t.path("bin/" + name);
    write(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  TempTree t;
  std::optional<std::string> home = t.root();
  SearchServices services;
  std::optional<std::string> next_pick;
  std::pair<std::string, std::string> dialog_asked;  // its title and start folder
  std::vector<std::string> calls;
  std::vector<std::string> threads;
  Events events;
  std::unique_ptr<SearchModule> module;
};

TEST_F(SearchModuleTest, StartLoadsGrantedFoldersAndWarms) {
  start();
  EXPECT_EQ(calls, (std::vector<std::string>{"load granted"}));
  EXPECT_EQ(threads, (std::vector<std::string>{"search-warm"}));
}

TEST_F(SearchModuleTest, FindsFilesAndGuardsWhatWasShown) {
  write(t.path("Documents/Tax Report.pdf"), "12345");
  write(t.path("report.txt"), "");
  t.dir("Reports");
  write(t.path("other.txt"), "");
  next_pick = t.root();
  start();
  ASSERT_TRUE(call("choose_folder", Json{{"title", "Choose a folder to search in"}}).ok());
  auto chosen = events.wait("folder_chosen");
  ASSERT_TRUE(chosen);
  // The chooser says what is chosen and starts in the home folder.
  EXPECT_EQ(dialog_asked, std::make_pair(std::string("Choose a folder to search in"), t.root()));

  auto results = search_and_wait({{"query", "REPORT"}, {"scope", "folder"}});
  EXPECT_EQ(results["more"], false);
  EXPECT_EQ(results["reading"], false);
  std::map<std::string, Json> by_name;
  for (const auto& hit : results["hits"]) by_name[hit["name"]] = hit;
  ASSERT_EQ(by_name.size(), 3u);
  const Json& pdf = by_name["Tax Report.pdf"];
  EXPECT_EQ(pdf["path"], t.path("Documents/Tax Report.pdf"));
  EXPECT_EQ(pdf["folder"], "~/Documents");
  EXPECT_EQ(pdf["size"], 5);
  EXPECT_EQ(pdf["is_dir"], false);
  EXPECT_TRUE(pdf["modified"].is_number_unsigned());
  EXPECT_EQ(by_name["report.txt"]["folder"], "~");
  EXPECT_EQ(by_name["Reports"]["is_dir"], true);
  EXPECT_TRUE(by_name["Reports"]["size"].is_null());

  // Only what the results listed may be opened, revealed or previewed.
  calls.clear();
  EXPECT_TRUE(call("open", {{"path", t.path("report.txt")}}).ok());
  EXPECT_TRUE(call("check_shown", {{"path", t.path("Reports") + "/"}}).ok());  // a trailing "/" is the same path
  auto revealed = call("reveal", {{"path", t.path("report.txt")}});
  ASSERT_FALSE(revealed.ok());  // the file action's own error comes back unchanged
  EXPECT_EQ(revealed.error().key(), "error.disk.reveal_failed");
  EXPECT_EQ(call("preview", {{"path", t.path("Documents/Tax Report.pdf")}})->dump(), "{}");
  EXPECT_EQ(calls, (std::vector<std::string>{"open " + t.path("report.txt"), "reveal " + t.path("report.txt"),
                                             "preview " + t.path("Documents/Tax Report.pdf") + " for search.files"}));
  for (const char* method : {"open", "reveal", "preview", "check_shown"}) {
    auto r = call(method, {{"path", t.path("other.txt")}});  // exists, but was not shown
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), Message("error.search.not_shown"));
  }

  // Results without hits guard everything.
  search_and_wait({{"query", "no-such-name-anywhere"}, {"scope", "folder"}});
  EXPECT_EQ(call("check_shown", {{"path", t.path("report.txt")}}).error(), Message("error.search.not_shown"));
}

// The "reading" events of search `id` up to the one that says done.
std::vector<Json> reading_events(Events& events, uint64_t id) {
  EXPECT_TRUE(events.wait_reading_done(id));
  std::vector<Json> out;
  for (const auto& e : events.all()) {
    if (e.name == "reading" && e.payload["id"] == id) out.push_back(e.payload);
  }
  EXPECT_TRUE(!out.empty() && out.back()["done"] == true);
  return out;
}

std::vector<std::string> added_names(const std::vector<Json>& reading) {
  std::vector<std::string> out;
  for (const auto& r : reading) {
    for (const auto& hit : r["added"]) out.push_back(hit["name"]);
  }
  return out;
}

size_t reading_events_count(Events& events, const Json& id) {
  size_t n = 0;
  for (const auto& e : events.all()) n += e.name == "reading" && e.payload["id"] == id;
  return n;
}

TEST_F(SearchModuleTest, ContentSearchShowsNameHitsThenReadsFiles) {
  write(t.path("notes/minutes.md"), "The budget was approved.");
  write(t.path("notes/budget.txt"), "");
  write(t.path("notes/photo.jpg"), "budget");  // never read
  write(t.path("notes/other.txt"), "nothing here");
  next_pick = t.path("notes");
  start();
  ASSERT_TRUE(call("choose_folder").ok());
  ASSERT_TRUE(events.wait("folder_chosen"));
  auto names = [](const Json& results) {
    std::set<std::string> out;
    for (const auto& hit : results["hits"]) out.insert(hit["name"]);
    return out;
  };
  auto by_name = search_and_wait({{"query", "budg"}, {"scope", "folder"}});
  EXPECT_EQ(names(by_name), (std::set<std::string>{"budget.txt"}));
  EXPECT_EQ(by_name["reading"], false);

  auto results = search_and_wait({{"query", "budg"}, {"contents", true}, {"scope", "folder"}});
  EXPECT_EQ(names(results), (std::set<std::string>{"budget.txt"}));
  EXPECT_EQ(results["reading"], true);
  auto reading = reading_events(events, results["id"]);
  EXPECT_EQ(added_names(reading), std::vector<std::string>{"minutes.md"});
  EXPECT_EQ(reading.back()["more"], false);
  EXPECT_EQ(reading.back()["read"], 2);  // minutes.md and other.txt
  EXPECT_TRUE(call("check_shown", {{"path", t.path("notes/minutes.md")}}).ok());
  EXPECT_TRUE(call("check_shown", {{"path", t.path("notes/budget.txt")}}).ok());
}

TEST_F(SearchModuleTest, ReadingTakesDocumentsFirstHiddenFoldersLastAndStopsAtTheLimit) {
  write(t.path(".cache/a-cached.txt"), "quarterly");
  write(t.path("box/a-data.bin2"), "quarterly");
  write(t.path("box/z-notes.txt"), "quarterly");
  start();
  auto results = search_and_wait({{"query", "quarterly"}, {"contents", true}, {"scope", "home"}});
  auto reading = reading_events(events, results["id"]);
  EXPECT_EQ(added_names(reading), (std::vector<std::string>{"z-notes.txt", "a-data.bin2", "a-cached.txt"}));
  EXPECT_EQ(reading.front()["added"].size(), 1u) << "the first hit is sent at once";

  for (int i = 0; i < 301; ++i) write(t.path("many/f" + std::to_string(i) + ".txt"), "quarterly");
  results = search_and_wait({{"query", "quarterly"}, {"contents", true}, {"scope", "home"}});
  reading = reading_events(events, results["id"]);
  EXPECT_EQ(added_names(reading).size(), 300u);  // of 304
  EXPECT_EQ(reading.back()["more"], true);
}

// A reader that holds the second file it is asked to read until it is let
// go, and notes which thread read what; the search threads say when they end.
class HeldReading {
 public:
  explicit HeldReading(SearchServices& services) {
    services.file_has_words = [d = data_](const std::string& path, const std::vector<std::string>& words) {
      bool hold = false;
      {
        std::unique_lock l(d->lock);
        d->reads.emplace_back(std::this_thread::get_id(), path);
        hold = d->reads.size() == 2;
        d->cv.notify_all();
        if (hold) d->cv.wait(l, [&] { return d->released; });
      }
      return find::file_has_words(path, words);
    };
    services.start_thread = [d = data_](std::string name, std::function<void()> body) {
      return spawn_named(name, [d, name, body = std::move(body)] {
        body();
        std::lock_guard l(d->lock);
        if (name == "search") ++d->ended;
        d->cv.notify_all();
      });
    };
  }
  // The thread that holds a read, once one does.
  std::optional<std::thread::id> held() {
    std::unique_lock l(data_->lock);
    if (!data_->cv.wait_for(l, tw::testing::kPatience, [&] { return data_->reads.size() >= 2; })) return std::nullopt;
    return data_->reads[1].first;
  }
  void release() {
    std::lock_guard l(data_->lock);
    data_->released = true;
    data_->cv.notify_all();
  }
  bool searches_ended(int n) {
    std::unique_lock l(data_->lock);
    return data_->cv.wait_for(l, tw::testing::kPatience, [&] { return data_->ended >= n; });
  }
  size_t reads_by(std::thread::id thread) {
    std::lock_guard l(data_->lock);
    return static_cast<size_t>(std::count_if(data_->reads.begin(), data_->reads.end(),
                                             [&](const auto& r) { return r.first == thread; }));
  }

 private:
  struct Data {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::pair<std::thread::id, std::string>> reads;
    bool released = false;
    int ended = 0;
  };
  std::shared_ptr<Data> data_ = std::make_shared<Data>();
};

// Asked to stop (by "stop_reading", or by a newer search) while a file is
// being read, the reading reads no further file, says nothing more, and its
// thread ends; the newer search reads on to its own end.
TEST_F(SearchModuleTest, ReadingStopsWhenAskedOrWhenANewerSearchStarts) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) write(t.path(std::string("notes/") + name), "quarterly");
  const Json args{{"query", "quarterly"}, {"contents", true}, {"scope", "home"}};
  for (bool by_newer_search : {false, true}) {
    SCOPED_TRACE(by_newer_search ? "a newer search" : "stop_reading");
    HeldReading reader(services);
    start();
    auto first = search_and_wait(args);
    ASSERT_EQ(first["reading"], true);
    auto held = reader.held();
    ASSERT_TRUE(held) << "the reading did not reach its second file";
    // The first file's hit was sent at once, before the second was read.
    ASSERT_TRUE(events.wait("reading", first["id"].get<uint64_t>()));
    std::optional<Json> newer;
    if (by_newer_search) {
      newer = search_and_wait(args);
    } else {
      ASSERT_EQ(call("stop_reading")->dump(), "{}");
    }
    const size_t sent = reading_events_count(events, first["id"]);
    reader.release();
    ASSERT_TRUE(reader.searches_ended(1 + by_newer_search));
    EXPECT_EQ(reader.reads_by(*held), 2u) << "no file is read after the stop";
    EXPECT_EQ(reading_events_count(events, first["id"]), sent) << "a stopped reading says nothing more";
    if (newer) {
      auto reading = reading_events(events, (*newer)["id"]);
      EXPECT_EQ(added_names(reading).size(), 4u);
      EXPECT_EQ(reading.back()["read"], 4);
    }
    module->stop();
  }
}

// Stopped as it reads the last name before runs of folders that hold no
// names (a tree of empty folders; the empty runs of a damaged index), the
// reading ends at the next run: it does not walk on through them to the
// folders after them.
TEST_F(SearchModuleTest, AStopEndsTheReadingAtTheNextRunThoughNoNameComes) {
  // "e 1" sorts between "e" and the folders inside it, which fill runs of
  // their own; "z" comes after them.
  for (int i = 0; i < 1000; ++i) t.dir("e/" + std::to_string(1000 + i));
  write(t.path("e 1/notes.txt"), "nothing");
  write(t.path("z/late.txt"), "quarterly");
  const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  struct Ended {
    std::mutex lock;
    std::condition_variable cv;
    bool stopped = false;
    bool ended = false;
  };
  auto ended = std::make_shared<Ended>();
  services.file_has_words = [this, opens, ended](const std::string& path, const std::vector<std::string>&) {
    if (path != t.path("e 1/notes.txt")) return false;
    // From here on, opening "z" is walking on after the stop.
    ::inotify_add_watch(opens, t.path("z").c_str(), IN_OPEN);
    std::lock_guard l(ended->lock);
    ended->stopped = call("stop_reading").ok();
    return false;
  };
  services.start_thread = [ended](std::string name, std::function<void()> body) {
    return spawn_named(name, [ended, name, body = std::move(body)] {
      body();
      std::lock_guard l(ended->lock);
      ended->ended = ended->ended || name == "search";
      ended->cv.notify_all();
    });
  };
  start();
  auto results = search_and_wait({{"query", "quarterly"}, {"contents", true}, {"scope", "home"}});
  ASSERT_EQ(results["reading"], true);
  {
    std::unique_lock l(ended->lock);
    ASSERT_TRUE(ended->cv.wait_for(l, tw::testing::kPatience, [&] { return ended->ended; }));
    ASSERT_TRUE(ended->stopped) << "the reading never came to notes.txt";
  }
  char event[sizeof(inotify_event) + NAME_MAX + 1];
  EXPECT_LT(::read(opens, event, sizeof event), 0) << "the reading walked on to \"z\" after its stop";
  EXPECT_EQ(reading_events_count(events, results["id"]), 0u);
  ::close(opens);
}

TEST(ReadingRank, DocumentsFirstMediaNever) {
  EXPECT_EQ(reading_rank("Notes.TXT"), 0);
  EXPECT_EQ(reading_rank("report.docx"), 0);
  EXPECT_EQ(reading_rank("data.bin2"), 1);
  EXPECT_EQ(reading_rank("Makefile"), 1);
  EXPECT_EQ(reading_rank(".bashrc"), 1);
  EXPECT_EQ(reading_rank("IMG_1.JPG"), 2);
  EXPECT_EQ(reading_rank("backup.tar"), 2);
}

TEST_F(SearchModuleTest, ScopesSettleTheRoot) {
  std::string argfile = t.path("args");
  services.tool = script("record", "printf '%s|' \"$@\" > '" + argfile + "'");
  start();
  struct Case {
    Json scope;
    std::string args;
  };
  const std::string query = "|-0|kMDItemFSName == \"*q*\"cd|";
  const Case cases[] = {
      {nullptr, "-0|kMDItemFSName == \"*q*\"cd|"},
      {"all", "-0|kMDItemFSName == \"*q*\"cd|"},
      {"home", "-onlyin|" + t.root() + query},
      {"startup_disk", "-onlyin|/" + query},
      {"volume_usb", "-onlyin|" + t.path("usb") + query},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(argfile);
    Json args = {{"query", "q"}};
    if (!c.scope.is_null()) args["scope"] = c.scope;
    search_and_wait(args);
    EXPECT_EQ(read_text(argfile), c.args) << c.scope;
  }
  for (const char* gone : {"folder", "app_data", "cloud_box", "home_", "volume_"}) {
    auto r = call("search", {{"query", "q"}, {"scope", gone}});
    ASSERT_FALSE(r.ok()) << gone;
    EXPECT_EQ(r.error(), Message("error.search.place_gone")) << gone;
  }
  // Without a home folder, "home" searches everywhere.
  home.reset();
  std::filesystem::remove(argfile);
  search_and_wait({{"query", "q"}, {"scope", "home"}});
  EXPECT_EQ(read_text(argfile), "-0|kMDItemFSName == \"*q*\"cd|");
}

TEST_F(SearchModuleTest, AChosenFolderThatWasDeletedIsGone) {
  t.dir("picked");
  next_pick = t.path("picked");
  start();
  ASSERT_TRUE(call("choose_folder").ok());
  ASSERT_TRUE(events.wait("folder_chosen"));
  std::filesystem::remove(t.path("picked"));
  EXPECT_EQ(call("search", {{"query", "q"}, {"scope", "folder"}}).error(), Message("error.search.place_gone"));
}

TEST_F(SearchModuleTest, NewestSearchAlonePublishes) {
  PidPipe started(t.path("pid"));
  services.tool = script("slow", "echo $$ > '" + started.path() + "'; printf '/x\\0'; exec sleep 30");
  start();
  auto first = call("search", {{"query", "slow"}});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->dump(), R"({"id":1})");
  // Wait until the first search's tool runs, then supersede it.
  auto pid = started.pid();
  ASSERT_TRUE(pid) << "the first search's tool did not start";
  auto second = call("search", {{"query", " \t "}});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->dump(), R"({"id":2})");
  auto results = events.wait("results", 2);
  ASSERT_TRUE(results);
  EXPECT_EQ(results->dump(), R"({"hits":[],"id":2,"more":false,"reading":false})");
  // The first search's tool is gone and it published nothing.
  EXPECT_TRUE(tw::testing::ends_within(*pid));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events.count("results"), 1u);
}

TEST_F(SearchModuleTest, MoreThan300Matches) {
  auto printer = [&](int n) {
    return script("print" + std::to_string(n),
                  "i=0; while [ $i -lt " + std::to_string(n) + " ]; do printf '/m/%d\\0' $i; i=$((i+1)); done");
  };
  services.tool = printer(301);
  start();
  auto results = search_and_wait({{"query", "m"}});
  EXPECT_EQ(results["hits"].size(), 300u);
  EXPECT_EQ(results["more"], true);
  EXPECT_EQ(results["hits"][299]["path"], "/m/299");  // in the tool's order
  EXPECT_TRUE(call("check_shown", {{"path", "/m/299"}}).ok());
  EXPECT_FALSE(call("check_shown", {{"path", "/m/300"}}).ok());

  services.tool = printer(300);
  start();
  results = search_and_wait({{"query", "m"}});
  EXPECT_EQ(results["hits"].size(), 300u);
  EXPECT_EQ(results["more"], false);
}

TEST_F(SearchModuleTest, AToolThatCannotRunEmptiesTheShownList) {
  services.tool = script("one", "printf '/one\\0'");
  start();
  search_and_wait({{"query", "one"}});
  ASSERT_TRUE(call("check_shown", {{"path", "/one"}}).ok());

  // A query holding a NUL would reach the tool cut short: it fails instead.
  auto results = search_and_wait({{"query", std::string("one\0two", 7)}});
  ASSERT_TRUE(results.contains("error"));
  EXPECT_EQ(results["error"]["key"], "error.search.failed");
  EXPECT_FALSE(results.contains("hits"));
  EXPECT_EQ(results["reading"], false);
  EXPECT_EQ(call("check_shown", {{"path", "/one"}}).error(), Message("error.search.not_shown"));

  services.tool = t.path("bin/missing");
  start();
  results = search_and_wait({{"query", "one"}});
  EXPECT_EQ(results["error"]["key"], "error.search.failed");
  EXPECT_TRUE(results["error"]["params"].contains("detail"));
}

// Typing five characters in a row starts five searches; the stopped ones
// never leave their tools behind, and only the newest tool runs.
TEST_F(SearchModuleTest, TypingLeavesOneToolRunning) {
  std::string pids = t.path("pids");
  std::filesystem::create_directories(pids);
  services.tool = script("silent", "touch '" + pids + "'/$$; exec sleep 30");
  start();
  for (const char* typed : {"r", "re", "rep", "repo", "repor"}) ASSERT_TRUE(call("search", {{"query", typed}}).ok());
  auto alive = [&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pids)) {
      n += process_alive(std::stoi(entry.path().filename().string()));
    }
    return n;
  };
  auto started = [&] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(pids)) ++n;
    return n;
  };
  // Watch until the tools have settled: one running, none started for a while.
  int most = 0;
  size_t seen = 0;
  auto quiet_since = std::chrono::steady_clock::now();
  auto deadline = quiet_since + tw::testing::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    int now_alive = alive();
    most = std::max(most, now_alive);
    if (started() != seen) {
      seen = started();
      quiet_since = std::chrono::steady_clock::now();
    }
    if (now_alive == 1 && std::chrono::steady_clock::now() - quiet_since > 300ms) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(alive(), 1);
  EXPECT_LE(most, 1);
  ASSERT_TRUE(call("stop_reading").ok());
  for (const auto& entry : std::filesystem::directory_iterator(pids)) {
    EXPECT_TRUE(tw::testing::ends_within(std::stoi(entry.path().filename().string()))) << entry.path();
  }
  EXPECT_EQ(events.count("results"), 0u);
}

TEST_F(SearchModuleTest, StopEndsTheSearchWithoutPublishing) {
  PidPipe started(t.path("pid"));
  services.tool = script("slow", "echo $$ > '" + started.path() + "'; exec sleep 30");
  start();
  ASSERT_TRUE(call("search", {{"query", "q"}}).ok());
  auto pid = started.pid();
  ASSERT_TRUE(pid) << "the search's tool did not start";
  module->stop();
  EXPECT_TRUE(tw::testing::ends_within(*pid));
  EXPECT_EQ(events.count("results"), 0u);
  for (const char* method : {"search", "places", "open", "stop_reading", "choose_folder", "enable_fast"}) {
    auto r = call(method, {{"query", "q"}, {"path", "/x"}});
    ASSERT_FALSE(r.ok()) << method;
    EXPECT_EQ(r.error(), Message("error.module.not_running").with("id", "search.files")) << method;
  }
  EXPECT_EQ(call("fast_status")->dump(), R"({"available":false,"enabled":false})");
}

TEST_F(SearchModuleTest, PlacesAndTheChosenFolder) {
  start();
  auto places = call("places");
  ASSERT_TRUE(places.ok());
  EXPECT_EQ(places->dump(), R"({"app_data":false,"disks":[{"id":"startup_disk","label":null,"root":"/"},)"
                            R"({"id":"volume_usb","label":"USB","root":")" + t.path("usb") + R"("}],"folder":null})");
  next_pick = t.path("usb");
  ASSERT_EQ(call("choose_folder")->dump(), "{}");
  auto chosen = events.wait("folder_chosen");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->dump(), R"({"folder":{"name":"usb","root":")" + t.path("usb") + R"("}})");
  EXPECT_EQ((*call("places"))["folder"]["name"], "usb");
  EXPECT_EQ(calls.back(), "grant " + t.path("usb"));

  // Cancelling tells the page, and keeps the folder.
  next_pick.reset();
  ASSERT_TRUE(call("choose_folder").ok());
  EXPECT_EQ(events.all().back().payload.dump(), R"({"folder":null})");
  EXPECT_EQ((*call("places"))["folder"]["name"], "usb");

  EXPECT_EQ(chosen_folder_payload(std::string("/")).dump(), R"({"name":"/","root":"/"})");
}

TEST_F(SearchModuleTest, ArgumentsMethodsAndThreads) {
  // Arguments are read before the running state is looked at.
  SearchModule idle(services);
  auto bad = idle.call("search", {{"query", 5}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), Message("error.module.bad_args")
                             .with("method", "search")
                             .with("detail", "invalid type: integer `5`, expected a string"));
  start();
  EXPECT_EQ(call("search", {{"query", "x"}, {"contents", nullptr}}).error().key(), "error.module.bad_args");
  EXPECT_EQ(call("open", Json::object()).error(),
            Message("error.module.bad_args").with("method", "open").with("detail", "missing field `path`"));
  EXPECT_EQ(call("path").error(), Message("error.module.unknown_method").with("id", "search.files").with("method", "path"));

  // Every search starts the fast-mode check before its own thread.
  threads.clear();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(call("search", {{"query", " "}}).ok());
  EXPECT_EQ(threads, (std::vector<std::string>{"fast-mode-check", "search", "fast-mode-check", "search",
                                                "fast-mode-check", "search"}));
  EXPECT_EQ(call("disable_fast")->dump(), "{}");
  // The searches above may still be reporting: look at the "fast" events only.
  std::vector<std::string> fast;
  for (const auto& e : events.all()) {
    if (e.name == "fast") fast.push_back(e.payload.dump());
  }
  EXPECT_EQ(fast, (std::vector<std::string>{R"({"enabled":false})"}));

  // A search whose thread cannot start fails, and the one before stays stopped.
  services.start_thread = [](std::string name, std::function<void()>) -> Result<std::thread, std::string> {
    if (name.rfind("fast-mode", 0) == 0) return spawn_named(std::move(name), [] {});
    return Err{std::string("Resource temporarily unavailable")};
  };
  start();
  StopFlag before = module->state()->stop;
  EXPECT_EQ(call("search", {{"query", "x"}}).error(),
            Message("error.search.failed").with("detail", "Resource temporarily unavailable"));
  EXPECT_TRUE(before->load());
}

TEST(SearchArgs, ReadsTheRecordsWithTheirTexts) {
  auto fault = [](auto record, const char* text) {
    auto e = read_args(*parse_json(text), record);
    return e ? *e : "";
  };
  struct Case {
    std::string fault;
    std::string want;
  } cases[] = {
      {fault(SearchArgs{}, R"({"query": "x"})"), ""},
      {fault(SearchArgs{}, R"({"query": "x", "contents": null})"), "invalid type: null, expected a boolean"},
      {fault(SearchArgs{}, R"({"query": "x", "scope": null})"), ""},
      {fault(SearchArgs{}, R"(["x"])"), ""},
      {fault(ShownPathArgs{}, R"({"path": 3})"), "invalid type: integer `3`, expected a string"},
      {fault(ShownPathArgs{}, "null"), "invalid type: null, expected struct PathArgs"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fault, c.want);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// On a fresh home the module's first start builds the tool's missing index
// in the background, once, at low priority. A search that comes meanwhile
// does not wait for that build: the tool reads the disks for it, as it does
// without an index. A search of every disk first says so ("indexing"), so
// the quick panel can tell the user why this one takes longer; a search of
// one folder reads no more than that folder, and says nothing.
TEST_F(SearchModuleTest, AMissingIndexIsBuiltOnceAtStartWhileSearchesGoOnWithoutIt) {
  const std::string hit = t.path("report.txt");
  write(hit, "");
  services.tool = script("find", "printf '%s\\0' '" + hit + "'");
  struct Build {
    std::mutex lock;
    std::condition_variable cv;
    int begun = 0;
    bool released = false;
  };
  auto build = std::make_shared<Build>();
  int looked = 0;
  services.index_missing = [&looked] {
    ++looked;
    return true;
  };
  services.build_index = [build] {
    std::unique_lock l(build->lock);
    ++build->begun;
    build->cv.notify_all();
    build->cv.wait(l, [&] { return build->released; });
  };
  start();
  {
    std::unique_lock l(build->lock);
    ASSERT_TRUE(build->cv.wait_for(l, tw::testing::kPatience, [&] { return build->begun == 1; }));
  }
  auto home = search_and_wait({{"query", "report"}, {"scope", "home"}});
  EXPECT_EQ(home["hits"].size(), 1u);
  EXPECT_EQ(events.count("indexing"), 0u);

  // The build is still held here.
  auto all = search_and_wait({{"query", "report"}});
  ASSERT_EQ(all["hits"].size(), 1u) << "the search waited for the index";
  const uint64_t id = all["id"];
  std::vector<std::string> told;
  for (const auto& e : events.all()) {
    if (e.payload.value("id", uint64_t{0}) == id) told.push_back(e.name + " " + e.payload.dump());
  }
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "indexing {\"id\":" + std::to_string(id) + "}");
  EXPECT_EQ(told[1].rfind("results ", 0), 0u);
  {
    std::lock_guard l(build->lock);
    build->released = true;
    build->cv.notify_all();
  }
  auto first_index = module->state()->first_index;
  ASSERT_EQ(first_index->wait_past(FirstIndex::Phase::building, tw::testing::kPatience), FirstIndex::Phase::done);

  // Stopped and started again (the quick panel does so), the module builds
  // nothing more, and its searches say nothing of an index.
  module->stop();
  ModuleContext context;
  context.id = "search.files";
  context.events = events.sink();
  context.main_runner = run_inline();
  ASSERT_TRUE(module->start(context).ok());
  auto again = search_and_wait({{"query", "report"}});
  EXPECT_EQ(again["hits"].size(), 1u);
  EXPECT_EQ(events.count("indexing"), 1u);
  EXPECT_EQ(looked, 1);
  EXPECT_EQ(build->begun, 1);
}

// With an index in place nothing is built and nothing waits.
TEST_F(SearchModuleTest, AnIndexInPlaceIsNotBuiltAgain) {
  services.tool = script("find", "true");
  bool built = false;
  services.index_missing = [] { return false; };
  services.build_index = [&built] { built = true; };
  start();
  auto results = search_and_wait({{"query", "report"}});
  EXPECT_EQ(results["hits"].size(), 0u);
  EXPECT_EQ(events.count("indexing"), 0u);
  EXPECT_FALSE(built);
}

// The Search tab asks for its places as it opens: the tool's index is then
// refreshed when it is old.
TEST_F(SearchModuleTest, OpeningTheSearchTabRefreshesTheIndex) {
  int refreshed = 0;
  services.refresh_index = [&refreshed] { ++refreshed; };
  start();
  ASSERT_TRUE(call("places").ok());
  EXPECT_EQ(refreshed, 1);
}

// Sets an environment variable for the length of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* was = ::getenv(name)) was_ = was;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (was_) {
      ::setenv(name_, was_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// A content search in the home folder reads the folders made since the
// index was built, the hidden ones made directly in the home folder too.
TEST_F(SearchModuleTest, ContentSearchReadsNewFoldersHiddenOrNot) {
  // A home folder where the index reaches.
  TempTree mine(tw::testing::indexed_temp_folder());
  home = mine.root();
  write(mine.path("docs/old.txt"), "heron");
  TempTree cache;
  ScopedEnv cache_home("XDG_CACHE_HOME", cache.root());
  ScopedEnv user_home("HOME", mine.root());
  {
    // The tool's index of every disk, holding this tree as it is now.
    auto mounts = parse_mountinfo(*read_file("/proc/self/mountinfo"));
    auto all = find::plan_search(mounts, std::nullopt, std::nullopt);
    if (!tw::testing::index_reaches(mine.root())) GTEST_SKIP() << "the temporary folder is not indexed";
    find::SearchPlan tree{{mine.root()}, {}};
    std::string bytes = find::encode_name_index(find::collect_index_folders(tree), all.roots,
                                                static_cast<int64_t>(std::time(nullptr)));
    const std::string index = cache.path("tidewell/names.idx");
    std::filesystem::create_directories(cache.path("tidewell"));
    ASSERT_TRUE(write_file_atomic(index, bytes, "tmp").ok());
    ::chmod(index.c_str(), 0600);
  }
  write(mine.path("newvisible/y.txt"), "heron");
  write(mine.path(".newhidden/x.txt"), "heron");
  start();
  auto results = search_and_wait({{"query", "heron"}, {"contents", true}, {"scope", "home"}});
  auto names = added_names(reading_events(events, results["id"]));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"old.txt", "y.txt", "x.txt"}));
}

// A file dated past 2262, where nanoseconds since 1970 outgrow 64 bits, is
// read whether the reading walks the home folder or takes the tool's index,
// and so is the index whose build time lies as far off as its 64 bits
// reach, either way.
TEST_F(SearchModuleTest, ReadingTakesTimesFarFromNow) {
  // A home folder where the index reaches.
  TempTree mine(tw::testing::indexed_temp_folder());
  home = mine.root();
  write(mine.path("far/notes.txt"), "heron");
  const timespec far[2] = {{10'413'792'000, 0}, {10'413'792'000, 0}};  // 2300
  ASSERT_EQ(::utimensat(AT_FDCWD, mine.path("far/notes.txt").c_str(), far, 0), 0);
  services.tool = script("find", "true");  // no hits by name: all is read
  TempTree cache;
  ScopedEnv cache_home("XDG_CACHE_HOME", cache.root());
  ScopedEnv user_home("HOME", mine.root());
  auto mounts = parse_mountinfo(*read_file("/proc/self/mountinfo"));
  auto all = find::plan_search(mounts, std::nullopt, std::nullopt);
  const std::string index = cache.path("tidewell/names.idx");
  std::filesystem::create_directories(cache.path("tidewell"));
  for (std::optional<int64_t> built_at :
       {std::optional<int64_t>(), std::optional<int64_t>(INT64_MAX), std::optional<int64_t>(INT64_MIN)}) {
    SCOPED_TRACE(built_at ? std::to_string(*built_at) : "walked");
    if (built_at) {
      if (!tw::testing::index_reaches(mine.root())) GTEST_SKIP() << "the temporary folder is not indexed";
      std::string bytes =
          find::encode_name_index(find::collect_index_folders(find::SearchPlan{{mine.root()}, {}}), all.roots, *built_at);
      ASSERT_TRUE(write_file_atomic(index, bytes, "tmp").ok());
      ::chmod(index.c_str(), 0600);
    }
    start();
    auto results = search_and_wait({{"query", "heron"}, {"contents", true}, {"scope", "home"}});
    EXPECT_EQ(added_names(reading_events(events, results["id"])), std::vector<std::string>{"notes.txt"});
    module->stop();
  }
}

}  // namespace
}  // namespace tw
