#include "app/quick/quick_key.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>

#include "platform/shortcut/global_shortcut_fake.h"

namespace tw {
namespace {

// The retry thread's posts, run by the test as the main thread would.
class MainQueue {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_all();
  }
  // Waits for the next posted task and runs it.
  void run_next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !tasks_.empty(); });
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string line;
    std::getline(comm, line);
    n += line == name;
  }
  return n;
}

class QuickKeyTest : public ::testing::Test {
 protected:
  std::unique_ptr<QuickKey> make() {
    return std::make_unique<QuickKey>(QuickKeyOptions{
        .shortcuts = &fake,
        .wanted = [this] { return choice; },
        .on_key = [this](KeyState s) { presses += s == KeyState::pressed; },
        .emit_changed = [this] { ++changed; },
        .post_to_main = [this](std::function<void()> task) { main.post(std::move(task)); },
        .log = [this](const std::string& line) { log.push_back(line); },
        .retry_period = std::chrono::milliseconds(1),
    });
  }

  FakeGlobalShortcuts fake;
  MainQueue main;
  std::optional<std::string> choice = "alt_space";
  int presses = 0;
  int changed = 0;
  std::vector<std::string> log;
};

TEST(QuickKeyChoice, AcceleratorsAndWhenTheShortcutIsWanted) {
  EXPECT_EQ(quick_key_accelerator("alt_space"), "Alt+Space");
  EXPECT_EQ(quick_key_accelerator("ctrl_alt_space"), "Control+Alt+Space");
  EXPECT_EQ(quick_key_accelerator("alt_shift_space"), "Alt+Shift+Space");
  EXPECT_EQ(quick_key_accelerator("hyper_space"), "Alt+Space");

  ModuleView search;
  search.manifest.id = "search.files";
  search.enabled = true;
  search.toggles["quick"] = true;
  search.choices["quick_key"] = "ctrl_alt_space";
  EXPECT_EQ(wanted_quick_choice({search}), "ctrl_alt_space");
  auto off = search;
  off.toggles["quick"] = false;
  auto disabled = search;
  disabled.enabled = false;
  auto unsupported = search;
  unsupported.status = SlotState::Unsupported;
  auto no_choice = search;
  no_choice.choices.clear();
  auto other = search;
  other.manifest.id = "disk.usage";
  for (const auto& view : {off, disabled, unsupported, no_choice, other}) EXPECT_EQ(wanted_quick_choice({view}), std::nullopt);
}

TEST_F(QuickKeyTest, FollowsTheSettingsAndAHeldKeyIsOnePress) {
  auto key = make();
  key->register_key();
  EXPECT_EQ(fake.bound(), std::vector<std::string>{"Alt+Space"});

  choice = "ctrl_alt_space";
  key->register_key();
  EXPECT_EQ(fake.bound(), std::vector<std::string>{"Ctrl+Alt+Space"});
  int binds = fake.binds, unbinds = fake.unbinds;
  key->register_key();  // the same value again changes nothing
  EXPECT_EQ(fake.binds, binds);
  EXPECT_EQ(fake.unbinds, unbinds);

  for (int i = 0; i < 4; ++i) fake.key("Ctrl+Alt+Space", KeyState::pressed);
  fake.key("Ctrl+Alt+Space", KeyState::released);
  fake.key("Ctrl+Alt+Space", KeyState::pressed);
  EXPECT_EQ(presses, 2);

  choice = std::nullopt;
  key->register_key();
  EXPECT_TRUE(fake.bound().empty());
  EXPECT_EQ(changed, 0);
  EXPECT_FALSE(key->taken());
  EXPECT_TRUE(log.empty());
}

TEST_F(QuickKeyTest, ATakenKeyLogsOnceFlipsTwiceAndRetriesOnOneThread) {
  fake.take("Alt+Space");
  auto key = make();
  key->register_key();
  EXPECT_TRUE(key->taken());
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "[quick] could not register the shortcut: Alt+Space is grabbed by another program\n");

  main.run_next();       // the retry thread is up once it has posted
  key->register_key();  // a settings change while taken starts no second thread
  EXPECT_EQ(threads_named("quick-key-retry"), 1);

  for (int i = 0; i < 3; ++i) main.run_next();  // retries that fail stay silent
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(changed, 1);

  fake.release("Alt+Space");
  main.run_next();
  EXPECT_FALSE(key->taken());
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(fake.bound(), std::vector<std::string>{"Alt+Space"});

  // A new run of failures logs again.
  choice = "alt_shift_space";
  fake.take("Alt+Shift+Space");
  key->register_key();
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(changed, 3);
  // No longer wanted: the flag clears and the retrying ends.
  choice = std::nullopt;
  key->register_key();
  EXPECT_FALSE(key->taken());
  EXPECT_EQ(changed, 4);
}

// A desktop that answers later may put a dialog before the user each time it
// is asked: after a refusal it is asked again only when the user changes what
// is wanted, never on a timer or on an unrelated setting.
TEST_F(QuickKeyTest, ADesktopThatAnswersLaterIsAskedAgainOnlyWhenTheUserActs) {
  fake.answer_later = true;
  auto key = make();
  key->register_key();
  EXPECT_FALSE(key->taken());
  EXPECT_EQ(changed, 0);

  fake.lose("Alt+Space", shortcut_declined_error("the shortcut was declined in the desktop's dialog"));
  EXPECT_TRUE(key->taken());
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(log, std::vector<std::string>{
                     "[quick] could not register the shortcut: the shortcut was declined in the desktop's dialog\n"});
  EXPECT_EQ(threads_named("quick-key-retry"), 0);
  const int binds = fake.binds;
  key->register_key();  // another module's switch
  EXPECT_EQ(fake.binds, binds);
  EXPECT_TRUE(key->taken());
  EXPECT_TRUE(key->declined());
  EXPECT_EQ(changed, 1);

  // The user picks another shortcut: the flag waits for the answer.
  choice = "ctrl_alt_space";
  key->register_key();
  EXPECT_EQ(fake.binds, binds + 1);
  EXPECT_TRUE(key->taken());
  fake.confirm("Ctrl+Alt+Space");
  EXPECT_FALSE(key->taken());
  EXPECT_EQ(changed, 2);
  // And back: the refused one is asked for again.
  choice = "alt_space";
  key->register_key();
  EXPECT_EQ(fake.binds, binds + 2);
  fake.confirm("Alt+Space");
  EXPECT_FALSE(key->taken());
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(log.size(), 1u);
}

// A desktop with no global shortcuts (no portal, or one that refuses us) is
// not another program holding the key: the flag says why it is taken.
TEST_F(QuickKeyTest, ADesktopWithoutGlobalShortcutsIsToldApartFromATakenKey) {
  fake.answer_later = true;
  fake.no_shortcuts = true;
  auto key = make();
  key->register_key();
  EXPECT_TRUE(key->taken());
  EXPECT_TRUE(key->unavailable());
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(threads_named("quick-key-retry"), 0);

  // The user turns the shortcut off and on again; a portal that has
  // appeared since but refuses the session says the same.
  fake.no_shortcuts = false;
  choice = std::nullopt;
  key->register_key();
  choice = "alt_space";
  key->register_key();
  fake.lose("Alt+Space", shortcuts_unavailable_error("the desktop refused a shortcut session"));
  EXPECT_TRUE(key->unavailable());
  EXPECT_EQ(changed, 3);

  // Another program's hold on this key alone is a taken key again.
  choice = "ctrl_alt_space";
  key->register_key();
  fake.lose("Ctrl+Alt+Space", Message("error.unknown").with("detail", "Ctrl+Alt+Space is grabbed by another program"));
  EXPECT_TRUE(key->taken());
  EXPECT_FALSE(key->unavailable());
  EXPECT_EQ(changed, 4);
}

// A desktop that comes to offer global shortcuts after we started (a portal
// slower to start than we are) is asked for the key at once; a key it
// answered about itself is not asked for again when it starts anew.
TEST_F(QuickKeyTest, ADesktopThatComesLaterIsAskedForTheKeyAtOnce) {
  fake.answer_later = true;
  fake.no_shortcuts = true;
  auto key = make();
  key->register_key();
  ASSERT_TRUE(key->unavailable());
  const int binds = fake.binds;

  fake.appear();
  EXPECT_EQ(fake.binds, binds + 1);
  EXPECT_EQ(fake.bound(), std::vector<std::string>{"Alt+Space"});
  EXPECT_TRUE(key->taken());  // until the desktop answers
  fake.confirm("Alt+Space");
  EXPECT_FALSE(key->taken());
  EXPECT_EQ(changed, 2);

  fake.lose("Alt+Space", shortcut_declined_error("the shortcut was declined in the desktop's dialog"));
  fake.appear();
  EXPECT_EQ(fake.binds, binds + 1);
  EXPECT_TRUE(key->declined());

  // Nor is anything asked for while the shortcut is off.
  choice = std::nullopt;
  key->register_key();
  fake.no_shortcuts = true;
  choice = "alt_space";
  key->register_key();
  choice = std::nullopt;
  key->register_key();
  fake.appear();
  EXPECT_TRUE(fake.bound().empty());
  EXPECT_FALSE(key->taken());
}

// A shortcut the desktop did not give, that the user declined in its dialog,
// or that the desktop took back, is held by nobody: the flag says which, and
// the desktop is not asked again behind the user's back, only when the user
// picks a shortcut.
TEST_F(QuickKeyTest, WhatTheDesktopAnsweredIsToldApartFromATakenKey) {
  struct Case {
    const char* name;
    Message why;
    bool granted_first;  // the desktop had given the key before it took it back
    bool (QuickKey::*says)() const;
  };
  const Case cases[] = {
      {"not given", shortcut_not_given_error("Alt+Space: the desktop did not give the shortcut"), false,
       &QuickKey::not_given},
      {"declined", shortcut_declined_error("Alt+Space: the shortcut was declined in the desktop's dialog"), false,
       &QuickKey::declined},
      {"withdrawn", shortcut_withdrawn_error("Alt+Space: the desktop closed the shortcut session"), true,
       &QuickKey::withdrawn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeGlobalShortcuts();
    fake.answer_later = true;
    choice = "alt_space";
    changed = 0;
    auto key = make();
    key->register_key();
    if (c.granted_first) fake.confirm("Alt+Space");
    EXPECT_FALSE(key->taken());

    fake.lose("Alt+Space", c.why);
    EXPECT_TRUE(key->taken());
    EXPECT_TRUE((*key.*c.says)());
    int says = key->unavailable() + key->withdrawn() + key->not_given() + key->declined();
    EXPECT_EQ(says, 1);
    EXPECT_EQ(changed, 1);
    const int binds = fake.binds;
    key->register_key();
    EXPECT_EQ(fake.binds, binds);
    EXPECT_TRUE((*key.*c.says)());

    choice = "alt_shift_space";
    key->register_key();
    fake.confirm("Alt+Shift+Space");
    EXPECT_FALSE(key->taken());
    EXPECT_FALSE((*key.*c.says)());
    EXPECT_EQ(changed, 2);
  }
}

}  // namespace
}  // namespace tw
