/*
 * Compares an event's module and name with a fixed set of pairs, reads the payload into a small
 * typed value and calls the matching reaction on the caller's own thread. The payload readers
 * share one lookup that answers JSON null for anything absent, so a payload of the wrong shape
 * ends in a default instead of an exception. Independently of routing, any event can be turned
 * into the JSON text meant for the pages.
 */
#include "app/events/event_routing.h"

#include <limits>

namespace tw {

namespace {

// The reference points into the payload or to one shared null, so the payload must outlive it.
const Json& member(const Json& payload, const char* key) {
  static const Json missing;
  if (!payload.is_object()) return missing;
  auto it = payload.find(key);
  return it == payload.end() ? missing : *it;
}

std::optional<uint64_t> non_negative_integer(const Json& v) {
  // Unsigned is tested first because a value above the int64_t range would not survive the signed
  // read below. Floats are refused even when whole, such as 2.0.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

}  // namespace

std::vector<std::string> startup_item_names(const Json& items) {
  std::vector<std::string> names;
  if (!items.is_array()) return names;
  for (const Json& item : items) {
    const Json& app = member(item, "app_name");
    const Json& label = member(item, "label");
    // Only the type decides: an empty "app_name" is kept as an empty name and "label" is not
    // consulted.
    if (app.is_string()) {
      names.push_back(app.get<std::string>());
    } else if (label.is_string()) {
      names.push_back(label.get<std::string>());
    }
  }
  return names;
}

NapStatus nap_status_from(const Json& payload) {
  const Json& active = member(payload, "active");
  if (!(active.is_boolean() && active.get<bool>())) return NotNapping{};
  // A missing, negative or fractional "ends_at" does not cancel the nap; it only leaves it without
  // an end.
  if (auto ends = non_negative_integer(member(payload, "ends_at"))) return NappingUntil{*ends};
  return NappingUntilWoken{};
}

// Empty means not being kept awake. Once "active" is true, an unknown or missing mode still counts
// as on, and "minutes" without a usable end gets 0.
std::optional<AwakeStatus> awake_status_from(const Json& payload) {
  const Json& active = member(payload, "active");
  if (!(active.is_boolean() && active.get<bool>())) return std::nullopt;
  const Json& mode = member(payload, "mode");
  std::string m = mode.is_string() ? mode.get<std::string>() : "";
  if (m == "minutes") return AwakeMinutes{non_negative_integer(member(payload, "ends_at")).value_or(0)};
  if (m == "downloads") return AwakeDownloads{};
  if (m == "idle") return AwakeIdle{};
  return AwakeOn{};
}

FocusReport focus_report_from(const Json& payload) {
  FocusReport r;
  const Json& active = member(payload, "active");
  r.active = active.is_boolean() && active.get<bool>();
  if (auto left = non_negative_integer(member(payload, "minutes_left"))) {
    constexpr uint64_t max = std::numeric_limits<uint32_t>::max();
    // Clamped before the cast, which would wrap: 5000000000 becomes 4294967295 instead of
    // 705032704.
    r.minutes_left = static_cast<uint32_t>(*left > max ? max : *left);
  }
  return r;
}

// A known module with an unlisted event name matches its outer branch and then calls nothing.
void route_module_event(const ModuleEvent& e, EventReactions& r) {
  const std::string& m = e.module;
  const std::string& n = e.name;
  if (m == "reminder.break") {
    if (n == "break") r.on_break(e.payload);
    else if (n == "break_end") r.on_break_end();
    else if (n == "focus") r.on_focus(focus_report_from(e.payload));
  } else if (m == "privacy.camera_mic") {
    if (n == "state") r.on_camera_mic(e.payload);
  } else if (m == "autostart.watch") {
    if (n == "new") {
      const Json& alert = member(e.payload, "pet_alert");
      // A "pet_alert" that is missing or not a boolean counts as true.
      r.on_startup_new({startup_item_names(member(e.payload, "items")),
                        alert.is_boolean() ? alert.get<bool>() : true});
    } else if (n == "acknowledged") {
      r.on_startup_acknowledged();
    }
  } else if (m == "pet.desktop") {
    if (n == "nap") r.on_nap(nap_status_from(e.payload));
  } else if (m == "power.awake") {
    if (n == "state") r.on_awake(awake_status_from(e.payload));
  } else if (m == "app.update") {
    const Json& version = member(e.payload, "version");
    if (n == "available" && version.is_string()) r.on_update_available(version.get<std::string>());
  }
}

std::string module_event_text(const ModuleEvent& e) {
  // Each part is serialised on its own, so quotes inside a module id or name are escaped.
  return "{\"module\":" + to_json_text(Json(e.module)) + ",\"name\":" + to_json_text(Json(e.name)) +
         ",\"payload\":" + to_json_text(e.payload) + "}";
}

}  // namespace tw
