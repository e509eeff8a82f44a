/*
 * Drives the command dispatcher without a real event loop: a fake main thread queues the jobs
 * posted to it, and the test's own thread runs them. Each dispatcher test registers its commands
 * first, then dispatches JSON messages and compares whole reply texts or the order in which
 * effects landed. Where overlap matters, a command waits on a shared future until the test
 * releases it, so the outcome does not hang on timing. The last two tests use no dispatcher and
 * check how named arguments are read into variables or refused with an exact text.
 */
#include "app/ipc/dispatcher.h"

#include <gtest/gtest.h>

#include <future>

namespace tw {
namespace {

// The "main thread" of these tests: jobs posted to it run when drained.
struct FakeMain {
  // Guards `jobs`, which may be filled from a worker while the test's thread drains it.
  std::mutex m;
  std::deque<Job> jobs;
  // The returned function holds a bare `this`, so the FakeMain must outlive its user; the tests
  // declare it before the dispatcher, which is then destroyed first.
  std::function<void(Job)> poster() {
    return [this](Job j) {
      std::lock_guard l(m);
      jobs.push_back(std::move(j));
    };
  }
  // Runs posted jobs until `done` holds or a second has passed.
  void drain_until(const std::function<bool()>& done) {
    // Running out of rounds is not reported, so callers check the outcome themselves. If `done`
    // holds at the start, queued jobs stay unrun.
    for (int i = 0; i < 1000 && !done(); ++i) {
      std::deque<Job> now;
      {
        // The queue is swapped out and run after the lock is released: a job that posts another
        // would otherwise lock `m` twice on one thread. The new job runs in the next round.
        std::lock_guard l(m);
        now.swap(jobs);
      }
      for (Job& j : now) j();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// Sends one message and drains the main thread until its reply is in. A lost reply comes back as
// `<no reply>`, which fails the caller's comparison instead of hanging the test.
std::string call(Dispatcher& d, FakeMain& main, std::string_view message, std::string label = "main") {
  std::optional<std::string> got;
  d.dispatch({label}, message, [&](std::string r) { got = std::move(r); });
  main.drain_until([&] { return got.has_value(); });
  return got.value_or("<no reply>");
}

// `ok` and `err` carry what a handler returned; `fault` answers a call for which no handler was
// found or whose message could not be read.
TEST(Dispatcher, RepliesForValuesErrorsAndFaults) {
  FakeMain main;
  Dispatcher d(main.poster(), 2);
  d.add("echo", RunOn::main_thread, [](const CallContext& c, const Json& a) {
    return Reply::value(Json{{"label", c.window_label}, {"args", a}});
  });
  d.add("fails", RunOn::main_thread, [](const CallContext&, const Json&) {
    return Reply::error(Message("error.module.not_found").with("id", "x"));
  });
  d.add("nothing", RunOn::main_thread, [](const CallContext&, const Json&) { return Reply::from(Status()); });
  // The arguments go in as b, a and are expected back as a, b: reply objects list their keys in
  // sorted order.
  EXPECT_EQ(call(d, main, R"({"cmd":"echo","args":{"b":1,"a":[true]}})", "quick"),
            R"({"ok":{"args":{"a":[true],"b":1},"label":"quick"}})");
  // Left-out arguments reach the handler as an empty object, not as null.
  EXPECT_EQ(call(d, main, R"({"cmd":"echo"})"), R"({"ok":{"args":{},"label":"main"}})");
  EXPECT_EQ(call(d, main, R"({"cmd":"fails","args":{}})"),
            R"({"err":{"key":"error.module.not_found","params":{"id":"x"}}})");
  EXPECT_EQ(call(d, main, R"({"cmd":"nothing","args":{}})"), R"({"ok":null})");
  EXPECT_EQ(call(d, main, R"({"cmd":"nope","args":{}})"), R"({"fault":"unknown command nope"})");
  // Command names are matched by exact case.
  EXPECT_EQ(call(d, main, R"({"cmd":"Echo","args":{}})"), R"({"fault":"unknown command Echo"})");
  // In turn: no text, an array, a name that is not a string, no name, and a good object with text
  // trailing it.
  for (const char* bad : {"", "[]", R"({"cmd":1})", R"({"args":{}})", R"({"cmd":"echo"} x)"}) {
    EXPECT_EQ(call(d, main, bad), R"({"fault":"malformed call"})") << bad;
  }
}

TEST(Dispatcher, WorkerCommandsRunOffTheCallingThreadAndReplyThroughMain) {
  FakeMain main;
  Dispatcher d(main.poster(), 2);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::thread::id ran_on;
  d.add("slow", RunOn::worker, [&](const CallContext&, const Json&) {
    // Read by the test only after the reply has arrived, and so after the handler has returned.
    ran_on = std::this_thread::get_id();
    gate.wait();
    return Reply::value(Json("slow"));
  });
  d.add("fast", RunOn::main_thread, [](const CallContext&, const Json&) { return Reply::value(Json("fast")); });

  std::optional<std::string> slow_reply;
  d.dispatch({"main"}, R"({"cmd":"slow"})", [&](std::string r) { slow_reply = r; });
  // The slow call holds a worker; the main thread still answers at once.
  EXPECT_EQ(call(d, main, R"({"cmd":"fast"})"), R"({"ok":"fast"})");
  // Certain at this point, since the gate is still closed and the handler cannot have returned.
  EXPECT_FALSE(slow_reply.has_value());
  release.set_value();
  main.drain_until([&] { return slow_reply.has_value(); });
  EXPECT_EQ(slow_reply, R"({"ok":"slow"})");
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(Dispatcher, AfterStopWorkerCallsAreRefused) {
  FakeMain main;
  Dispatcher d(main.poster(), 1);
  d.add("w", RunOn::worker, [](const CallContext&, const Json&) { return Reply::value(Json(1)); });
  d.stop();
  // The refusal has to arrive as a reply; a silently dropped call would show up as `<no reply>`.
  EXPECT_EQ(call(d, main, R"({"cmd":"w"})"), R"({"fault":"the application is closing"})");
}

TEST(Dispatcher, InOrderCommandsTakeEffectInArrivalOrderWhileOthersRunBeside) {
  FakeMain main;
  // Four workers give later calls the chance to overtake call 0 while it waits, which is what
  // `in_order` must prevent.
  Dispatcher d(main.poster(), 4);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::mutex m;
  std::vector<int> applied;
  d.add("set", RunOn::in_order, [&](const CallContext&, const Json& a) {
    int n = a["n"].get<int>();
    if (n == 0) gate.wait();  // the first holds while the rest pile up
    std::lock_guard l(m);
    applied.push_back(n);
    return Reply::value(Json(n));
  });
  d.add("read", RunOn::worker, [](const CallContext&, const Json&) { return Reply::value(Json("read")); });

  constexpr int kCalls = 40;
  // A plain int is enough as long as reply callbacks run in jobs that this thread drains.
  int replies = 0;
  for (int n = 0; n < kCalls; ++n) {
    // For n = 7 the message is {"cmd":"set","args":{"n":7}}.
    d.dispatch({"main"}, R"({"cmd":"set","args":{"n":)" + std::to_string(n) + "}}", [&](std::string) { ++replies; });
  }
  // A read is not held up behind the waiting state changes.
  EXPECT_EQ(call(d, main, R"({"cmd":"read"})"), R"({"ok":"read"})");
  release.set_value();
  main.drain_until([&] { return replies == kCalls; });
  // The drain may have given up quietly; stopping here keeps the test from reading `applied` while
  // handlers could still be adding to it.
  ASSERT_EQ(replies, kCalls);
  std::vector<int> want(kCalls);
  for (int n = 0; n < kCalls; ++n) want[n] = n;
  // Comparing with 0 to 39 catches a lost or repeated call as well as a swapped pair.
  EXPECT_EQ(applied, want);
}

TEST(Dispatcher, StopFinishesQueuedInOrderCalls) {
  FakeMain main;
  Dispatcher d(main.poster(), 3);
  std::mutex m;
  std::vector<int> applied;
  d.add("set", RunOn::in_order, [&](const CallContext&, const Json& a) {
    std::lock_guard l(m);
    applied.push_back(a["n"].get<int>());
    return Reply::value(Json(nullptr));
  });
  for (int n = 0; n < 20; ++n) {
    // The main queue is never drained in this test, so the check rests on the handlers having run,
    // not on their replies.
    d.dispatch({"main"}, R"({"cmd":"set","args":{"n":)" + std::to_string(n) + "}}", [](std::string) {});
  }
  d.stop();
  std::vector<int> want(20);
  for (int n = 0; n < 20; ++n) want[n] = n;
  // Read without the lock, which relies on stop() returning only after the last queued handler has
  // finished.
  EXPECT_EQ(applied, want);
}

TEST(CommandArgs, TableOrderAndTexts) {
  std::string id;
  bool enabled = false;
  // Gives no value on success, with `id` and `enabled` filled in, or else the error text.
  auto read = [&](const char* text) {
    return read_command_args("set_module_enabled", parse_json(text).value(),
                             {field("id", id), field("enabled", enabled)});
  };
  EXPECT_EQ(read(R"({"id":"disk.usage","enabled":true})"), std::nullopt);
  EXPECT_EQ(id, "disk.usage");
  EXPECT_TRUE(enabled);
  // Both wrong: the first in table order is named, whatever the key order.
  EXPECT_EQ(read(R"({"enabled":"yes","id":5})"),
            "invalid arguments for set_module_enabled: `id`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(read(R"({"id":"x"})"), "invalid arguments for set_module_enabled: missing field `enabled`");
  // Arguments that are not an object are refused as a whole, with no field named.
  EXPECT_EQ(read("[]"),
            "invalid arguments for set_module_enabled: invalid type: sequence, expected a map of named arguments");
}

TEST(CommandArgs, OptionalAnyAndVariants) {
  std::optional<std::string> language;
  // Starts as a number so that an untouched variable can be told from one the reader set to null.
  Json args = 1;
  std::string mode;
  EXPECT_EQ(read_command_args("c", Json::object(), {optional("language", language), any_json("args", args)}),
            std::nullopt);
  EXPECT_EQ(language, std::nullopt);
  EXPECT_TRUE(args.is_number());  // absent leaves the default, which the caller sets to null
  // Null is accepted for an optional field, and `any_json` takes a nested object unchanged.
  EXPECT_EQ(read_command_args("c", parse_json(R"({"language":null,"args":{"a":1}})").value(),
                              {optional("language", language), any_json("args", args)}),
            std::nullopt);
  EXPECT_EQ(args, Json({{"a", 1}}));
  EXPECT_EQ(read_command_args("set_mode", parse_json(R"({"mode":"pro"})").value(),
                              {one_of("mode", mode, {"companion", "pro"})}),
            std::nullopt);
  EXPECT_EQ(mode, "pro");
  // Variants are matched by exact case, and the text lists the choices in the order given.
  EXPECT_EQ(read_command_args("set_mode", parse_json(R"({"mode":"Pro"})").value(),
                              {one_of("mode", mode, {"companion", "pro"})}),
            "invalid arguments for set_mode: `mode`: unknown variant `Pro`, expected one of `companion`, `pro`");
  // Unlike an optional field, a variant field treats null as a value of the wrong type.
  EXPECT_EQ(read_command_args("set_mode", parse_json(R"({"mode":null})").value(),
                              {one_of("mode", mode, {"companion", "pro"})}),
            "invalid arguments for set_mode: `mode`: invalid type: null, expected a string");
}

}  // namespace
}  // namespace tw
