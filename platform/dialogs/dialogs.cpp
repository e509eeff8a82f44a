/*
 * Joins dialogs that answer through a callback to threads that wait with block_on. Each pick makes
 * a pending value and its completer: the completer goes into the dialog's callback, the pending
 * side to a detached thread or back to the caller. A process-wide pointer selects the system
 * dialogs and starts at an object that cancels every pick.
 */
#include "platform/dialogs/dialogs.h"

#include <atomic>
#include <memory>

#include "core/thread.h"

namespace tw {

DetachedStarter detached_thread_starter() {
  return [](std::function<void()> body) {
    auto thread = spawn_named("dialog-wait", std::move(body));
    if (!thread.ok()) return false;
    // Nobody joins it: it ends as soon as the dialog has answered.
    thread->detach();
    return true;
  };
}

namespace {

class NoDialogs final : public Dialogs {
 public:
  void pick_folder(const FolderDialogOptions&, Done done) override { done(std::nullopt); }
  void pick_file(const FileDialogOptions&, Done done) override { done(std::nullopt); }
};

NoDialogs no_dialogs;
std::atomic<Dialogs*> installed{&no_dialogs};

// Dialogs::Done must be copyable; the completer is not, so it is shared.
template <class T>
Dialogs::Done completing(Completer<T> completer) {
  // When the last copy of the callback goes, so does the completer, and a dialog that drops it
  // unanswered still ends the wait with none.
  auto shared = std::make_shared<Completer<T>>(std::move(completer));
  return [shared](std::optional<std::string> answer) { shared->complete(std::move(answer)); };
}

}  // namespace

Dialogs& system_dialogs() { return *installed.load(std::memory_order_acquire); }

// Pairs with the acquire load above: a thread that sees the new pointer also sees the object
// behind it fully built.
void install_system_dialogs(Dialogs& dialogs) { installed.store(&dialogs, std::memory_order_release); }

void pick_folder_on_main(Dialogs& dialogs, const FolderDialogOptions& options, std::function<void(FolderPick)> then,
                         const DetachedStarter& start) {
  auto [pending, completer] = make_pending<FolderPick>();
  // Shared because the thread's body needs it, and so does the path below when the thread did not
  // start.
  auto continuation = std::make_shared<std::function<void(FolderPick)>>(std::move(then));
  bool started = start([pending = std::move(pending), continuation]() mutable {
    (*continuation)(block_on(std::move(pending)));
  });
  if (!started) {
    (*continuation)(std::nullopt);
    return;
  }
  // An answer given before the new thread first polls is kept in the slot, so the dialog need not
  // wait for the thread.
  dialogs.pick_folder(options, completing(std::move(completer)));
}

Pending<FolderPick> start_folder_pick(Dialogs& dialogs, const FolderDialogOptions& options) {
  auto [pending, completer] = make_pending<FolderPick>();
  dialogs.pick_folder(options, completing(std::move(completer)));
  return std::move(pending);
}

Pending<FilePick> start_file_pick(Dialogs& dialogs, const FileDialogOptions& options) {
  auto [pending, completer] = make_pending<FilePick>();
  dialogs.pick_file(options, completing(std::move(completer)));
  return std::move(pending);
}

}  // namespace tw
