// The logind inhibitor against a fake logind and a fake screensaver
// (python3-dbusmock) on a private bus of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <systemd/sd-bus.h>

#include "platform/power/power_inhibitor.h"
#include "platform/process/process.h"

// Declared by hand for the Child class, which builds an edited copy of this environment for the
// processes it spawns.
extern char** environ;

namespace tw {
namespace {

// A full path, since posix_spawn() does not search PATH.
constexpr const char* kPython = "/usr/bin/python3";

// Checks both things the tests depend on: a Python that can import dbusmock, and the dbus-daemon
// binary. r.ok() is tested first because r->exit exists only when the process could be run.
bool have_dbusmock() {
  ProcessSpec spec{.program = kPython, .args = {"-c", "import dbusmock"}};
  auto r = run_process(spec);
  return r.ok() && r->exit.success() && std::filesystem::exists("/usr/bin/dbus-daemon");
}

// A child that runs until the test ends it (by its own id).
class Child {
 public:
  // Runs argv with this process's environment, except that the session bus address is replaced by
  // bus_address. A failed spawn leaves pid_ at -1 and is not reported here; it shows up later,
  // when the expected bus name is not taken.
  Child(std::vector<std::string> argv, const std::string& bus_address) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      // An inherited address is left out, so the one appended below is the single entry and the
      // child cannot pick up the desktop's real session bus.
      if (std::string_view(*e).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env_text.emplace_back(*e);
    }
    env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
    // These arrays point into the strings of argv and env_text, so they are filled after env_text
    // is complete: a later push_back could move the strings. Both must end with a null pointer.
    std::vector<char*> args, env;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 goes to /dev/null, which keeps the child's standard output out of the test log;
    // its standard error is still shown.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    // The guard matters: kill() with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waits for the child to exit, so that no zombie is left and the process is gone before the
    // next member is destroyed.
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// A private message bus; stopped (by its id) when the test ends.
class PrivateBus {
 public:
  // With --fork the command returns once the daemon runs in the background, having printed the
  // address on one line and the process id on the next. On any failure address_ stays empty and
  // pid_ stays -1; SetUp() checks the address.
  PrivateBus() {
    ProcessSpec spec{.program = "/usr/bin/dbus-daemon",
                     .args = {"--session", "--fork", "--print-address=1", "--print-pid=1"}};
    auto r = run_process(spec);
    if (!r.ok() || !r->exit.success()) return;
    auto nl = r->out.find('\n');
    if (nl == std::string::npos) return;
    address_ = r->out.substr(0, nl);
    // Parsing starts just after the newline: for "unix:abc\n4321\n" the address is "unix:abc" and
    // the id 4321.
    pid_ = std::atoi(r->out.c_str() + nl + 1);
  }
  ~PrivateBus() {
    // No waitpid() here: the daemon forked itself away and is not a child of this process.
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

  // Opens a new connection at each call, which the caller must close and unref; null when the bus
  // cannot be reached.
  sd_bus* connect() const {
    sd_bus* bus = nullptr;
    sd_bus_new(&bus);
    sd_bus_set_address(bus, address_.c_str());
    // Makes sd-bus send the Hello call that a message bus demands before any other traffic.
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      return nullptr;
    }
    return bus;
  }

  // Waits for `name` to be owned: for the bus's own signal, not for a time.
  bool wait_for_name(const char* name) const {
    sd_bus* bus = connect();
    if (!bus) return false;
    bool owned = false;
    sd_bus_slot* slot = nullptr;
    // The match is installed before NameHasOwner is asked. In the other order, a name taken
    // between the answer and the match would be missed and the wait would run to its deadline.
    sd_bus_match_signal(
        bus, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        [](sd_bus_message* m, void* data, sd_bus_error*) {
          const char *n = nullptr, *old_owner = nullptr, *new_owner = nullptr;
          // An empty new owner means that the name was given up, so it is not recorded.
          if (sd_bus_message_read(m, "sss", &n, &old_owner, &new_owner) > 0 && new_owner && *new_owner) {
            *static_cast<std::string*>(data) = n;
          }
          return 0;
        },
        &last_owned_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    sd_bus_message* reply = nullptr;
    int has = 0;
    // Covers a name that was taken before the match existed, for which no further signal would
    // come.
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", name) >= 0) {
      sd_bus_message_read(reply, "b", &has);
      sd_bus_message_unref(reply);
    }
    owned = has != 0;
    while (!owned && std::chrono::steady_clock::now() < deadline) {
      // Handles at most one message per call, so comparing last_owned_ after each call sees every
      // recorded name even though just the latest is kept.
      int r = sd_bus_process(bus, nullptr);
      if (r < 0) break;
      if (last_owned_ == name) owned = true;
      // Sleeps only when nothing was left to process, and for at most one second (the unit is
      // microseconds), so the 20-second deadline is still looked at.
      if (r == 0 && !owned) sd_bus_wait(bus, 1000000);
    }
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
    return owned;
  }

 private:
  std::string address_;
  pid_t pid_ = -1;
  // Written by the signal callback through a plain pointer; mutable because wait_for_name() is
  // const.
  mutable std::string last_owned_;
};

struct Inhibitor {
  std::string what, who, why, mode;
};

// Asks logind over a fresh connection. An empty result means either that there are no inhibitors
// or that the call failed.
std::vector<Inhibitor> list_inhibitors(const PrivateBus& bus) {
  std::vector<Inhibitor> out;
  sd_bus* b = bus.connect();
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(b, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "ListInhibitors", nullptr, &reply, "") >= 0 &&
      sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)") > 0) {
    const char *what, *who, *why, *mode;
    uint32_t uid, pid;
    while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
      // The four pointers refer to memory inside the reply, so the text is copied into strings
      // before the reply is released.
      out.push_back({what, who, why, mode});
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(b);
  return out;
}

// The inhibitor list once logind has seen the lock's descriptor close, which
// it learns from its own main loop, after our call returned.
std::vector<Inhibitor> inhibitors_after_release(const PrivateBus& bus) {
  // Polls every 20 ms for up to 10 seconds. On timeout the list that is still not empty is
  // returned, so the caller's check fails and nothing hangs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto list = list_inhibitors(bus);
  while (!list.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    list = list_inhibitors(bus);
  }
  return list;
}

// Counts the calls of `method` that the mock has logged. Each log entry is a timestamp with the
// arguments; entries are skipped unread, since just their number matters.
size_t screensaver_calls(const PrivateBus& bus, const char* method) {
  sd_bus* b = bus.connect();
  sd_bus_message* reply = nullptr;
  size_t n = 0;
  if (sd_bus_call_method(b, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.DBus.Mock",
                         "GetMethodCalls", nullptr, &reply, "s", method) >= 0 &&
      sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(tav)") > 0) {
    while (sd_bus_message_skip(reply, "(tav)") > 0) ++n;
  }
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(b);
  return n;
}

// Taken before and after a call, two such sets show which descriptors the call left open.
std::set<int> open_descriptors() {
  std::set<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    fds.insert(std::atoi(e.path().filename().c_str()));
  }
  return fds;
}

// Gives each test its own bus, then lets it start just the fake services it needs. A test that
// starts neither sees a bus without logind.
class LogindInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_dbusmock()) GTEST_SKIP() << "python3-dbusmock or dbus-daemon is missing";
    bus_ = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus_->address().empty());
  }
  void start_logind() {
    // Here --session selects the bus named in the child's environment, which is the private one.
    logind_ = std::make_unique<Child>(
        std::vector<std::string>{kPython, "-m", "dbusmock", "--session", "--template", "logind"}, bus_->address());
    ASSERT_TRUE(bus_->wait_for_name("org.freedesktop.login1"));
  }
  void start_screensaver() {
    screensaver_ = std::make_unique<Child>(
        std::vector<std::string>{kPython, "-m", "dbusmock", "--session", "org.freedesktop.ScreenSaver",
                                 "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
        bus_->address());
    ASSERT_TRUE(bus_->wait_for_name("org.freedesktop.ScreenSaver"));
    sd_bus* b = bus_->connect();
    // Each row is method name, input signature, output signature and Python body. The mock starts
    // without methods, so these must be added before an inhibitor calls them. Inhibit takes two
    // strings and returns the cookie 7; UnInhibit takes a cookie and returns nothing. Spelling out
    // std::tuple in the first row gives the braced second row its type.
    for (auto [name, in, out, code] : {std::tuple{"Inhibit", "ss", "u", "ret = 7"}, {"UnInhibit", "u", "", ""}}) {
      ASSERT_GE(sd_bus_call_method(b, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.DBus.Mock", "AddMethod", nullptr, nullptr, "sssss", "", name, in,
                                   out, code),
                0);
    }
    sd_bus_flush_close_unref(b);
  }

  std::unique_ptr<PrivateBus> bus_;
  // Declared after the bus, so they end before it.
  std::unique_ptr<Child> logind_;
  std::unique_ptr<Child> screensaver_;
};

TEST_F(LogindInhibitorTest, HoldsOneBlockLockOnItsOwnCloseOnExecDescriptorUntilDropped) {
  start_logind();
  auto inhibitor = make_logind_inhibitor({bus_->address(), bus_->address()});
  // Taken after the inhibitor is made and right before hold(), so that the difference shows what
  // hold() alone keeps open.
  auto before = open_descriptors();
  auto hold = inhibitor->hold(false, "keep awake");
  ASSERT_TRUE(hold.ok()) << hold.error().text();

  auto list = list_inhibitors(*bus_);
  ASSERT_EQ(list.size(), 1u);
  // Only sleep is held off: the screen still blanks and locks when idle.
  EXPECT_EQ(list[0].what, "sleep");
  EXPECT_EQ(list[0].who, "Tidewell");
  EXPECT_EQ(list[0].why, "keep awake");
  EXPECT_EQ(list[0].mode, "block");

  // The bus connection is closed again; the one new descriptor is the lock,
  // and no child of ours inherits it.
  std::vector<int> added;
  for (int fd : open_descriptors()) {
    if (!before.count(fd)) added.push_back(fd);
  }
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(fcntl(added[0], F_GETFD) & FD_CLOEXEC);

  hold->reset();
  EXPECT_TRUE(inhibitors_after_release(*bus_).empty());
}

TEST_F(LogindInhibitorTest, KeepDisplayAlsoInhibitsTheScreensaverAndUninhibitsOnRelease) {
  start_logind();
  start_screensaver();
  auto inhibitor = make_logind_inhibitor({bus_->address(), bus_->address()});
  {
    auto hold = inhibitor->hold(false, "keep awake");
    ASSERT_TRUE(hold.ok());
    EXPECT_EQ(screensaver_calls(*bus_, "Inhibit"), 0u);
  }
  // Waits until the first lock is gone; otherwise it could still be listed next to the second one
  // and spoil the count of 1 below.
  EXPECT_TRUE(inhibitors_after_release(*bus_).empty());
  auto hold = inhibitor->hold(true, "keep awake");
  ASSERT_TRUE(hold.ok());
  auto list = list_inhibitors(*bus_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].what, "idle:sleep");
  EXPECT_EQ(screensaver_calls(*bus_, "Inhibit"), 1u);
  EXPECT_EQ(screensaver_calls(*bus_, "UnInhibit"), 0u);
  hold->reset();
  // Read with no waiting, so the release must have delivered UnInhibit by the time reset()
  // returns.
  EXPECT_EQ(screensaver_calls(*bus_, "UnInhibit"), 1u);
  EXPECT_TRUE(inhibitors_after_release(*bus_).empty());
}

TEST_F(LogindInhibitorTest, WithoutLogindTheHoldFailsWithTheBusError) {
  auto inhibitor = make_logind_inhibitor({bus_->address(), bus_->address()});
  auto hold = inhibitor->hold(true, "keep awake");
  ASSERT_FALSE(hold.ok());
  EXPECT_EQ(hold.error().key(), "error.awake.failed");
  // rfind() with position 0 is a prefix test: the detail must begin with the D-Bus error name,
  // whatever text follows.
  EXPECT_EQ(hold.error().param("detail")->rfind("org.freedesktop.DBus.Error.ServiceUnknown", 0), 0u)
      << *hold.error().param("detail");

  // Here no bus answers at all: the socket path does not exist, so the failure comes from
  // connecting and carries the system's error text.
  auto unreachable = make_logind_inhibitor({"unix:path=/nonexistent/bus", ""})->hold(false, "keep awake");
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(*unreachable.error().param("detail"), "cannot reach the system bus: No such file or directory");
}

}  // namespace
}  // namespace tw
