// The shell's reactions to "break" and "break_end": hide the pet and open the
// break windows; close them and bring the pet back as the settings say.
#pragma once

#include <functional>
#include <memory>

#include "app/breaks/break_windows.h"
#include "app/breaks/notices.h"
#include "app/runtime/app_state.h"
#include "app/runtime/hooks.h"
#include "core/module.h"
#include "platform/shortcut/global_shortcut.h"

namespace tw {

// The break windows and the notice window, once the shell's webviews exist;
// touched on the main thread only.
struct BreakWindowsSlot {
  std::unique_ptr<BreakWindows> windows;
  std::unique_ptr<NoticeWindow> notice;
};

// Fills the break hooks and the window-closed notice. `post` queues a job for
// the main thread; the windows open once the slot holds them. Without a tray
// host the notice tells how to reach the app other than by its icon.
std::shared_ptr<BreakWindowsSlot> install_break_hooks(ShellHooks& hooks, AppState& state,
                                                      std::function<void(Job)> post, bool tray_host);

// Fills the key-taken check: a moment after it starts (the shortcut's
// registration settles first), it tries the other shortcuts through
// `shortcuts` on the main thread and opens the notice there. `taken` reads
// whether the quick panel's shortcut could not be registered, `unavailable`
// whether that is because the desktop has no global shortcuts, `answered`
// whether the desktop itself answered without it (KeyTakenCheck).
void install_key_taken_check(ShellHooks& hooks, AppState& state, std::function<bool()> taken,
                             std::function<bool()> unavailable, std::function<bool()> answered,
                             GlobalShortcuts& shortcuts, std::function<void(Job)> post,
                             std::shared_ptr<BreakWindowsSlot> slot);

}  // namespace tw
