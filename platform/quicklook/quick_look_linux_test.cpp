// The desktop panel against a private session bus: with GNOME's previewer on
// the bus (played here by a small service of the test), without it, and with
// the app's own window standing in.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/quicklook/quick_look.h"
#include "platform/testing/dbus_fixture.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

const char* kIntrospection =
    "<node><interface name='org.gnome.NautilusPreviewer2'>"
    "<method name='ShowFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='b' direction='in'/></method>"
    "<method name='Close'/>"
    "<property name='Visible' type='b' access='read'/>"
    "</interface></node>";

// Plays the previewer: remembers what it was asked to show and answers
// "Visible" as the test says. It answers on a thread of its own, while the
// test's thread runs the panel's main loop.
class FakePreviewer {
 public:
  std::atomic<bool> visible{false};

  void start(const char* address) {
    service_.start(address, {.name = "org.gnome.NautilusPreviewer",
                             .path = "/org/gnome/NautilusPreviewer",
                             .xml = kIntrospection,
                             .method = [this](const std::string& method, GVariant* params) -> GVariant* {
                               if (method == "ShowFile") {
                                 const gchar* uri = nullptr;
                                 const gchar* handle = nullptr;
                                 gboolean close = FALSE;
                                 g_variant_get(params, "(&s&sb)", &uri, &handle, &close);
                                 std::lock_guard lock(mutex_);
                                 shown_.push_back(uri);
                                 visible = true;
                               } else {
                                 visible = false;
                               }
                               return nullptr;
                             },
                             .property = [this](const std::string&) { return g_variant_new_boolean(visible); }});
  }
  void stop() { service_.stop(); }
  std::vector<std::string> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
  testing::FakeService service_;  // after what it touches, so it stops first
};

// Runs the main loop until `done` holds or a few seconds have passed.
template <class F>
bool pump_until(F done) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class DesktopPanel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = std::make_unique<testing::PrivateBus>();
  }
  static void TearDownTestSuite() { bus_.reset(); }
  void TearDown() override {
    previewer.stop();
    set_own_preview_window({});
  }

  static inline std::unique_ptr<testing::PrivateBus> bus_;
  FakePreviewer previewer;
  std::unique_ptr<QuickLook> quick_look = make_system_quick_look();
  int closed = 0;
  std::optional<Message> failed;

  void open(const std::string& path) {
    quick_look->open(path, [this] { ++closed; }, [this](Message e) { failed = std::move(e); });
  }
};

TEST_F(DesktopPanel, ShowsFilesInGnomesPreviewerAndSeesItClose) {
  previewer.start(bus_->address());
  open("/tmp/some file.txt");
  ASSERT_TRUE(pump_until([&] { return !previewer.shown().empty() && quick_look->waiting(); }));
  EXPECT_EQ(previewer.shown(), (std::vector<std::string>{"file:///tmp/some%20file.txt"}));
  EXPECT_FALSE(failed);
  // Two watch steps while it stays up, then the user closes it.
  std::this_thread::sleep_for(1100ms);
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(closed, 0);
  previewer.visible = false;
  ASSERT_TRUE(pump_until([&] { return closed == 1; }));
  EXPECT_FALSE(quick_look->waiting());
}

TEST_F(DesktopPanel, WithoutAPreviewerTheAppsOwnWindowStandsIn) {
  open("/tmp/a.txt");
  ASSERT_TRUE(pump_until([&] { return failed.has_value(); }));
  EXPECT_EQ(failed->key(), "error.search.preview_failed");

  std::vector<std::string> shown;
  bool visible = false;
  set_own_preview_window({[&](const std::string& p) -> Status {
                            shown.push_back(p);
                            visible = true;
                            return {};
                          },
                          [&] { return visible; }});
  failed.reset();
  open("/tmp/b.txt");
  ASSERT_TRUE(pump_until([&] { return quick_look->waiting(); }));
  EXPECT_EQ(shown, (std::vector<std::string>{"/tmp/b.txt"}));
  visible = false;
  ASSERT_TRUE(pump_until([&] { return closed == 1; }));
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace tw
