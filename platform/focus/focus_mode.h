// Whether the desktop's Do Not Disturb mode is on, asked when a break is
// due. GNOME keeps it as the notifications' "show-banners" setting (off
// means Do Not Disturb); other desktops' notification daemons publish an
// "Inhibited" property. Any service that does not answer counts as off.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace tw {

class FocusModeSource {
 public:
  virtual ~FocusModeSource() = default;
  virtual bool focus_mode() = 0;
};

// The desktop's: GNOME's setting, else the notification daemon's property
// on the session bus.
std::unique_ptr<FocusModeSource> make_desktop_focus_mode();

// On when banners are switched off or the daemon says it is inhibited; an
// unknown value counts as off.
bool focus_mode_from(std::optional<bool> show_banners, std::optional<bool> inhibited);

// The macOS Focus assertion file (a JSON document): on when its "data" is an
// array holding at least one object whose "storeAssertionRecords" is a
// non-empty array. Text that is not JSON or of another shape counts as off.
bool focus_assertions_on(std::string_view text);
// The same, read from a file: a file that is missing, not a regular file or
// over `max_bytes` counts as off.
bool read_focus_assertions(const std::filesystem::path& file, uintmax_t max_bytes = 1 << 20);

}  // namespace tw
