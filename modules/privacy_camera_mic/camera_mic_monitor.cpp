/*
 * Turns polled device states into sessions. Each cycle compares what the probes report with open_,
 * then opens, extends or closes sessions there and hands the closed ones to history_, whose file
 * is rewritten whole. Each list has its own mutex, and no method holds both at once. A "state"
 * event goes out when a cycle changed something or the pet alert is set. load_history replaces the
 * list in memory, so it belongs before the first cycle.
 */
#include "modules/privacy_camera_mic/camera_mic_monitor.h"

#include <algorithm>
#include <chrono>

#include "core/state_file.h"

namespace tw {

int64_t unix_seconds_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<int64_t>(0, s);
}

CameraMicMonitor::CameraMicMonitor(std::shared_ptr<const CaptureProbes> probes, Clock clock,
                                   std::filesystem::path history_path, Emit emit, bool history, bool pet_alert)
    : probes_(std::move(probes)),
      clock_(std::move(clock)),
      history_path_(std::move(history_path)),
      emit_(std::move(emit)),
      history_on_(history),
      pet_alert_(pet_alert) {}

void CameraMicMonitor::load_history() {
  if (!history_on_) return;
  // Only a regular file is read, never through a link; anything else counts
  // as no history.
  auto text = read_state_file(history_path_);
  if (!text.ok()) return;
  auto parsed = parse_history(*text);
  if (!parsed) return;
  std::lock_guard lock(history_mutex_);
  history_ = std::move(*parsed);
}

void CameraMicMonitor::cycle() {
  auto devices = probes_->capture_devices();
  bool camera_on = false;
  bool microphone_on = false;
  // Several devices of one kind count as one: moving from one microphone to another between two
  // cycles neither closes a session nor opens one.
  for (const auto& d : devices) {
    if (!d.in_use) continue;
    (d.kind == DeviceKind::camera ? camera_on : microphone_on) = true;
  }
  // No probe can tell which process uses a camera.
  std::vector<App> mic_apps = microphone_on ? probes_->microphone_apps() : std::vector<App>{};
  // The clock is passed in and may return less than zero: -50 gives a session that started at 0.
  int64_t now = std::max<int64_t>(0, clock_());

  bool changed = false;
  std::vector<Session> closed;
  {
    std::lock_guard lock(open_mutex_);
    // Camera comes first, which fixes the order in which two sessions closed by the same cycle
    // enter the history.
    for (DeviceKind kind : {DeviceKind::camera, DeviceKind::microphone}) {
      bool on = kind == DeviceKind::camera ? camera_on : microphone_on;
      auto it = std::find_if(open_.begin(), open_.end(), [&](const Session& s) { return s.kind == kind; });
      if (it != open_.end() && !on) {
        Session s = std::move(*it);
        open_.erase(it);
        s.ended = now;
        closed.push_back(std::move(s));
        changed = true;
      } else if (it == open_.end() && on) {
        open_.push_back({kind, now, std::nullopt, {}});
        changed = true;
      }
    }
    // Runs after the opening step, so that a new microphone session gets its apps in the same
    // cycle and goes out in one event.
    for (DeviceKind kind : {DeviceKind::camera, DeviceKind::microphone}) {
      const std::vector<App>& current = kind == DeviceKind::camera ? std::vector<App>{} : mic_apps;
      auto it = std::find_if(open_.begin(), open_.end(), [&](const Session& s) { return s.kind == kind; });
      if (it == open_.end()) continue;
      // Apps that have gone stay listed, so the size can only grow. With arecord and zoom known,
      // zoom again makes three entries, then two: no change. A new pulse leaves three and counts
      // as one.
      size_t before = it->apps.size();
      it->apps.insert(it->apps.end(), current.begin(), current.end());
      sort_unique_apps(it->apps);
      if (it->apps.size() > before) changed = true;
    }
  }

  if (!closed.empty() && history_on_) {
    {
      std::lock_guard lock(history_mutex_);
      for (auto& s : closed) history_.push_back(std::move(s));
      // The oldest are at the front: of 201 sessions the first is dropped.
      if (history_.size() > kHistoryLimit) history_.erase(history_.begin(), history_.end() - kHistoryLimit);
    }
    // Switched off in between: the history was emptied and its file removed.
    if (history_on_) {
      std::lock_guard lock(history_mutex_);
      write_history_locked();
    }
  }
  // Sent with no lock held, because state_payload takes open_mutex_ and a std::mutex must not be
  // locked twice by one thread.
  if (changed) emit_(state_payload());
}

Json CameraMicMonitor::state_payload() const {
  Json camera = nullptr;
  Json microphone = nullptr;
  {
    std::lock_guard lock(open_mutex_);
    for (const auto& s : open_) {
      Json& slot = s.kind == DeviceKind::camera ? camera : microphone;
      if (slot.is_null()) slot = session_json(s);
    }
  }
  return Json{{"camera", std::move(camera)}, {"microphone", std::move(microphone)}, {"pet_alert", pet_alert_.load()}};
}

Json CameraMicMonitor::history_json() const {
  std::vector<Session> copy;
  {
    std::lock_guard lock(history_mutex_);
    copy = history_;
  }
  Json out = Json::array();
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) out.push_back(session_json(*it));
  return out;
}

void CameraMicMonitor::set_pet_alert(bool on) {
  pet_alert_ = on;
  emit_(state_payload());
}

// Switching on reads no file; it only lets sessions that close from then on be recorded.
void CameraMicMonitor::set_history(bool on) {
  history_on_ = on;
  if (on) return;
  std::lock_guard lock(history_mutex_);
  history_.clear();
  remove_history_locked();
}

void CameraMicMonitor::clear_history() {
  std::lock_guard lock(history_mutex_);
  history_.clear();
  remove_history_locked();
}

void CameraMicMonitor::write_history_locked() {
  // A failed write leaves the history in memory; the next closing session
  // tries again.
  (void)write_state_file(history_path_, history_file_text(history_), "json.tmp");
}

// The caller holds history_mutex_, as for writing. The error_code form does not throw, and a file
// that is already gone is no error.
void CameraMicMonitor::remove_history_locked() {
  std::error_code ec;
  std::filesystem::remove(history_path_, ec);
}

}  // namespace tw
