/*
 * Tests method dispatch through a small fake module, then error propagation with TW_TRY, the
 * Worker thread with its stop signal, and thread names as the kernel sees them. The Worker tests
 * wait on conditions rather than sleeping, so they do not depend on timing.
 */
#include "core/method_table.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/thread.h"

namespace tw {
namespace {

struct PidArgs {
  uint32_t pid = 0;
};
ReadError read_args(const Json& args, PidArgs& out) { return read_record(args, "PidArgs", {field("pid", out.pid)}); }

class Probe {
 public:
  const ModuleManifest& manifest() const { return manifest_; }
  bool running() const { return running_; }

  Result<Json> status() { return Json("idle"); }
  Result<Json> end(const PidArgs& a) { return Json(a.pid); }
  Result<Json> named(std::string_view method) { return Json(std::string(method)); }
  Result<Json> late(std::string_view method, const PidArgs& a) { return Json(std::string(method)); }

  static const MethodTable<Probe> kMethods;
  bool running_ = false;
  // Filled in directly rather than parsed; the table needs just the id, for its error answers.
  ModuleManifest manifest_ = [] {
    ModuleManifest m;
    m.id = "probe.test";
    return m;
  }();
};

const MethodTable<Probe> Probe::kMethods{
    {"status", &Probe::status, Needs::nothing},
    {"end", &Probe::end},
    {"a", &Probe::named},
    {"late", &Probe::late, Needs::running_after_args},
    {"late_plain", &Probe::named, Needs::running_after_args},
};

// "late_plain" asks for running_after_args but its handler takes no record, so the table treats it
// as a plain running check. "a" accepts null arguments because they are not read.
TEST(MethodTable, DispatchesChecksRunningAndReadsArguments) {
  Probe p;
  struct Case {
    const char* method;
    Json args;
    bool running;
    std::string want;  // reply or error key
  } cases[] = {
      {"status", Json::object(), false, "\"idle\""},
      {"end", Json{{"pid", 7}}, false, "error.module.not_running"},
      {"end", Json{{"pid", 7}}, true, "7"},
      {"end", Json{{"pid", -1}}, true, "error.module.bad_args"},
      {"end", Json::object(), true, "error.module.bad_args"},
      {"a", Json(nullptr), true, "\"a\""},
      {"nope", Json::object(), true, "error.module.unknown_method"},
      {"nope", Json::object(), false, "error.module.unknown_method"},
      // Bad arguments are told before the running check, good ones after it.
      {"late", Json::object(), false, "error.module.bad_args"},
      {"late", Json{{"pid", 7}}, false, "error.module.not_running"},
      {"late", Json{{"pid", 7}}, true, "\"late\""},
      {"late_plain", Json::object(), false, "error.module.not_running"},
  };
  for (const auto& c : cases) {
    p.running_ = c.running;
    auto r = Probe::kMethods.call(p, c.method, c.args);
    // Replies are compared as JSON text, so a string reply keeps its quotes while an error key has
    // none.
    std::string got = r.ok() ? r->dump() : r.error().key();
    EXPECT_EQ(got, c.want) << c.method;
  }
  p.running_ = true;
  auto bad = Probe::kMethods.call(p, "end", Json::object());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().params().at("detail"), "missing field `pid`");
  EXPECT_EQ(bad.error().params().at("method"), "end");
}

Result<int> half(int n) {
  if (n % 2) return Message("error.test.odd");
  return n / 2;
}
// quarter(8) goes 8, 4, 2. quarter(6) gets 3 from the first half, and the second fails on it.
Result<int> quarter(int n) {
  int h = TW_TRY(half(n));
  return TW_TRY(half(h));
}

TEST(ResultTry, PropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().key(), "error.test.odd");
  EXPECT_EQ(half(3).value_or(-1), -1);
  EXPECT_EQ(half(8).and_then([](int h) { return half(h); }).value_or(-1), 2);
}

TEST(Worker, PeriodicTicksUntilStoppedAndStopWakesTheSleep) {
  Worker w;
  std::mutex m;
  std::condition_variable cv;
  int ticks = 0;
  ASSERT_TRUE(start_periodic(w, "tick-test", std::chrono::hours(1), [&] {
                std::lock_guard l(m);
                ++ticks;
                cv.notify_all();
              }).ok());
  {
    // The first tick has to come before the first sleep, or this would wait an hour.
    std::unique_lock l(m);
    cv.wait(l, [&] { return ticks == 1; });
  }
  // The hour-long sleep ends at once on stop.
  w.stop();
  EXPECT_FALSE(w.running());
  EXPECT_EQ(ticks, 1);
  // A stopped worker starts again with a fresh signal.
  ASSERT_TRUE(w.start("again", [&](const StopSignal& s) {
                 // The condition never holds, so stop is what ends this wait.
                 s.wait_until([] { return false; });
               }).ok());
  w.stop();
}

TEST(Worker, SharesStateThroughTheSignal) {
  Worker w;
  int seen = 0;
  bool due = false;
  ASSERT_TRUE(w.start("queue-test", [&](const StopSignal& s) {
                 // A true result means work is due; the loop ends when stop makes the wait return
                 // false.
                 while (s.wait_until([&] { return due; })) {
                   // Clearing due makes the next wait block again; otherwise one request would be
                   // counted repeatedly.
                   s.update([&] {
                     due = false;
                     ++seen;
                   });
                 }
               }).ok());
  w.signal().update([&] { due = true; });
  // Waiting for the count before stopping keeps stop from overtaking the request. Both flags are
  // touched through the signal while the worker runs.
  w.signal().wait_until([&] { return seen == 1; });
  w.stop();
  EXPECT_EQ(seen, 1);
}

// On Linux the main thread's id equals the process id, so getpid() gives the program's name. An
// unreadable entry gives an empty name.
std::string kernel_name(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(ThreadNames, TheProcessKeepsItsNameAndStartedThreadsGetTheirs) {
  std::string program = kernel_name(getpid());
  set_thread_name("main");
  EXPECT_EQ(current_thread_name(), "main");
  EXPECT_EQ(kernel_name(getpid()), program);
  pid_t worker_tid = 0;
  std::string seen;
  auto t = spawn_named("disk-scan-worker-long", [&] {
    worker_tid = gettid();
    // Read inside the thread, because its /proc entry goes away when it ends.
    seen = kernel_name(worker_tid);
  });
  ASSERT_TRUE(t.ok());
  // Joining first makes it sound to read seen, which the thread wrote without a lock.
  t.value().join();
  EXPECT_EQ(seen, "disk-scan-worke");  // the kernel keeps 15 bytes
}

}  // namespace
}  // namespace tw
