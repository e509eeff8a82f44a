// What the shell does with a "break": the break page's query built from the
// event's payload (with forgiving fallbacks), the form the page's pet shows,
// and which windows to open on which monitors. Free of GTK, so it can be
// tested with tables.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tw {

// "intensity=..&reason=..&seconds=..&skip=..&sat=..&mibo=..&lang=..". Each
// value is percent-encoded, so no payload text can add keys of its own.
std::string break_query(const Json& payload, std::string_view mibo, std::string_view lang);

// The first piece of the pet's stored form list, split at "," and trimmed;
// empty when there is none (the caller then shows the built-in form).
std::string first_form(const std::optional<std::string>& stored);

// The form the page shows: `form` when the pet has it installed, else the
// built-in one.
inline constexpr std::string_view kBuiltInForm = "tabby";

struct CardSize {
  int width = 360;
  int height = 148;
};
CardSize card_size(bool pet_wanted);

struct BreakWindowSpec {
  std::string label;
  std::string page;  // "break.html?..."
  size_t monitor = 0;
  bool primary = false;
  bool card = false;
};

// One window per monitor, "break-0", "break-1", ... (the primary one marked
// and later focused); a single "break-card" for a light break. Without a
// primary monitor the first one stands in; without monitors, nothing.
std::vector<BreakWindowSpec> plan_break_windows(std::string_view intensity, const std::string& query,
                                                size_t monitors, std::optional<size_t> primary);

// Whether a window label belongs to a break window.
bool is_break_label(std::string_view label);

struct IntRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const IntRect&) const = default;
};
// The card's place: the bottom-right corner of the work area, 16 points in.
IntRect corner_rect(const IntRect& workarea, CardSize size);

// Monitors as GDK reports them, in the display's order: each one's frame
// and work area, and the index of the primary one (none on a display that
// names none).
struct MonitorLayout {
  std::vector<IntRect> geometry;
  std::vector<IntRect> workarea;
  std::optional<size_t> primary;
};

// The part of a monitor a window may use: its work area cut to its frame;
// the frame itself where the work area is empty or lies off the monitor (as
// under XWayland, where no X window manager publishes work areas and the
// monitors move as the compositor lays its outputs out); nothing for an
// empty frame.
std::optional<IntRect> usable_area(const IntRect& geometry, const IntRect& workarea);

// `want` kept inside `area`: moved in, and cut to it where it is larger.
IntRect clamp_into(const IntRect& want, const IntRect& area);

// Where a corner window (the light break card, a notice) goes: the corner
// of the primary monitor's usable area, or of the first monitor with one
// when the primary has none, kept inside that area. Corner windows already
// open (`taken`) keep their places; the new one goes above them, 16 points
// apart, so that a notice and a card shown together are both read (on a
// screen too low for both it is kept inside and may cover one). None
// without a usable monitor.
std::optional<IntRect> corner_window_rect(const MonitorLayout& monitors, CardSize size,
                                          const std::vector<IntRect>& taken = {});

}  // namespace tw
