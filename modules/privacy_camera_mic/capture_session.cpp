/*
 * Converts sessions to and from JSON. Replies and events go through session_json, the file through
 * history_file_text, and parse_history reads the file back by way of read_session and read_app.
 * The readers check type and range before they take a value, and one misfit anywhere refuses the
 * whole text, so a caller gets a complete list or none.
 */
#include "modules/privacy_camera_mic/capture_session.h"

namespace tw {

namespace {

Json app_json(const App& a) { return Json{{"name", a.name}, {"system", a.system}}; }

std::optional<DeviceKind> kind_of(const Json& v) {
  if (v == "camera") return DeviceKind::camera;
  if (v == "microphone") return DeviceKind::microphone;
  return std::nullopt;
}

// Takes {"name", "system"} or [name, system]. Any other shape leaves both pointers null and is
// refused by the same check as a missing field.
std::optional<App> read_app(const Json& v) {
  const Json* name = nullptr;
  const Json* system = nullptr;
  if (v.is_object()) {
    auto n = v.find("name");
    auto s = v.find("system");
    if (n != v.end()) name = &*n;
    if (s != v.end()) system = &*s;
  } else if (v.is_array() && v.size() == 2) {
    name = &v[0];
    system = &v[1];
  }
  if (!name || !system || !name->is_string() || !system->is_boolean()) return std::nullopt;
  return App{name->get<std::string>(), system->get<bool>()};
}

// Only "ended" may be missing, and only in the object form; the array form needs all four places,
// with null for a session without an end.
std::optional<Session> read_session(const Json& v) {
  const Json* kind = nullptr;
  const Json* started = nullptr;
  const Json* ended = nullptr;
  const Json* apps = nullptr;
  if (v.is_object()) {
    auto find = [&](const char* key) -> const Json* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    kind = find("kind");
    started = find("started");
    ended = find("ended");
    apps = find("apps");
  } else if (v.is_array() && v.size() == 4) {
    kind = &v[0];
    started = &v[1];
    ended = &v[2];
    apps = &v[3];
  }
  if (!kind || !started || !apps) return std::nullopt;
  Session s;
  auto k = kind_of(*kind);
  if (!k || !started->is_number_integer() || !apps->is_array()) return std::nullopt;
  // A larger unsigned value would not fit int64_t: 9223372036854775808 would turn into a negative
  // time. Negative integers are stored signed and pass.
  if (started->is_number_unsigned() && started->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  s.kind = *k;
  s.started = started->get<int64_t>();
  if (ended && !ended->is_null()) {
    if (!ended->is_number_integer()) return std::nullopt;
    if (ended->is_number_unsigned() && ended->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    s.ended = ended->get<int64_t>();
  }
  for (const Json& a : *apps) {
    auto app = read_app(a);
    if (!app) return std::nullopt;
    s.apps.push_back(std::move(*app));
  }
  return s;
}

}  // namespace

Json session_json(const Session& s) {
  Json apps = Json::array();
  for (const auto& a : s.apps) apps.push_back(app_json(a));
  return Json{{"apps", std::move(apps)},
              {"ended", s.ended ? Json(*s.ended) : Json(nullptr)},
              {"kind", device_kind_name(s.kind)},
              {"started", s.started}};
}

// OrderedJson keeps keys in the order they are assigned, so the assignments below set the order in
// the file; Json, used for replies, sorts them by name.
std::string history_file_text(const std::vector<Session>& history) {
  OrderedJson out = OrderedJson::array();
  for (const auto& s : history) {
    OrderedJson apps = OrderedJson::array();
    for (const auto& a : s.apps) {
      OrderedJson app;
      app["name"] = a.name;
      app["system"] = a.system;
      apps.push_back(std::move(app));
    }
    OrderedJson session;
    session["kind"] = device_kind_name(s.kind);
    session["started"] = s.started;
    session["ended"] = s.ended ? OrderedJson(*s.ended) : OrderedJson(nullptr);
    session["apps"] = std::move(apps);
    out.push_back(std::move(session));
  }
  return to_json_text(out);
}

std::optional<std::vector<Session>> parse_history(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<Session> out;
  for (const Json& v : *parsed) {
    auto s = read_session(v);
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  // The file is oldest first, so 203 entries lose their first three. The cut comes after the loop,
  // so a misfit among those three still refuses the file.
  if (out.size() > kHistoryLimit) out.erase(out.begin(), out.end() - kHistoryLimit);
  return out;
}

}  // namespace tw
