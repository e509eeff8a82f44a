// The quick panel's window commands for the pages: quick_resize, quick_hold,
// quick_hide, quick_focus and quick_menu. All of them act on the main thread;
// quick_menu replies at once and pops the menu up afterwards, since the menu
// runs until the user closes it.
#pragma once

#include <functional>

#include "app/ipc/dispatcher.h"
#include "app/quick/quick_panel.h"

namespace tw {

void add_quick_commands(Dispatcher& d, QuickPanel& panel, std::function<void(std::function<void()>)> post_to_main);

}  // namespace tw
