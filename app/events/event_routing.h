// Module events on their way to the shell: the few (module, event) pairs the
// shell reacts to itself, read from their payloads with forgiving rules, and
// the "module-event" form in which every event goes on to the pages.
// Routing takes no lock and never blocks: the emitting thread may hold the
// host lock, so each reaction hands its work to another thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/tray/tray_status.h"
#include "core/json.h"
#include "core/module.h"

namespace tw {

struct FocusReport {
  bool active = false;
  std::optional<uint32_t> minutes_left;
  bool operator==(const FocusReport&) const = default;
};

struct StartupReport {
  std::vector<std::string> names;
  bool pet_alert = true;
  bool operator==(const StartupReport&) const = default;
};

class EventReactions {
 public:
  virtual ~EventReactions() = default;
  virtual void on_break(Json payload) = 0;
  virtual void on_break_end() = 0;
  virtual void on_focus(FocusReport report) = 0;
  virtual void on_camera_mic(Json payload) = 0;
  virtual void on_startup_new(StartupReport report) = 0;
  virtual void on_startup_acknowledged() = 0;
  virtual void on_nap(NapStatus status) = 0;
  virtual void on_awake(std::optional<AwakeStatus> status) = 0;
  virtual void on_update_available(std::string version) = 0;
};

// Starts the reaction the event calls for, if any (ids and names compared
// exactly).
void route_module_event(const ModuleEvent& event, EventReactions& reactions);

// {"module":...,"name":...,"payload":...} in that order, compact; the payload
// as the module emitted it.
std::string module_event_text(const ModuleEvent& event);

// Display names of an "autostart.watch" "new" items array: "app_name" when it
// is a string, else "label" when it is a string, else the item is left out.
std::vector<std::string> startup_item_names(const Json& items);
NapStatus nap_status_from(const Json& payload);
std::optional<AwakeStatus> awake_status_from(const Json& payload);
FocusReport focus_report_from(const Json& payload);

}  // namespace tw
