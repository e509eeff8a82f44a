// The native file and folder dialogs, and the hand-over that lets a module
// method ask for one without waiting: the main thread opens the dialog and
// returns to its event loop, a waiting thread blocks until the user answers
// and then runs the module's continuation. On Linux the dialogs are GTK's
// native file choosers (platform/dialogs_gtk, installed by the app); tests
// use a scripted stand-in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs/block_on.h"

namespace tw {

// The chosen path, or none when the user cancelled.
using FolderPick = std::optional<std::string>;
using FilePick = std::optional<std::string>;

struct FolderDialogOptions {
  std::string start_folder;  // empty: the dialog's default place
  std::string prompt;        // empty: none
  bool can_create_folders = true;
};

struct FileDialogOptions {
  std::string prompt;
  std::string filter_name;            // "Tidewell pets"
  std::vector<std::string> patterns;  // "*.mibo"; empty: every file
};

class Dialogs {
 public:
  using Done = std::function<void(std::optional<std::string>)>;
  virtual ~Dialogs() = default;
  // On the main thread: shows the dialog (one folder, folders only, no
  // parent window) and returns at once. `done` runs once, on the main loop,
  // when the user answers.
  virtual void pick_folder(const FolderDialogOptions& options, Done done) = 0;
  // The same for one existing file.
  virtual void pick_file(const FileDialogOptions& options, Done done) = 0;
};

// The desktop's dialogs, main thread only: the ones installed when the
// app's toolkit came up. Before that, and in programs that install none,
// every pick answers at once as cancelled.
Dialogs& system_dialogs();
// Called once on the main thread, before any module can ask for a dialog.
void install_system_dialogs(Dialogs& dialogs);

// Starts a thread that runs `body` and is not joined; false when it could
// not be started.
using DetachedStarter = std::function<bool(std::function<void()> body)>;
// A named thread ("dialog-wait"), detached: it ends when the answer comes.
DetachedStarter detached_thread_starter();

// The body of the "choose_folder" and "ask_access" jobs, on the main thread:
// opens the dialog and hands the wait for the answer to a new thread, which
// runs `then` with it. When no thread can be started the dialog is not
// shown and `then` runs at once with none, as if the user had cancelled, so
// the page still hears back.
void pick_folder_on_main(Dialogs& dialogs, const FolderDialogOptions& options, std::function<void(FolderPick)> then,
                         const DetachedStarter& start = detached_thread_starter());

// A folder or file pick whose answer another thread waits for with block_on.
Pending<FolderPick> start_folder_pick(Dialogs& dialogs, const FolderDialogOptions& options);
Pending<FilePick> start_file_pick(Dialogs& dialogs, const FileDialogOptions& options);

}  // namespace tw
