/*
 * Tests the ports module in two ways. Most tests use a fake network with rows and records set by
 * hand, and check the replies, the pids asked for and the signals sent. The last two fork a real
 * child and go through the Linux records, to show that the pinned process gets the signal and that
 * another user's does not. In both, the module must be started first, and "end" must be given the
 * start time found in the record.
 */
#include "modules/network_ports/network_ports_module.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/net/net_fake.h"

namespace tw {
namespace {

// Given to the module as its own pid, so the fake process 50 has to be refused as protected
// although it is the user's.
constexpr uint32_t kOwnPid = 50;

SocketRow listener(Protocol p, std::string address, uint16_t port, std::optional<uint32_t> pid,
                   std::optional<std::string> state = "LISTEN") {
  SocketRow row;
  row.protocol = p;
  row.local = {std::move(address), port};
  // Only TCP rows carry a state, so for UDP the argument is ignored.
  row.state = p == Protocol::tcp ? state : std::nullopt;
  row.pid = pid;
  if (pid) row.process = "proc" + std::to_string(*pid);
  return row;
}

ProcessInfo process(uint32_t pid, std::string name, bool mine, uint64_t started = 1000) {
  // The last value, "system", is the opposite of "mine": a record here is either the user's or the
  // system's, not both.
  return {std::move(name), "/usr/bin/x", started, pid, mine, !mine};
}

struct Fixture {
  std::shared_ptr<FakeNet> net = std::make_shared<FakeNet>();
  // Declared after net, because members are initialised in order and this one takes a copy of that
  // pointer.
  PortsModule module{net, kOwnPid};
  // EXPECT rather than ASSERT, since the fatal form returns from the function and cannot be used
  // in a constructor.
  Fixture() { EXPECT_TRUE(module.start(ModuleContext{}).ok()); }
};

TEST(PortsModuleTest, ListsListenersSortedAndOnce) {
  Fixture f;
  SocketRow connected_udp = listener(Protocol::udp, "10.0.0.2", 9999, 7);
  // A peer makes this UDP socket a client, so the listing must leave it out.
  connected_udp.remote = Endpoint{"10.0.0.3", 53};
  f.net->rows = {
      listener(Protocol::udp, "*", 5353, 7),
      listener(Protocol::tcp, "127.0.0.1", 8080, 7),
      listener(Protocol::tcp, "::1", 8080, 7),
      listener(Protocol::tcp, "127.0.0.1", 8080, 7),  // tcp4 and tcp6 with one text: once
      listener(Protocol::tcp, "*", 22, 9),
      listener(Protocol::tcp, "*", 22, 8),            // two processes on one port keep their order
      listener(Protocol::tcp, "*", 443, std::nullopt),
      listener(Protocol::tcp, "10.0.0.2", 40000, 7, "SYN_SENT"),
      connected_udp,
  };
  // Pid 9 has no record, which tests the null "info" and the false "mine" below.
  f.net->processes = {{7, process(7, "server", true)}, {8, process(8, "sshd", false)}};
  auto reply = f.module.call("list", nullptr);
  ASSERT_TRUE(reply.ok());
  const Json& rows = *reply;
  // Nine rows become six: the repeated 8080 row, the one in SYN_SENT and the connected UDP socket
  // fall away.
  ASSERT_EQ(rows.size(), 6u);
  std::vector<std::pair<uint16_t, std::string>> order;
  for (const auto& r : rows) order.emplace_back(r["port"], r["address"]);
  EXPECT_EQ(order, (std::vector<std::pair<uint16_t, std::string>>{
                       {22, "*"}, {22, "*"}, {443, "*"}, {5353, "*"}, {8080, "127.0.0.1"}, {8080, "::1"}}));
  // Pid 9 was given before pid 8, and the stable sort keeps it so on port 22.
  EXPECT_EQ(rows[0]["pid"], 9);
  EXPECT_EQ(rows[0]["info"], nullptr);  // a process without a record
  EXPECT_EQ(rows[0]["mine"], false);
  EXPECT_EQ(rows[1]["info"]["name"], "sshd");
  EXPECT_EQ(rows[1]["info"]["system"], true);
  EXPECT_EQ(rows[2]["pid"], nullptr);
  EXPECT_EQ(rows[2]["process"], nullptr);
  EXPECT_EQ(rows[3]["protocol"], "udp");
  EXPECT_EQ(rows[4]["mine"], true);
  EXPECT_EQ(rows[4].dump(),
            R"({"address":"127.0.0.1","exposed":false,"info":{"mine":true,"name":"server","path":"/usr/bin/x",)"
            R"("pid":7,"started":1000,"system":false},"mine":true,"pid":7,"port":8080,"process":"proc7",)"
            R"("protocol":"tcp"})");
  // Each pid asked once, the one without a record too.
  EXPECT_EQ(f.net->asked, (std::vector<uint32_t>{9, 8, 7}));
}

// "table" holds the rows of "list" without their "info", and each record
// they carried once, in pid order.
TEST(PortsModuleTest, TableSendsEachProcessOnce) {
  Fixture f;
  f.net->rows = {
      listener(Protocol::udp, "*", 5353, 7),           listener(Protocol::tcp, "127.0.0.1", 8080, 7),
      listener(Protocol::tcp, "::1", 8080, 7),         listener(Protocol::tcp, "*", 22, 9),
      listener(Protocol::tcp, "*", 22, 8),             listener(Protocol::tcp, "*", 443, std::nullopt),
  };
  f.net->processes = {{7, process(7, "server", true)}, {8, process(8, "sshd", false)}};
  auto list = f.module.call("list", nullptr);
  ASSERT_TRUE(list.ok());
  // Forgets the lookups made by "list", so the next check sees those of "table" alone.
  f.net->asked.clear();
  auto table = f.module.call("table", nullptr);
  ASSERT_TRUE(table.ok());
  EXPECT_EQ(f.net->asked, (std::vector<uint32_t>{9, 8, 7}));

  Json rows = *list;
  // Collects the distinct records as text. Pid 7 appears in three rows but adds one entry, and
  // null records are skipped.
  std::set<std::string> records;
  for (auto& row : rows) {
    if (!row["info"].is_null()) records.insert(row["info"].dump());
    row.erase("info");
  }
  EXPECT_EQ((*table)["rows"], rows);
  // Pid 7 comes first although it was asked for last, because the records are held in a map
  // ordered by pid.
  EXPECT_EQ((*table)["processes"].dump(),
            R"([{"mine":true,"name":"server","path":"/usr/bin/x","pid":7,"started":1000,"system":false},)"
            R"({"mine":false,"name":"sshd","path":"/usr/bin/x","pid":8,"started":1000,"system":true}])");
  // Ties the two replies together: "table" neither loses nor repeats a record that "list" carried.
  EXPECT_EQ((*table)["processes"].size(), records.size());

  f.net->fail_detail = "Permission denied";
  EXPECT_EQ(f.module.call("table", nullptr).error(),
            Message("error.ports.list_failed").with("detail", "Permission denied"));
  // The fake still fails, so the error below also shows that a stopped module is refused before it
  // reads anything.
  f.module.stop();
  EXPECT_EQ(f.module.call("table", nullptr).error().key(), "error.module.not_running");
}

TEST(PortsModuleTest, WhoCanReachAListener) {
  struct Case {
    const char* address;
    bool exposed;
  } cases[] = {{"127.0.0.1", false}, {"127.1.2.3", false},       {"::1", false},        {"::ffff:127.0.0.1", false},
               {"localhost", false}, {"*", true},               {"0.0.0.0", true},     {"192.168.1.2", true},
               {"::", true},         {"::ffff:10.0.0.1", true}};
  // The address is printed on failure, as the loop would not otherwise tell which case broke.
  for (const auto& c : cases) EXPECT_EQ(!loopback_address(c.address), c.exposed) << c.address;
}

TEST(PortsModuleTest, ErrorsOfTheCall) {
  Fixture f;
  f.net->fail_detail = "Permission denied";
  auto failed = f.module.call("list", nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), Message("error.ports.list_failed").with("detail", "Permission denied"));
  EXPECT_EQ(f.module.call("kill", nullptr).error().key(), "error.module.unknown_method");
  f.module.stop();
  EXPECT_EQ(f.module.call("list", nullptr).error(), Message("error.module.not_running").with("id", "network.ports"));
  // The arguments are well formed, so being stopped is the one reason left to refuse.
  EXPECT_EQ(f.module.call("end", Json{{"pid", 7}, {"started", 1000}}).error().key(), "error.module.not_running");
}

TEST(PortsModuleTest, EndRefusesInOrderAndSignalsNothing) {
  Fixture f;
  // Several processes break more than one rule, so that the message shows which check comes first.
  // Pid 304 is protected, not the user's and without a start time, and must be reported as
  // protected. The odd case in "fInDeR" shows that protected names match whatever their case.
  f.net->processes = {
      {1, process(1, "init", true)},
      {kOwnPid, process(kOwnPid, "tidewell", true)},
      {300, process(300, "fInDeR", true)},
      {301, process(301, "root thing", false)},
      {302, process(302, "short", true, 0)},
      {303, process(303, "editor", true)},
      {304, process(304, "dbus-daemon", false, 0)},  // protected before not yours
      {305, process(305, "other", false, 5)},        // not yours before the start time
  };
  // The first five cases have malformed arguments: a missing field, arrays too short and too long,
  // a negative pid and a fractional start time. They are refused while the arguments are read. The
  // others are well formed and reach the checks on the process itself.
  struct Case {
    Json args;
    Message error;
  } cases[] = {
      {Json{{"pid", 123}}, bad_args("end", "missing field `started`")},
      {Json::array({123}), bad_args("end", "invalid length 1, expected struct EndArgs with 3 elements")},
      {Json::array({303, 1000, false, 1}), bad_args("end", "invalid length 4, expected fewer elements in array")},
      {Json{{"pid", -1}, {"started", 1000}}, bad_args("end", "invalid value: integer `-1`, expected u32")},
      {Json{{"pid", 303}, {"started", 1.5}}, bad_args("end", "invalid type: floating point `1.5`, expected u64")},
      {Json{{"pid", 9999}, {"started", 1000}}, Message("error.ports.gone")},
      {Json{{"pid", 1}, {"started", 1000}}, Message("error.ports.protected").with("name", "init")},
      {Json{{"pid", kOwnPid}, {"started", 1000}}, Message("error.ports.protected").with("name", "tidewell")},
      {Json{{"pid", 300}, {"started", 1000}}, Message("error.ports.protected").with("name", "fInDeR")},
      {Json{{"pid", 304}, {"started", 1}}, Message("error.ports.protected").with("name", "dbus-daemon")},
      {Json{{"pid", 301}, {"started", 1000}}, Message("error.ports.not_yours").with("name", "root thing")},
      {Json{{"pid", 305}, {"started", 1}}, Message("error.ports.not_yours").with("name", "other")},
      {Json{{"pid", 302}, {"started", 0}}, Message("error.ports.gone")},
      {Json{{"pid", 303}, {"started", 999}}, Message("error.ports.gone")},
  };
  for (const auto& c : cases) {
    auto reply = f.module.call("end", c.args);
    ASSERT_FALSE(reply.ok()) << c.args.dump();
    EXPECT_EQ(reply.error(), c.error) << c.args.dump();
  }
  // Checked once after all cases, so a signal sent by any of them would show.
  EXPECT_TRUE(f.net->signals.empty());
}

TEST(PortsModuleTest, EndSendsTermOrKill) {
  Fixture f;
  f.net->processes = {{303, process(303, "editor", true)}, {306, process(306, "stuck", true)}};
  f.net->send_errors = {{306, "Operation not permitted"}};
  // An array gives the fields by position: pid 303, start time 1000. The missing third one leaves
  // force at false, hence SIGTERM.
  ASSERT_TRUE(f.module.call("end", Json::array({303, 1000})).ok());
  // An unknown field such as "extra" is ignored rather than refused.
  ASSERT_TRUE(f.module.call("end", Json{{"pid", 303}, {"started", 1000}, {"force", true}, {"extra", 1}}).ok());
  ASSERT_EQ(f.net->signals.size(), 2u);
  EXPECT_EQ(f.net->signals[0].signal, SIGTERM);
  EXPECT_EQ(f.net->signals[1].signal, SIGKILL);
  // The parts are added here in another order than in the module, so equal messages do not depend
  // on that order.
  EXPECT_EQ(f.module.call("end", Json{{"pid", 306}, {"started", 1000}}).error(),
            Message("error.ports.end_failed").with("detail", "Operation not permitted").with("name", "stuck"));
}

// A real child, ended through the Linux records and a pidfd.
class SleepChild {
 public:
  // Returns once the child has become "sleep". The pipe is close-on-exec, so a successful exec
  // closes the child's writing end and the parent reads the end of the file. Until then the child
  // would still be a copy of this test program, with its name in the records. The parent has to
  // close its own writing end first, or the read would wait forever.
  SleepChild() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(p[0]);
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(p[1]);
    char c;
    // Nothing is ever written, so the read blocks until the exec, or until the child exits after a
    // failed one.
    while (::read(p[0], &c, 1) > 0) {
    }
    ::close(p[0]);
  }
  ~SleepChild() {
    // Once reaped, the pid may belong to some other process, so it must not be signalled again.
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  // Blocks until the child ends and reaps it. Gives the signal that ended it, or 0 when it exited
  // by itself.
  int wait_signal() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  // Signal 0 delivers nothing; the kernel just checks that the process exists and may be
  // signalled.
  bool alive() const { return ::kill(pid_, 0) == 0; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

TEST(PortsModuleTest, EndsARealProcess) {
  SleepChild child;
  // With the real user id, the child counts as the user's own and may be ended.
  auto net = make_linux_net({"/proc", static_cast<uint32_t>(::getuid()), 1000});
  PortsModule module(net, static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(module.start(ModuleContext{}).ok());
  // The true start time is known only from the records, so it is read here as a page would have
  // seen it.
  auto info = net->process_info(child.pid());
  ASSERT_TRUE(info);
  // Another start time: the pid is taken as reused, nothing is sent.
  EXPECT_EQ(module.call("end", Json{{"pid", child.pid()}, {"started", info->started + 1}}).error().key(),
            "error.ports.gone");
  EXPECT_TRUE(child.alive());
  ASSERT_TRUE(module.call("end", Json{{"pid", child.pid()}, {"started", info->started}}).ok());
  // This also reaps the child. Until then it would stay in /proc as a zombie, and the next call
  // would not find it gone.
  EXPECT_EQ(child.wait_signal(), SIGTERM);
  // Once it is gone, ending it again is refused.
  EXPECT_EQ(module.call("end", Json{{"pid", child.pid()}, {"started", info->started}}).error().key(),
            "error.ports.gone");
}

TEST(PortsModuleTest, AnotherUsersProcessIsNotEnded) {
  SleepChild child;
  // The tests run as root; the records are told the user is someone else.
  auto net = make_linux_net({"/proc", 54321, 1000});
  PortsModule module(net, static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(module.start(ModuleContext{}).ok());
  auto info = net->process_info(child.pid());
  ASSERT_TRUE(info);
  // The start time is the right one, so the refusal can only come from the owner.
  EXPECT_EQ(module.call("end", Json{{"pid", child.pid()}, {"started", info->started}}).error(),
            Message("error.ports.not_yours").with("name", "sleep"));
  EXPECT_TRUE(child.alive());
}

}  // namespace
}  // namespace tw
