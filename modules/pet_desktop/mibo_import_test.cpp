/*
 * Runs the import with scripted dialogs and real threads. The fixture's context queues each event
 * under a mutex and next_event takes them out in order, which is how a test waits for the worker.
 * Packages are written to a temporary folder and installed below it.
 */
#include "modules/pet_desktop/mibo_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "modules/pet_desktop/mibo_package.h"
#include "modules/pet_desktop/pet_form.h"
#include "modules/pet_desktop/testing/package_fixture.h"
#include "platform/dialogs/dialogs_fake.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs out of each other's folders.
    dir_ = fs::temp_directory_path() / ("tw-import-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    context_.id = "pet.desktop";
    // Called from the worker thread in most cases, hence the lock and the wake-up.
    context_.events = std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
      cv_.notify_all();
    });
    target_.forms_dir = dir_ / "mibos";
    target_.reload = std::make_shared<std::atomic<bool>>(false);
    target_.count = [this](std::string_view key) {
      std::lock_guard lock(mutex_);
      counted_.emplace_back(key);
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Blocks until an event is there. It has no time limit, so an import that emits nothing hangs
  // the test instead of failing it.
  ModuleEvent next_event() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !events_.empty(); });
    ModuleEvent e = std::move(events_.front());
    events_.erase(events_.begin());
    return e;
  }

  fs::path dir_;
  ModuleContext context_;
  PackageTarget target_;
  ScriptedDialogs dialogs_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ModuleEvent> events_;
  std::vector<std::string> counted_;
};

// Three imports in a row share one target, so the counter at the end shows that only the
// successful one was counted.
TEST_F(Import, CancelledPickedAndBroken) {
  dialogs_.script(std::nullopt);
  pick_package_dialog(dialogs_, context_, target_, "Mibo");
  ModuleEvent cancelled = next_event();
  EXPECT_EQ(cancelled.name, "import_cancelled");
  EXPECT_EQ(cancelled.payload, Json::object());
  ASSERT_EQ(dialogs_.asked().size(), 1u);
  EXPECT_FALSE(dialogs_.asked()[0].folder);
  EXPECT_EQ(dialogs_.asked()[0].file_options.filter_name, "Mibo");
  EXPECT_EQ(dialogs_.asked()[0].file_options.patterns, std::vector<std::string>{"*.[mM][iI][bB][oO]"});

  pet_testing::write_file(dir_ / "fox.Mibo", pet_testing::PackageSpec().build());
  // The answer comes while the thread already waits, as a user's would.
  pick_package_dialog(dialogs_, context_, target_, "Pets");
  while (!dialogs_.answer((dir_ / "fox.Mibo").string())) std::this_thread::yield();
  ModuleEvent imported = next_event();
  EXPECT_EQ(imported.module, "pet.desktop");
  EXPECT_EQ(imported.name, "imported");
  EXPECT_EQ(imported.payload["mibo"]["id"], "fox");
  EXPECT_EQ(imported.payload["mibo"]["name"]["en"], "Fox");
  // The flag is stored before the event is emitted, so it can be read here without waiting
  // further.
  EXPECT_TRUE(target_.reload->load());
  EXPECT_TRUE(form_json_exists(target_.forms_dir, "fox"));

  // A file that cannot be read is reported like one that is no package.
  dialogs_.script((dir_ / "missing.mibo").string());
  pick_package_dialog(dialogs_, context_, target_, "Mibo");
  ModuleEvent failed = next_event();
  EXPECT_EQ(failed.name, "import_failed");
  EXPECT_EQ(failed.payload["error"]["key"], "error.mibo.not_a_package");
  // The counter is filled on the worker thread, so the list is read under the same lock.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(counted_, std::vector<std::string>{"pet.imported"});
}

TEST_F(Import, NoThreadNoDialog) {
  // Drops the body without running it, as a failed thread start would. The event then comes from
  // the calling thread and is already queued when next_event looks.
  ImportStarter refuse = [](std::function<void()>) -> Result<void, std::string> {
    return Err{std::string("Resource temporarily unavailable")};
  };
  pick_package_dialog(dialogs_, context_, target_, "Mibo", refuse);
  ModuleEvent failed = next_event();
  EXPECT_EQ(failed.name, "import_failed");
  EXPECT_EQ(failed.payload["error"],
            Json::parse(R"({"key": "error.pet.thread", "params": {"detail": "Resource temporarily unavailable"}})"));
  EXPECT_TRUE(dialogs_.asked().empty());
}

}  // namespace
}  // namespace tw
