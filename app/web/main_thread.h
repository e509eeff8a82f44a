// The main thread owns every window, webview and the tray icon. Other threads
// reach them only by posting a job here.
#pragma once

#include <chrono>

#include "core/module.h"

namespace tw {

// Called once, first thing, on the thread that will run the event loop.
void mark_main_thread();
bool on_main_thread();

// Queues the job to the event loop; jobs run in the order they were posted.
// Once the loop has ended, posted jobs never run.
void post_to_main(Job job);
// Queues the job to the event loop, to run once the delay has passed.
void post_to_main_after(std::chrono::milliseconds delay, Job job);
// Runs the job at once when called on the main thread, else posts it.
void run_on_main(Job job);
// run_on_main as the host's MainRunner.
MainRunner main_thread_runner();

}  // namespace tw
