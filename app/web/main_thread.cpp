/*
 * Hands jobs to the GLib main loop from any thread and tells whether the caller is on the thread
 * marked as main.
 */
#include "app/web/main_thread.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace tw {

namespace {
std::thread::id g_main_id;

gboolean run_job(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<Job*>(data); }
}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void post_to_main(Job job) {
  if (!job) return;
  // The source owns the heap copy: run_job runs it once, and free_job deletes it when the source
  // is removed.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job(std::move(job)), free_job);
}

void post_to_main_after(std::chrono::milliseconds delay, Job job) {
  if (!job) return;
  // A negative delay would wrap to a huge guint, so it counts as 0.
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<int64_t>(0, delay.count())), run_job,
                     new Job(std::move(job)), free_job);
}

void run_on_main(Job job) {
  if (!job) return;
  if (on_main_thread()) {
    job();
  } else {
    post_to_main(std::move(job));
  }
}

MainRunner main_thread_runner() {
  static const MainRunner runner = std::make_shared<const std::function<void(Job)>>(run_on_main);
  return runner;
}

}  // namespace tw
