/*
 * Tests how a dialog's answer reaches a waiting thread, from the bare pending value up to the pick
 * functions. ScriptedDialogs plays the user: a scripted answer arrives inside the pick call, any
 * other when the test gives it. What a detached thread produces comes back through a promise,
 * whose future the test waits on.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/thread.h"
#include "platform/dialogs/dialogs.h"
#include "platform/dialogs/dialogs_fake.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

TEST(BlockOn, ValueReadyBeforeOrAfterThePark) {
  {
    auto [pending, completer] = make_pending<int>();
    // No waker is stored yet; block_on finds the value at its first poll and does not park.
    completer.complete(4);
    EXPECT_EQ(block_on(std::move(pending)), 4);
  }
  // Completions racing with the waiter's park: no wake may be lost.
  for (int i = 0; i < 2000; ++i) {
    auto [pending, completer] = make_pending<int>();
    // The completion may fall before the poll, between poll and park, or after the park. In the
    // middle case the parker's token makes park return at once.
    std::thread producer([c = std::move(completer), i]() mutable { c.complete(i); });
    EXPECT_EQ(block_on(std::move(pending)), i);
    producer.join();
  }
}

TEST(BlockOn, CompleterDroppedUnansweredGivesTheEmptyAnswer) {
  auto [pending, completer] = make_pending<FolderPick>();
  std::thread dropper([c = std::move(completer)]() mutable {
    // Gives block_on time to park, so that the drop most likely has to wake it.
    std::this_thread::sleep_for(10ms);
    // The local takes over the slot and is destroyed at the end of this body, which completes with
    // an empty pick; the moved-from completer has no slot left and does nothing.
    auto gone = std::move(c);
  });
  EXPECT_EQ(block_on(std::move(pending)), std::nullopt);
  dropper.join();
}

TEST(BlockOn, FirstCompletionWins) {
  auto [pending, completer] = make_pending<int>();
  completer.complete(1);
  // Returns at the done_ check, so the slot still holds 1.
  completer.complete(2);
  EXPECT_EQ(block_on(std::move(pending)), 1);
}

TEST(PickFolderOnMain, ReturnsAtOnceAndTheWaiterRunsTheContinuation) {
  ScriptedDialogs dialogs;
  // Shared with the detached waiting thread, which may outlive the test body.
  auto result = std::make_shared<std::promise<std::pair<FolderPick, std::string>>>();
  auto answered = result->get_future();
  pick_folder_on_main(dialogs, {"/home/me/Music", "Allow access", false}, [result](FolderPick pick) {
    // The thread's name is sent along to prove that the continuation ran on the waiting thread,
    // not on the caller's.
    result->set_value({pick, current_thread_name()});
  });
  // The dialog is open, nobody has answered, and the call has returned.
  auto asked = dialogs.asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].folder);
  EXPECT_EQ(asked[0].folder_options.start_folder, "/home/me/Music");
  EXPECT_EQ(asked[0].folder_options.prompt, "Allow access");
  EXPECT_FALSE(asked[0].folder_options.can_create_folders);

  ASSERT_TRUE(dialogs.answer("/home/me/Music"));
  auto [pick, thread] = answered.get();
  EXPECT_EQ(pick, "/home/me/Music");
  EXPECT_EQ(thread, "dialog-wait");
}

TEST(PickFolderOnMain, CancelReachesTheContinuation) {
  ScriptedDialogs dialogs;
  // Scripted before the pick, so the answer is given inside pick_folder, perhaps before the
  // waiting thread first polls.
  dialogs.script(std::nullopt);
  auto result = std::make_shared<std::promise<FolderPick>>();
  auto answered = result->get_future();
  pick_folder_on_main(dialogs, {}, [result](FolderPick pick) { result->set_value(pick); });
  EXPECT_EQ(answered.get(), std::nullopt);
}

TEST(PickFolderOnMain, NoWaitingThreadStillEndsInTheCancelAnswer) {
  ScriptedDialogs dialogs;
  bool called = false;
  // Starts with a value, so that an empty result can only come from the continuation.
  FolderPick seen = "unset";
  // Capturing locals by reference works here because the starter refuses and the continuation runs
  // before the call returns.
  pick_folder_on_main(
      dialogs, {}, [&](FolderPick pick) {
        called = true;
        seen = pick;
      },
      [](std::function<void()>) { return false; });
  EXPECT_TRUE(called);
  EXPECT_EQ(seen, std::nullopt);
  EXPECT_TRUE(dialogs.asked().empty());  // no dialog that nobody would wait for
}

// Until the app installs the desktop's dialogs, a pick answers at once as
// cancelled; afterwards the installed ones are asked.
TEST(SystemDialogs, NoneInstalledAnswersCancelledThenTheInstalledOnesAnswer) {
  FolderPick seen = "unanswered";
  // This pick must come before the install below, as nothing puts the default back.
  system_dialogs().pick_folder({}, [&](FolderPick pick) { seen = std::move(pick); });
  EXPECT_EQ(seen, std::nullopt);
  static ScriptedDialogs fake;  // installed for the rest of the process
  fake.script("/picked");
  install_system_dialogs(fake);
  system_dialogs().pick_folder({}, [&](FolderPick pick) { seen = std::move(pick); });
  EXPECT_EQ(seen, "/picked");
}

TEST(FilePick, WaitedForOnAnotherThread) {
  ScriptedDialogs dialogs;
  auto pending = start_file_pick(dialogs, {"Import a pet", "Pets", {"*.mibo"}});
  // The request was recorded before start_file_pick returned, so this thread finds it open however
  // early it runs.
  std::thread user([&] {
    std::this_thread::sleep_for(10ms);
    dialogs.answer("/tmp/cat.mibo");
  });
  EXPECT_EQ(block_on(std::move(pending)), "/tmp/cat.mibo");
  user.join();
  ASSERT_EQ(dialogs.asked().size(), 1u);
  EXPECT_EQ(dialogs.asked()[0].file_options.patterns, std::vector<std::string>{"*.mibo"});
}

}  // namespace
}  // namespace tw
