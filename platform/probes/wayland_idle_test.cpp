// The compositor's idle time against a private bus on which the test plays
// Mutter, the ScreenSaver interface and logind in turn.
#include "platform/probes/wayland_idle.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/dbus_fixture.h"

namespace tw {
namespace {

TEST(WaylandIdle, LogindHint) {
  // The start time is ignored while the hint is off; otherwise this would give 5.0.
  EXPECT_EQ(logind_idle(false, 0, 5'000'000), 0.0);
  EXPECT_EQ(logind_idle(true, 2'000'000, 5'000'000), 3.0);
  EXPECT_EQ(logind_idle(true, 9'000'000, 5'000'000), 0.0) << "a hint from the future counts as just now";
}

// A hint nobody sets reads "not idle" for ever, as on a wlroots or weston
// desktop without an idle daemon: the figure is not trusted until the hint
// has once been on.
TEST(WaylandIdle, WitnessTrustsTheCompositorAndALogindHintOnceSet) {
  // One reading and the answer expected right after it. The steps of a case share a witness, so
  // their order matters.
  struct Step {
    CompositorIdle reading;
    bool seen;
  };
  // The last two cases differ in what is remembered: a login hint once set keeps its trust when it
  // goes off again, but Mutter's is lost as soon as nothing answers.
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"mutter", {{{1.0, IdleSource::mutter}, true}}},
      {"screensaver", {{{0.0, IdleSource::screensaver}, true}}},
      {"nothing answers", {{{std::nullopt, IdleSource::none}, false}}},
      {"a hint never set", {{{0.0, IdleSource::logind}, false}, {{0.0, IdleSource::logind}, false}}},
      {"a hint set once", {{{0.0, IdleSource::logind}, false}, {{30.0, IdleSource::logind, true}, true},
                           {{0.0, IdleSource::logind}, true}}},
      {"the compositor goes away", {{{1.0, IdleSource::mutter}, true}, {{std::nullopt, IdleSource::none}, false}}},
  };
  for (const auto& c : cases) {
    // A new witness for each case, or a hint seen in one would carry over into the next.
    IdleWitness witness;
    EXPECT_EQ(witness.seen(), std::nullopt);
    for (const Step& step : c.steps) {
      witness.note(step.reading);
      EXPECT_EQ(witness.seen(), step.seen) << c.name;
    }
  }
}

// One private bus serves the whole suite, while each test puts its own services on it as local
// objects. The test without Mutter relies on the Mutter of the test before it having left the bus.
class CompositorIdleRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = std::make_unique<testing::PrivateBus>();
    // logind lives on the system bus; here the same private bus plays it.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address(), TRUE);
  }
  static void TearDownTestSuite() {
    // Removed before the bus goes, so that nothing run later is pointed at a bus that has ended.
    g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    bus_.reset();
  }
  static const char* address() { return bus_->address(); }
  // Static because gtest builds a new fixture object for each test, while the bus has to last for
  // the suite.
  static inline std::unique_ptr<testing::PrivateBus> bus_;
};

// The two compositor services, each answering its one method with `idle`.
testing::FakeService::Spec mutter(guint64 idle_ms) {
  // The spec outlives this call, so the callback keeps its own copy of `idle_ms`.
  return {.name = "org.gnome.Mutter.IdleMonitor",
          .path = "/org/gnome/Mutter/IdleMonitor/Core",
          .xml = "<node><interface name='org.gnome.Mutter.IdleMonitor'>"
                 "<method name='GetIdletime'><arg type='t' direction='out'/></method></interface></node>",
          .method = [idle_ms](const std::string&, GVariant*) { return g_variant_new("(t)", idle_ms); }};
}
// Declares and returns a 32-bit "(u)", unlike Mutter's 64-bit "(t)". The reader asks for exactly
// that reply type and would treat another as no answer.
testing::FakeService::Spec screensaver(guint32 idle_ms) {
  return {.name = "org.freedesktop.ScreenSaver",
          .path = "/ScreenSaver",
          .xml = "<node><interface name='org.freedesktop.ScreenSaver'>"
                 "<method name='GetSessionIdleTime'><arg type='u' direction='out'/></method></interface></node>",
          .method = [idle_ms](const std::string&, GVariant*) { return g_variant_new("(u)", idle_ms); }};
}

// The buses can be reached here but nobody owns the service names, so each call fails and the
// result keeps its default source.
TEST_F(CompositorIdleRead, NoSourceGivesNoInformation) {
  EXPECT_EQ(compositor_idle_seconds(), std::nullopt);
  EXPECT_EQ(read_compositor_idle().source, IdleSource::none);
}

TEST_F(CompositorIdleRead, MutterFirstInMilliseconds) {
  testing::FakeService gnome, kde;
  gnome.start(address(), mutter(42'500));
  kde.start(address(), screensaver(1'000));
  // Both services are running, so 1.0 here would mean that the ScreenSaver interface was asked
  // first. 42,500 ms is 42.5 s.
  EXPECT_EQ(compositor_idle_seconds(), 42.5);
}

TEST_F(CompositorIdleRead, ScreenSaverInterfaceWithoutMutter) {
  testing::FakeService kde;
  kde.start(address(), screensaver(7'000));
  EXPECT_EQ(compositor_idle_seconds(), 7.0);
}

TEST_F(CompositorIdleRead, LogindHintLast) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Ten minutes ago in microseconds. The part of the current second is dropped, so the true figure
  // is 600 s or up to one second more. The upper bound of 660 leaves a slow machine almost a
  // minute.
  guint64 since = (guint64(ts.tv_sec) - 600) * 1000000u;
  std::atomic<bool> idle{true};  // read on the service's thread
  // Declared after `since` and `idle`, which its callback captures by reference, so that it is
  // destroyed before them.
  testing::FakeService logind;
  logind.start(address(), {.name = "org.freedesktop.login1",
                           .path = "/org/freedesktop/login1/session/auto",
                           .xml = "<node><interface name='org.freedesktop.login1.Session'>"
                                  "<property name='IdleHint' type='b' access='read'/>"
                                  "<property name='IdleSinceHint' type='t' access='read'/></interface></node>",
                           .property = [&](const std::string& name) -> GVariant* {
                             if (name == "IdleHint") return g_variant_new_boolean(idle.load());
                             // Keeps giving the old start time even when the hint is off, so the
                             // 0.0 expected at the end shows that the reader ignores it then.
                             return g_variant_new_uint64(since);
                           }});
  auto seconds = compositor_idle_seconds();
  ASSERT_TRUE(seconds.has_value());
  EXPECT_GE(*seconds, 600.0);
  EXPECT_LT(*seconds, 660.0);
  EXPECT_TRUE(read_compositor_idle().hint_set);
  // The next reading asks the service again over a new connection, so it sees this change at once.
  idle = false;
  CompositorIdle active = read_compositor_idle();
  EXPECT_EQ(active.seconds, 0.0);
  EXPECT_EQ(active.source, IdleSource::logind);
  EXPECT_FALSE(active.hint_set);
}

}  // namespace
}  // namespace tw
