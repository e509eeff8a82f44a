/*
 * Turns a break's payload and a monitor layout into plain values: the page's query, the windows to
 * open and the place of a corner window. No state is kept, so results depend on the arguments
 * alone. The finished query goes to plan_break_windows, which appends `primary` for each window.
 * For a corner window, usable_area finds the room, corner_rect picks the corner, and clamp_into
 * keeps the result inside, both before and after stacking.
 */
#include "app/breaks/break_plan.h"

#include <algorithm>
#include <cstdint>

namespace tw {

namespace {

// Used both as the distance from the work area's edges and as the gap between stacked windows.
constexpr int kCornerInset = 16;

// Letters, digits and "-_.~" pass through; any other byte becomes "%" and two hex digits. "&"
// (0x26) gives "%26", and a multi-byte UTF-8 character gives one escape per byte.
std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would make the index into `hex` negative.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A whole number from 0 to 4294967295 (the event's own range), else the
// fallback: "9", -1, 1.5 and 2^40 are all refused.
uint64_t whole(const Json& payload, const char* key, uint64_t fallback) {
  if (!payload.is_object()) return fallback;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_number_integer()) return fallback;
  // Tested apart from signed values: one above the int64_t range could turn negative if read as
  // signed.
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    return v <= UINT32_MAX ? v : fallback;
  }
  int64_t v = it->get<int64_t>();
  return v >= 0 && v <= static_cast<int64_t>(UINT32_MAX) ? static_cast<uint64_t>(v) : fallback;
}

std::string text(const Json& payload, const char* key, std::string fallback) {
  if (!payload.is_object()) return fallback;
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string_view trim(std::string_view s) {
  const char* space = " \t\r\n\v\f";
  size_t start = s.find_first_not_of(space);
  // Text of whitespace only stops here; substr would throw on a start of npos.
  if (start == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(space);
  return s.substr(start, end - start + 1);
}

}  // namespace

std::string break_query(const Json& payload, std::string_view mibo, std::string_view lang) {
  // Any other reason, "Focus" included, becomes "sitting", so the value is one of two plain words
  // and needs no encoding.
  std::string reason = text(payload, "reason", "") == "focus" ? "focus" : "sitting";
  std::string q;
  q += "intensity=" + percent_encode(text(payload, "intensity", "medium"));
  q += "&reason=" + reason;
  q += "&seconds=" + std::to_string(whole(payload, "seconds", 180));
  q += "&skip=" + std::to_string(whole(payload, "skip_after", 0));
  q += "&sat=" + std::to_string(whole(payload, "sat_minutes", 45));
  q += "&mibo=" + percent_encode(mibo);
  q += "&lang=" + percent_encode(lang);
  return q;
}

std::string first_form(const std::optional<std::string>& stored) {
  if (!stored) return "";
  std::string_view list = *stored;
  // Without a comma find gives npos, and substr then takes the whole list.
  return std::string(trim(list.substr(0, list.find(','))));
}

CardSize card_size(bool pet_wanted) { return CardSize{pet_wanted ? 440 : 360, 148}; }

std::vector<BreakWindowSpec> plan_break_windows(std::string_view intensity, const std::string& query,
                                                size_t monitors, std::optional<size_t> primary) {
  std::vector<BreakWindowSpec> out;
  if (monitors == 0) return out;
  // A display that names no primary monitor (a bare X server) still gets
  // its break: the first monitor stands in.
  size_t main = primary && *primary < monitors ? *primary : 0;
  if (intensity == "light") {
    // The only window, so its page is told it is primary whichever monitor it is on.
    out.push_back({"break-card", "break.html?" + query + "&primary=1", main, true, true});
    return out;
  }
  for (size_t i = 0; i < monitors; ++i) {
    bool is_primary = i == main;
    // The number in the label is also the monitor's index, which the caller uses to look up the
    // frame.
    out.push_back({"break-" + std::to_string(i), "break.html?" + query + "&primary=" + (is_primary ? "1" : "0"), i,
                   is_primary, false});
  }
  return out;
}

bool is_break_label(std::string_view label) { return label.size() >= 6 && label.substr(0, 6) == "break-"; }

IntRect corner_rect(const IntRect& workarea, CardSize size) {
  // May lie outside a work area smaller than the card; corner_window_rect clamps it afterwards.
  return IntRect{workarea.x + workarea.width - size.width - kCornerInset,
                 workarea.y + workarea.height - size.height - kCornerInset, size.width, size.height};
}

std::optional<IntRect> usable_area(const IntRect& geometry, const IntRect& workarea) {
  if (geometry.width <= 0 || geometry.height <= 0) return std::nullopt;
  int left = std::max(geometry.x, workarea.x);
  int top = std::max(geometry.y, workarea.y);
  int right = std::min(geometry.x + geometry.width, workarea.x + workarea.width);
  int bottom = std::min(geometry.y + geometry.height, workarea.y + workarea.height);
  // A frame from x 1920 to 3840 with a work area from 0 to 1920 gives left = right = 1920: no
  // common part, so the whole frame is used.
  if (workarea.width <= 0 || workarea.height <= 0 || right <= left || bottom <= top) return geometry;
  return IntRect{left, top, right - left, bottom - top};
}

IntRect clamp_into(const IntRect& want, const IntRect& area) {
  IntRect out = want;
  // The size is cut before the position is clamped, so the upper bound is not below the lower one,
  // which std::clamp requires.
  out.width = std::min(want.width, area.width);
  out.height = std::min(want.height, area.height);
  out.x = std::clamp(want.x, area.x, area.x + area.width - out.width);
  out.y = std::clamp(want.y, area.y, area.y + area.height - out.height);
  return out;
}

namespace {

// Strict comparisons: rectangles that only touch at an edge do not overlap.
bool overlap(const IntRect& a, const IntRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

std::optional<IntRect> corner_window_rect(const MonitorLayout& monitors, CardSize size,
                                          const std::vector<IntRect>& taken) {
  // The shorter list sets the limit, so an index is valid in both.
  size_t n = std::min(monitors.geometry.size(), monitors.workarea.size());
  auto area_of = [&](size_t i) { return usable_area(monitors.geometry[i], monitors.workarea[i]); };
  std::optional<IntRect> area;
  if (monitors.primary && *monitors.primary < n) area = area_of(*monitors.primary);
  for (size_t i = 0; !area && i < n; ++i) area = area_of(i);
  if (!area) return std::nullopt;
  IntRect place = clamp_into(corner_rect(*area, size), *area);
  // Each step moves the window above one it covered, so it settles within
  // as many steps as there are windows.
  for (size_t step = 0; step < taken.size(); ++step) {
    auto covered = std::find_if(taken.begin(), taken.end(), [&](const IntRect& t) { return overlap(place, t); });
    if (covered == taken.end()) break;
    // A card of height 148 at y 916 covers a notice at y 896 and moves to 896 - 16 - 148 = 732.
    place.y = covered->y - kCornerInset - place.height;
  }
  // Stacking may have pushed the window above the top of the area.
  return clamp_into(place, *area);
}

}  // namespace tw
