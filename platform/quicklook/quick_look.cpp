/*
 * Shows files in the preview panel and polls until it closes, then runs the waiting callbacks.
 * Each successful opening takes a new source number and starts a chain of timer, watch and
 * visibility query, which goes on while the panel is visible and that number is current. One
 * shared instance, made on first use, serves the free functions at the end.
 */
#include "platform/quicklook/quick_look.h"

#include "core/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace tw {

// On Linux the first thread's id equals the process id; other threads have ids of their own.
bool on_first_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

QuickLook::QuickLook(std::shared_ptr<PreviewPanel> panel, MainTimer timer, std::function<bool()> on_main_thread)
    : panel_(std::move(panel)),
      timer_(std::move(timer)),
      on_main_thread_(std::move(on_main_thread)),
      self_(std::make_shared<QuickLook*>(this)) {}

// Pending timers and panel answers hold only a weak reference; once this is
// gone they do nothing. The waiting callbacks are dropped without running.
QuickLook::~QuickLook() { *self_ = nullptr; }

namespace {

// Gives null both when the shared cell is freed and when the destructor has cleared it. The result
// does not keep the object alive, so each callback looks it up anew.
QuickLook* alive(const std::weak_ptr<QuickLook*>& weak) {
  auto strong = weak.lock();
  return strong ? *strong : nullptr;
}

Message preview_failed(const Status& status) {
  Message e("error.search.preview_failed");
  if (!status.ok()) {
    if (const std::string* detail = status.error().param("detail")) e.with("detail", *detail);
  }
  return e;
}

}  // namespace

void QuickLook::open(const std::string& path, std::function<void()> on_close,
                     std::function<void(Message)> on_failure) {
  if (!on_main_thread_()) {
    on_failure(Message("error.search.preview_failed").with("detail", "not on the main thread"));
    return;
  }
  std::weak_ptr<QuickLook*> weak = self_;
  panel_->show(path, [weak, on_close = std::move(on_close), on_failure = std::move(on_failure)](Status shown) mutable {
    QuickLook* self = alive(weak);
    if (!self) return;
    // Returns before a source number is taken, so the watch of an earlier file goes on
    // undisturbed.
    if (!shown.ok()) {
      on_failure(preview_failed(shown));
      return;
    }
    // A new source replaces the one the panel showed; the callbacks of
    // earlier openings keep waiting for the same close.
    uint64_t source = ++self->next_source_;
    // Numbers start at 1, leaving 0 for an empty slot. After openings 1 and 2, the timer of 1
    // finds 2 current and stops, so a single chain polls for both callbacks.
    self->current_ = source;
    self->on_close_.push_back(std::move(on_close));
    self->schedule_watch(source);
  });
}

void QuickLook::schedule_watch(uint64_t source) {
  std::weak_ptr<QuickLook*> weak = self_;
  timer_(kPreviewWatchInterval, [weak, source] {
    if (QuickLook* self = alive(weak)) self->watch(source);
  });
}

void QuickLook::watch(uint64_t source) {
  // A replaced source's watch ends here.
  if (current_ != source) return;
  std::weak_ptr<QuickLook*> weak = self_;
  panel_->query_visible([weak, source](bool visible) {
    QuickLook* self = alive(weak);
    // Checked again because the answer may come after another opening; a stale "not visible" would
    // end the new source's watch.
    if (!self || self->current_ != source) return;
    if (visible) {
      self->schedule_watch(source);
      return;
    }
    self->panel_->release();
    // The list is moved out and the slot emptied before the callbacks run, so one that opens
    // another file starts a fresh wait.
    auto callbacks = std::move(self->on_close_);
    self->on_close_.clear();
    self->current_ = 0;
    for (auto& callback : callbacks) {
      if (callback) callback();
    }
  });
}

namespace {

std::mutex shared_lock;
std::unique_ptr<QuickLook>& shared_slot() {
  static std::unique_ptr<QuickLook> slot;
  return slot;
}

void log_failure(const char* area, const Message& error) {
  log_line(area, "Quick Look: " + error.text());
}

}  // namespace

QuickLook& shared_quick_look() {
  std::lock_guard lock(shared_lock);
  auto& slot = shared_slot();
  // Made under the lock, so two first callers cannot create two panels.
  if (!slot) slot = make_system_quick_look();
  return *slot;
}

void set_shared_quick_look(std::unique_ptr<QuickLook> quick_look) {
  std::lock_guard lock(shared_lock);
  // A null pointer empties the slot, and the next use makes the system's panel again.
  shared_slot() = std::move(quick_look);
}

void open_quick_look(const std::string& path, const ModuleContext& search) {
  // The context is captured by value, since the panel may close long after this call returns.
  auto emit_closed = [search] { search.emit_json("preview_closed", Json::object()); };
  shared_quick_look().open(path, emit_closed, [emit_closed](Message error) {
    emit_closed();
    log_failure("search", error);
  });
}

void open_quick_look(const std::string& path) {
  shared_quick_look().open(path, nullptr, [](Message error) { log_failure("disk", error); });
}

void run_preview_on_main(const MainRunner& runner, std::string path) {
  // Without a runner the request is dropped, with no log line.
  if (!runner) return;
  (*runner)([path = std::move(path)] { open_quick_look(path); });
}

}  // namespace tw
