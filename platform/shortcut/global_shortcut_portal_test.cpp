// The portal binding against a stand-in portal (python3-dbusmock with the
// template in testdata/) on a private session bus of the test's own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shortcut/global_shortcut.h"
#include "platform/testing/dbus_fixture.h"

namespace tw {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

bool have_dbusmock() {
  if (!std::filesystem::exists("/usr/bin/dbus-daemon")) return false;
  gint status = 1;
  const char* argv[] = {kPython, "-c", "import dbusmock", nullptr};
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, nullptr,
                    nullptr, &status, nullptr)) {
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr);
}

// Runs the default main context until `done` holds; false after 20 s, which
// only a broken portal path reaches.
bool pump_until(const std::function<bool()>& done) {
  bool expired = false;
  guint timer = g_timeout_add_seconds(20, [](gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

class PortalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_dbusmock()) GTEST_SKIP() << "python3-dbusmock or dbus-daemon is missing";
    start_bus();
  }
  // A bus of the test's own; one that starts on demand what `service_dir`
  // describes, if given.
  void start_bus(const std::string& service_dir = {}) {
    bus_ = std::make_unique<testing::PrivateBus>(service_dir);
    address_ = bus_->address();
    client_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    shortcuts_.reset();
    stop_portal();
    if (client_) g_object_unref(client_);
    bus_.reset();
    if (!services_.empty()) std::filesystem::remove_all(services_);
  }

  // Starts over on a bus of its own that starts the portal on demand by
  // running `exec`.
  void start_bus_starting_portal(const std::string& exec) {
    TearDown();
    client_ = nullptr, portal_ = nullptr, lost_.reset(), keys_.clear(), confirmed_ = 0;
    // The bus reads the directory as long as it runs. Each case has its
    // own, since cases run side by side in processes of their own.
    std::string folder = (std::filesystem::path(::testing::TempDir()) / "tidewell-portal-services-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    services_ = folder;
    {
      std::ofstream service(services_ / "org.freedesktop.portal.Desktop.service");
      service << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=" << exec << "\n";
    }
    start_bus(services_.string());
  }
  static std::string portal_command(const std::string& parameters = "{}") {
    return std::string(kPython) + " -m dbusmock --template " + portal_template() + " --parameters '" + parameters +
           "'";
  }

  void stop_portal() {
    if (!portal_) return;
    g_subprocess_force_exit(portal_);
    g_subprocess_wait(portal_, nullptr, nullptr);
    g_object_unref(portal_);
    portal_ = nullptr;
  }

  static std::string portal_template() {
    return (std::filesystem::current_path() / "testdata/portal_shortcuts.py").string();
  }

  void start_portal(const std::string& parameters = "{}") {
    std::string tmpl = portal_template();
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    portal_ = g_subprocess_launcher_spawn(launcher, nullptr, kPython, "-m", "dbusmock", "--template", tmpl.c_str(),
                                          "--parameters", parameters.c_str(), nullptr);
    g_object_unref(launcher);
    ASSERT_NE(portal_, nullptr);
    bool owned = false;
    guint watch = g_bus_watch_name_on_connection(
        client_, "org.freedesktop.portal.Desktop", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        nullptr, &owned, nullptr);
    ASSERT_TRUE(pump_until([&] { return owned; }));
    g_bus_unwatch_name(watch);
  }

  bool portal_owned() {
    GVariant* r =
        g_dbus_connection_call_sync(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
  }

  // Never starts a portal the bus would start on demand: only the code
  // under test is to ask for that.
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args = nullptr) {
    return g_dbus_connection_call_sync(client_, "org.freedesktop.portal.Desktop", path, iface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
  }
  void test_call(const char* method, GVariant* args = nullptr) {
    GVariant* r = call("/org/freedesktop/portal/desktop", "org.tidewell.test.Portal", method, args);
    ASSERT_NE(r, nullptr) << method;
    g_variant_unref(r);
  }
  // The portal methods called so far, in order ("Register <app id>",
  // "CreateSession").
  std::vector<std::string> portal_calls() {
    std::vector<std::string> out;
    GVariant* r = call("/org/freedesktop/portal/desktop", "org.tidewell.test.Portal", "Calls");
    if (!r) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(r, "(as)", &iter);
    const char* each = nullptr;
    while (g_variant_iter_loop(iter, "&s", &each)) out.push_back(each);
    g_variant_iter_free(iter);
    g_variant_unref(r);
    return out;
  }
  // (session, id, trigger) of every shortcut the portal has granted.
  std::vector<std::array<std::string, 3>> bound() {
    std::vector<std::array<std::string, 3>> out;
    GVariant* r = call("/org/freedesktop/portal/desktop", "org.tidewell.test.Portal", "Bound");
    if (!r) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(r, "(a(sss))", &iter);
    const char *a, *b, *c;
    while (g_variant_iter_loop(iter, "(&s&s&s)", &a, &b, &c)) out.push_back({a, b, c});
    g_variant_iter_free(iter);
    g_variant_unref(r);
    return out;
  }
  // How many BindShortcuts the portal has left unanswered.
  unsigned held() {
    GVariant* r = call("/org/freedesktop/portal/desktop", "org.tidewell.test.Portal", "Held");
    if (!r) return 0;
    guint32 n = 0;
    g_variant_get(r, "(u)", &n);
    g_variant_unref(r);
    return n;
  }
  // The portal ends at once, without a word to anyone, nor a reply.
  void crash_portal() {
    if (GVariant* r = call("/org/freedesktop/portal/desktop", "org.tidewell.test.Portal", "Crash")) g_variant_unref(r);
  }
  size_t close_calls(const std::string& session) {
    GVariant* r = call(session.c_str(), "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Close"));
    if (!r) return 0;
    GVariant* list = g_variant_get_child_value(r, 0);
    size_t n = g_variant_n_children(list);
    g_variant_unref(list);
    g_variant_unref(r);
    return n;
  }

  GlobalShortcuts& shortcuts() {
    if (!shortcuts_) shortcuts_ = make_portal_shortcuts({.bus_address = address_});
    return *shortcuts_;
  }
  ShortcutSink sink() {
    return {.key = [this](KeyState s) { keys_.push_back(s); },
            .confirmed = [this] { ++confirmed_; },
            .lost = [this](const Message& why) { lost_ = why; }};
  }

  std::unique_ptr<testing::PrivateBus> bus_;
  std::filesystem::path services_;
  GDBusConnection* client_ = nullptr;
  GSubprocess* portal_ = nullptr;
  std::string address_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::vector<KeyState> keys_;
  std::optional<Message> lost_;
  int confirmed_ = 0;
};

const Shortcut kAltSpace{kModAlt, "space"};

TEST_F(PortalShortcutsTest, NoPortalOnTheBusFailsAtOnceAsNoShortcutsOnThisDesktop) {
  auto s = shortcuts().bind(kAltSpace, sink());
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().param("detail")->find("portal"), std::string::npos);
  EXPECT_TRUE(shortcuts_unavailable(s.error()));
}

// A portal of 1.21 or later gives a program outside a sandbox no session
// until it has registered its app id; an older one has no registry, and the
// binding works without it.
TEST_F(PortalShortcutsTest, RegistersTheAppIdBeforeTheFirstSession) {
  for (const char* registry : {"required", "absent"}) {
    SCOPED_TRACE(registry);
    TearDown();
    client_ = nullptr, portal_ = nullptr, lost_.reset(), confirmed_ = 0;
    SetUp();
    start_portal(std::string(R"({"registry": ")") + registry + "\"}");
    ASSERT_TRUE(shortcuts().bind(kAltSpace, sink()).ok());
    ASSERT_TRUE(pump_until([&] { return confirmed_ == 1 || lost_.has_value(); }));
    EXPECT_FALSE(lost_) << lost_->text();
    std::vector<std::string> expected{"Register com.tidewell.desktop", "CreateSession"};
    if (std::string(registry) == "absent") expected.erase(expected.begin());
    EXPECT_EQ(portal_calls(), expected);
    // A second shortcut on the same connection registers nothing more.
    ASSERT_TRUE(shortcuts().bind({kModCtrl | kModAlt, "space"}, sink()).ok());
    ASSERT_TRUE(pump_until([&] { return confirmed_ == 2; }));
    expected.push_back("CreateSession");
    EXPECT_EQ(portal_calls(), expected);
  }
}

// Without an app id the portal of 1.21 turns the session down with an
// error: no program holds the key, the desktop gives none.
TEST_F(PortalShortcutsTest, APortalThatWillNotOpenASessionMeansNoShortcutsOnThisDesktop) {
  start_portal(R"({"registry": "required"})");
  shortcuts_ = make_portal_shortcuts({.bus_address = address_, .app_id = ""});
  auto s = shortcuts().bind(kAltSpace, sink());
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(shortcuts_unavailable(s.error())) << s.error().text();
}

TEST_F(PortalShortcutsTest, BindsThePreferredTriggerAndReportsOnePressPerHold) {
  start_portal();
  auto answer = shortcuts().bind(kAltSpace, sink());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, GlobalShortcuts::Bound::later);
  ASSERT_TRUE(pump_until([&] { return confirmed_ == 1; }));
  auto granted = bound();
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_EQ(granted[0][1], "alt-space");
  EXPECT_EQ(granted[0][2], "ALT+space");

  // The desktop repeats Activated while the keys are held.
  test_call("Press", g_variant_new("(s)", "alt-space"));
  test_call("Press", g_variant_new("(s)", "alt-space"));
  test_call("Release", g_variant_new("(s)", "alt-space"));
  test_call("Press", g_variant_new("(s)", "alt-space"));
  ASSERT_TRUE(pump_until([&] { return keys_.size() >= 3; }));
  EXPECT_EQ(keys_, (std::vector<KeyState>{KeyState::pressed, KeyState::released, KeyState::pressed}));
  EXPECT_FALSE(lost_);
}

// Each says why, and none that another program holds the key: the desktop
// gives no shortcuts; it answered without ours (the user unticked it, or no
// session came to bind it in); the user refused or cancelled its dialog (the
// one that binds the key, or the one that opens the session); it took back
// what it had granted.
TEST_F(PortalShortcutsTest, ARefusalOrADropIsReportedAsLost) {
  using Says = bool (*)(const Message&);
  struct Case {
    const char* parameters;
    const char* then;  // a test method that drops a granted binding, or none
    const char* detail;
    Says says;
  };
  const Case cases[] = {
      {R"({"bind": "refuse"})", nullptr, "declined in the desktop's dialog", &shortcut_declined},
      {R"({"bind": "cancel"})", nullptr, "declined in the desktop's dialog", &shortcut_declined},
      {R"({"bind": "omit"})", nullptr, "did not give the shortcut", &shortcut_not_given},
      {R"({"handle": false})", nullptr, "gave no shortcut session", &shortcut_not_given},
      {R"({"session": 1})", nullptr, "declined in the desktop's dialog", &shortcut_declined},
      {R"({"session": 2})", nullptr, "refused a shortcut session", &shortcuts_unavailable},
      {"{}", "CloseSession", "closed the shortcut session", &shortcut_withdrawn},
      {"{}", "Remove", "removed the shortcut", &shortcut_withdrawn},
  };
  const Says reasons[] = {&shortcuts_unavailable, &shortcut_not_given, &shortcut_declined, &shortcut_withdrawn};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters + std::string(" ") + (c.then ? c.then : ""));
    TearDown();
    client_ = nullptr, portal_ = nullptr, lost_.reset(), keys_.clear(), confirmed_ = 0;
    SetUp();
    start_portal(c.parameters);
    ASSERT_TRUE(shortcuts().bind(kAltSpace, sink()).ok());
    if (c.then) {
      ASSERT_TRUE(pump_until([&] { return !bound().empty(); }));
      test_call(c.then);
    }
    ASSERT_TRUE(pump_until([&] { return lost_.has_value(); }));
    EXPECT_NE(lost_->param("detail")->find(c.detail), std::string::npos) << *lost_->param("detail");
    EXPECT_NE(lost_->param("detail")->find("Alt+Space"), std::string::npos);
    for (Says reason : reasons) EXPECT_EQ(reason(*lost_), reason == c.says);
    EXPECT_EQ(confirmed_, c.then ? 1 : 0);
  }
}

// A portal that stops, where the bus cannot start it again, takes our key
// with it: the binding is lost at once, for want of a portal, not kept as if
// the key still worked. A portal that comes afterwards is announced; it has
// forgotten who we are, and a bind there registers and asks again.
TEST_F(PortalShortcutsTest, APortalThatStopsLosesTheBindingUntilOneComesAgain) {
  int available = 0;
  start_portal();
  shortcuts().on_available([&] { ++available; });
  ASSERT_TRUE(shortcuts().bind(kAltSpace, sink()).ok());
  ASSERT_TRUE(pump_until([&] { return confirmed_ == 1; }));
  stop_portal();
  ASSERT_TRUE(pump_until([&] { return lost_.has_value(); }));
  EXPECT_TRUE(shortcuts_unavailable(*lost_)) << lost_->text();
  EXPECT_EQ(*lost_->param("detail"), "Alt+Space: the desktop portal stopped");
  EXPECT_EQ(available, 0);

  start_portal();
  ASSERT_TRUE(pump_until([&] { return available == 1; }));
  lost_.reset();
  ASSERT_TRUE(shortcuts().bind(kAltSpace, sink()).ok());
  ASSERT_TRUE(pump_until([&] { return confirmed_ == 2 || lost_.has_value(); }));
  EXPECT_FALSE(lost_) << lost_->text();
  EXPECT_EQ(portal_calls(), (std::vector<std::string>{"Register com.tidewell.desktop", "CreateSession"}));
  ASSERT_EQ(bound().size(), 1u);
  test_call("Press", g_variant_new("(s)", "alt-space"));
  ASSERT_TRUE(pump_until([&] { return !keys_.empty(); }));
  EXPECT_EQ(keys_, std::vector<KeyState>{KeyState::pressed});
}

// A portal that was not there at the first try, and starts later, is
// announced when its name gets an owner; it is told who we are once, before
// the session asked of it then.
TEST_F(PortalShortcutsTest, APortalThatComesLaterIsAnnouncedAndRegisteredWithOnce) {
  int available = 0;
  shortcuts().on_available([&] { ++available; });
  auto first = shortcuts().bind(kAltSpace, sink());
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(shortcuts_unavailable(first.error())) << first.error().text();
  start_portal(R"({"registry": "required"})");
  ASSERT_TRUE(pump_until([&] { return available == 1; }));
  auto s = shortcuts().bind(kAltSpace, sink());
  ASSERT_TRUE(s.ok()) << s.error().text();
  ASSERT_TRUE(pump_until([&] { return confirmed_ == 1 || lost_.has_value(); }));
  EXPECT_FALSE(lost_) << lost_->text();
  EXPECT_EQ(portal_calls(), (std::vector<std::string>{"Register com.tidewell.desktop", "CreateSession"}));
  EXPECT_EQ(available, 1);
}

// A portal that the bus starts on demand is waited for, never called into
// while it starts: a call queued behind the start outlives our timeout, and
// still reaches the portal afterwards. The bind answers at once; the portal,
// once up, is registered with once and asked for the shortcut. A start that
// fails leaves the desktop without shortcuts.
TEST_F(PortalShortcutsTest, APortalTheBusStartsOnDemandIsWaitedFor) {
  struct Case {
    std::string exec;
    bool starts;
  };
  const Case cases[] = {
      // A portal slow to start.
      {"/bin/sh -c \"sleep 1; exec " + portal_command() + "\"", true},
      {"/bin/false", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exec);
    start_bus_starting_portal(c.exec);

    auto s = shortcuts().bind(kAltSpace, sink());
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(*s, GlobalShortcuts::Bound::later);
    EXPECT_FALSE(portal_owned()) << "the bind waited for the portal to start";
    ASSERT_TRUE(pump_until([&] { return confirmed_ == 1 || lost_.has_value(); }));
    if (!c.starts) {
      ASSERT_TRUE(lost_);
      EXPECT_TRUE(shortcuts_unavailable(*lost_)) << lost_->text();
      EXPECT_NE(lost_->param("detail")->find("did not start"), std::string::npos) << *lost_->param("detail");
      continue;
    }
    EXPECT_FALSE(lost_) << lost_->text();
    EXPECT_EQ(portal_calls(), (std::vector<std::string>{"Register com.tidewell.desktop", "CreateSession"}));
    ASSERT_EQ(bound().size(), 1u);
    test_call("Press", g_variant_new("(s)", "alt-space"));
    ASSERT_TRUE(pump_until([&] { return !keys_.empty(); }));
  }
}

// A portal the bus starts on demand, and that crashes, is asked to start
// again. Meanwhile the binding is lost for want of a portal, and says that
// one is starting; the portal that comes is announced, and the key bound
// there works. It is started again once for each portal that granted a key:
// one that goes before it granted any is left alone, and the binding says
// so, rather than start, and lose, a failing portal over and over.
TEST_F(PortalShortcutsTest, APortalTheBusStartsIsStartedAgainOnceWhenItCrashes) {
  for (bool grants : {true, false}) {
    SCOPED_TRACE(grants ? "a portal that grants the key" : "a portal that never answers");
    start_bus_starting_portal(portal_command(grants ? "{}" : R"({"bind": "hold"})"));
    int available = 0;
    shortcuts().on_available([&] { ++available; });
    ASSERT_TRUE(shortcuts().bind(kAltSpace, sink()).ok());
    for (int crash = 1; crash <= 2; ++crash) {
      SCOPED_TRACE(crash);
      if (grants) {
        ASSERT_TRUE(pump_until([&] { return confirmed_ == crash; }));
      } else {
        ASSERT_TRUE(pump_until([&] { return held() == 1; }));
      }
      EXPECT_EQ(available, crash);
      crash_portal();
      ASSERT_TRUE(pump_until([&] { return lost_.has_value(); }));
      EXPECT_TRUE(shortcuts_unavailable(*lost_)) << lost_->text();
      bool again = grants || crash == 1;
      EXPECT_EQ(*lost_->param("detail"), again ? "Alt+Space: the desktop portal stopped and is being started again"
                                               : "Alt+Space: the desktop portal stopped");
      if (!again) break;
      ASSERT_TRUE(pump_until([&] { return available == crash + 1; }));
      lost_.reset();
      ASSERT_TRUE(shortcuts().bind(kAltSpace, sink()).ok());
    }
    if (!grants) continue;
    ASSERT_TRUE(pump_until([&] { return confirmed_ == 3 || lost_.has_value(); }));
    EXPECT_FALSE(lost_) << lost_->text();
    EXPECT_EQ(portal_calls(), (std::vector<std::string>{"Register com.tidewell.desktop", "CreateSession"}));
    test_call("Press", g_variant_new("(s)", "alt-space"));
    ASSERT_TRUE(pump_until([&] { return !keys_.empty(); }));
  }
}

TEST_F(PortalShortcutsTest, UnbindClosesTheSessionAndSilencesTheKey) {
  start_portal();
  ASSERT_TRUE(shortcuts().bind(kAltSpace, sink()).ok());
  ASSERT_TRUE(pump_until([&] { return !bound().empty(); }));
  std::string session = bound()[0][0];
  ASSERT_TRUE(shortcuts().unbind(kAltSpace).ok());
  ASSERT_TRUE(pump_until([&] { return close_calls(session) == 1; }));

  // A new key has an id of its own, so the desktop does not keep the old one.
  Shortcut ctrl_alt{kModCtrl | kModAlt, "space"};
  ASSERT_TRUE(shortcuts().bind(ctrl_alt, sink()).ok());
  ASSERT_TRUE(pump_until([&] { return bound().size() == 2; }));
  EXPECT_EQ(bound()[1][1], "ctrl-alt-space");
  EXPECT_EQ(bound()[1][2], "CTRL+ALT+space");
  test_call("Press", g_variant_new("(s)", "alt-space"));
  test_call("Press", g_variant_new("(s)", "ctrl-alt-space"));
  ASSERT_TRUE(pump_until([&] { return !keys_.empty(); }));
  EXPECT_EQ(keys_.size(), 1u);
  EXPECT_FALSE(lost_);
}

}  // namespace
}  // namespace tw
