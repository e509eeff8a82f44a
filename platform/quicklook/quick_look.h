// The system preview panel: one floating panel of the desktop that shows one
// file at a time. Opening it again while it is up swaps the file at once.
// Whoever opened it may leave a callback for the moment it closes; a watch
// looks every half second while the panel is up, and once it is gone runs
// the callbacks of every opening since the last close, oldest first.
//
// On Linux the panel is GNOME's previewer (org.gnome.NautilusPreviewer over
// D-Bus) where the session has one, else the app's own preview window, which
// the shell installs. Everything here runs on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/result.h"

namespace tw {

// The panel as the desktop offers it.
class PreviewPanel {
 public:
  virtual ~PreviewPanel() = default;
  // Shows the file in place of what the panel showed. `done` runs once on
  // the main thread, at once or later, with the outcome.
  virtual void show(const std::string& path, std::function<void(Status)> done) = 0;
  // Whether the panel is still on screen; `done` runs once on the main thread.
  virtual void query_visible(std::function<void(bool)> done) = 0;
  // The panel has closed: let go of the item it showed.
  virtual void release() {}
};

// Runs a job on the main thread after a delay.
using MainTimer = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

inline constexpr std::chrono::milliseconds kPreviewWatchInterval{500};

class QuickLook {
 public:
  QuickLook(std::shared_ptr<PreviewPanel> panel, MainTimer timer, std::function<bool()> on_main_thread);
  ~QuickLook();
  QuickLook(const QuickLook&) = delete;
  QuickLook& operator=(const QuickLook&) = delete;

  // Shows the file. `on_close` runs once when the panel closes after this
  // opening. Fails with "error.search.preview_failed" off the main thread
  // or when the panel cannot show the file; a failed opening changes
  // nothing and `on_failure` runs instead (later, when the panel answers
  // later).
  void open(const std::string& path, std::function<void()> on_close, std::function<void(Message)> on_failure);

  // Whether an opening waits for the panel to close (for tests).
  bool waiting() const { return current_ != 0; }

 private:
  void schedule_watch(uint64_t source);
  void watch(uint64_t source);

  std::shared_ptr<PreviewPanel> panel_;
  MainTimer timer_;
  std::function<bool()> on_main_thread_;
  // The slot: the callbacks waiting for the close and the source the panel
  // shows (0: the slot is empty). A source is one successful opening.
  std::vector<std::function<void()>> on_close_;
  uint64_t current_ = 0;
  uint64_t next_source_ = 0;
  // Lets a late answer of the panel find out that this object is gone.
  std::shared_ptr<QuickLook*> self_;
};

// The process's panel: GNOME's previewer or the app's own window.
QuickLook& shared_quick_look();
// The system's panel, made afresh (used by shared_quick_look).
std::unique_ptr<QuickLook> make_system_quick_look();
// Puts another panel in place of the system's (tests, and the shell when it
// must).
void set_shared_quick_look(std::unique_ptr<QuickLook> quick_look);

// The app's own preview window, for sessions without a desktop previewer.
struct OwnPreviewWindow {
  std::function<Status(const std::string& path)> show;
  std::function<bool()> visible;
};
// The shell installs it once its window exists; without it and without a
// desktop previewer, an opening fails.
void set_own_preview_window(OwnPreviewWindow window);

// The main-thread job of "preview" of "search.files": opens the panel, and
// emits "preview_closed" {} through the module's context when it closes. A
// failed opening emits "preview_closed" at once (so the quick panel lets go
// of its hold) and logs "[search] Quick Look: " and the error key.
void open_quick_look(const std::string& path, const ModuleContext& search);
// The same for "disk.usage": no event, and the log line begins "[disk]".
void open_quick_look(const std::string& path);
// Hands the disk module's opening to its main-thread runner.
void run_preview_on_main(const MainRunner& runner, std::string path);

// The calling thread is the process's first thread, the one that runs the
// event loop.
bool on_first_thread();

}  // namespace tw
