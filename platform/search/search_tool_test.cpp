#include "platform/search/search_tool.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/testing/patience.h"
#include "core/testing/process_end.h"
#include "platform/disk/testing/temp_tree.h"
#include "platform/search/tool/testing/empty_cache.h"
#include "platform/search/search_query.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using tw::testing::TempTree;

const std::string kTool = TIDEWELL_FIND_BUILT;

void write(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A stand-in for the tool: a shell script with the given body.
std::string script(const TempTree& t, const std::string& name, const std::string& body) {
  std::string path = t.path(name);
  write(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string records(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += "/p/" + std::to_string(i) + '\0';
  return out;
}

TEST(ToolPathReader, SplitsAtNulAndStopsAtTheLimit) {
  std::atomic<bool> stop{false};
  {
    ToolPathReader r(stop);
    EXPECT_TRUE(r.feed(std::string("/a\0\0/b", 6)));
    EXPECT_TRUE(r.feed(std::string("c\0/last", 7)));
    r.finish();
    EXPECT_EQ(r.paths(), (std::vector<std::string>{"/a", "/bc", "/last"}));
  }
  {
    ToolPathReader r(stop);
    EXPECT_TRUE(r.feed(records(0, 300)));
    r.finish();
    EXPECT_EQ(r.paths().size(), 300u);
  }
  {
    ToolPathReader r(stop);
    EXPECT_FALSE(r.feed(records(0, 302)));
    EXPECT_EQ(r.paths().size(), kMaxToolPaths);
    EXPECT_EQ(r.paths().back(), "/p/300");
  }
  {
    std::atomic<bool> set{true};
    ToolPathReader r(set);
    EXPECT_FALSE(r.feed(records(0, 3)));
    EXPECT_TRUE(r.stopped());
    EXPECT_TRUE(r.paths().empty());
  }
}

TEST(SearchTool, TheHelperIsFoundBesideTheRunningProgram) {
  TempTree t;
  auto tool = [&](const std::string& rel, mode_t mode = 0755) {
    t.file(rel, 1);
    ::chmod(t.path(rel).c_str(), mode);
    return t.path(rel);
  };
  const std::string fallback = "/built/tidewell-find";
  // Installed: PREFIX/bin/tidewell and PREFIX/libexec/tidewell/tidewell-find.
  std::string installed = tool("usr/libexec/tidewell/tidewell-find");
  EXPECT_EQ(find_helper_program(t.path("usr/bin/tidewell"), "libexec", "tidewell-find", fallback), installed);
  // Run from the build folder: build/tidewell and build/libexec/tidewell/...
  std::string built = tool("build/libexec/tidewell/tidewell-find");
  EXPECT_EQ(find_helper_program(t.path("build/tidewell"), "libexec", "tidewell-find", fallback), built);
  // An absolute libexec folder is taken as it is.
  EXPECT_EQ(find_helper_program("/anywhere/bin/tidewell", t.path("usr/libexec"), "tidewell-find", fallback),
            installed);
  // Nothing there, or nothing that can run: the last resort.
  tool("opt/libexec/tidewell/tidewell-find", 0644);
  t.dir("dir/libexec/tidewell/tidewell-find");
  for (const char* exe : {"nowhere/bin/tidewell", "opt/bin/tidewell", "dir/bin/tidewell"}) {
    EXPECT_EQ(find_helper_program(t.path(exe), "libexec", "tidewell-find", fallback), fallback) << exe;
  }
  // The last resort where anyone could have changed it: none at all.
  std::string open = tool("open/tidewell-find");
  ::chmod(t.path("open").c_str(), 0777);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(find_helper_program(t.path("nowhere/bin/tidewell"), "libexec", "tidewell-find", open), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[program files] refused " + open + ": " + t.path("open") + " can be written by anyone\n");
}

TEST(SearchTool, ProgramIsAbsolute) {
  EXPECT_EQ(search_tool_program().front(), '/');
  EXPECT_NE(search_tool_program().find("tidewell-find"), std::string::npos);
}

TEST(SearchTool, ToolThatCannotStartOrFails) {
  TempTree t;
  std::atomic<bool> stop{false};
  auto missing = read_tool_paths(t.path("no-such-tool"), std::nullopt, "q", stop);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().key(), "error.search.failed");
  EXPECT_NE(missing.error().param("detail"), nullptr);

  auto failing = read_tool_paths(script(t, "fail", "echo bad >&2; exit 3"), std::nullopt, "q", stop);
  ASSERT_TRUE(failing.ok());
  EXPECT_TRUE(failing->paths.empty());
  EXPECT_FALSE(failing->stopped);
}

// A query that holds a NUL would reach the tool cut short at it.
TEST(SearchTool, QueryWithANulFailsInsteadOfBeingCutShort) {
  std::atomic<bool> stop{false};
  auto r = read_tool_paths(kTool, std::nullopt, *spotlight_query(std::string("a\0b", 3), false), stop);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().key(), "error.search.failed");
}

TEST(SearchTool, ArgumentsReachTheToolAsGiven) {
  TempTree t;
  std::string argfile = t.path("args");
  auto tool = script(t, "echo-args", "for a in \"$@\"; do printf '%s|' \"$a\" >> '" + argfile + "'; done");
  std::atomic<bool> stop{false};
  ASSERT_TRUE(read_tool_paths(tool, std::string("/home/ann"), "q x", stop).ok());
  EXPECT_EQ(read_text(argfile), "-onlyin|/home/ann|-0|q x|");
  std::filesystem::remove(argfile);
  ASSERT_TRUE(read_tool_paths(tool, std::nullopt, "q", stop).ok());
  EXPECT_EQ(read_text(argfile), "-0|q|");
}

// 301 paths are enough: the reading ends and the tool with everything it
// started is killed, without waiting for it to finish.
TEST(SearchTool, EnoughPathsEndTheToolAndItsGroup) {
  TempTree t;
  std::string pidfile = t.path("pid");
  auto tool = script(t, "chatty",
                     "sleep 300 & echo $! > '" + pidfile + "'\n"
                     "i=0; while [ $i -lt 400 ]; do printf '/p/%d\\0' $i; i=$((i+1)); done\n"
                     "wait");
  std::atomic<bool> stop{false};
  auto start = std::chrono::steady_clock::now();
  auto r = read_tool_paths(tool, std::nullopt, "q", stop);
  ASSERT_TRUE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, tw::testing::kPatience);  // not the tool's 300 s
  EXPECT_EQ(r->paths.size(), kMaxToolPaths);
  EXPECT_FALSE(r->stopped);
  EXPECT_TRUE(tw::testing::ends_within(std::stoi(read_text(pidfile))));
}

// The stop is seen while the tool prints nothing at all, and the tool's
// whole process group goes with it.
TEST(SearchTool, StopWhileTheToolIsSilent) {
  TempTree t;
  std::string pidfile = t.path("pid");
  std::string ready = t.path("ready");
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  // The tool says it is ready through a FIFO once its child's pid is on
  // disk; only then does the stop come, so it always finds the child running.
  auto tool = script(t, "silent", "sleep 30 & echo $! > '" + pidfile + "'\necho ready > '" + ready + "'\nwait");
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    int fd = ::open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    pollfd p{fd, POLLIN, 0};
    // A minute at most, should the tool never start.
    while (fd >= 0 && ::poll(&p, 1, 60000) < 0 && errno == EINTR) {
    }
    if (fd >= 0) ::close(fd);
    stop = true;
  });
  auto r = read_tool_paths(tool, std::nullopt, "q", stop);
  stopper.join();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->stopped);
  std::string pid = read_text(pidfile);
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(tw::testing::ends_within(std::stoi(pid)));
}

// What the user types, written by the job and answered by the real tool.
TEST(SearchTool, TheRealToolAnswersTheJobsQueries) {
  TempTree t;
  write(t.path("Tax Report 2024.pdf"), "");
  write(t.path("notes/report-draft.txt"), "");
  write(t.path("notes/minutes.txt"), "The annual RÉPORT was approved.\n");
  write(t.path("notes/it's here?.txt"), "");
  write(t.path("Café/menu.md"), "espresso");
  struct Case {
    std::string typed;
    bool contents;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"report", false, {"Tax Report 2024.pdf", "notes/report-draft.txt"}},
      {"report 2024", false, {"Tax Report 2024.pdf"}},
      {"  REPORT\t draft ", false, {"notes/report-draft.txt"}},
      {"report", true, {"Tax Report 2024.pdf", "notes/report-draft.txt", "notes/minutes.txt"}},
      {"annual rep", true, {"notes/minutes.txt"}},
      {"it's here?", false, {"notes/it's here?.txt"}},
      {"cafe", false, {"Café"}},
      {"espresso", false, {}},
      {"espr", true, {"Café/menu.md"}},
  };
  for (const auto& c : cases) {
    std::atomic<bool> stop{false};
    auto r = read_tool_paths(kTool, t.root(), *spotlight_query(c.typed, c.contents), stop);
    ASSERT_TRUE(r.ok()) << c.typed;
    std::set<std::string> rel;
    for (const auto& p : r->paths) rel.insert(p.substr(t.root().size() + 1));
    EXPECT_EQ(rel, c.expected) << c.typed << (c.contents ? " (contents)" : "");
  }
}

}  // namespace
}  // namespace tw
