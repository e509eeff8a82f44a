// Where the start-up items come from. The macOS edition reads launchd's job
// folders and asks an administrator before it reads the login-item database;
// the Linux implementation reads systemd units (agents and daemons) with
// their state from systemctl where systemd runs, and takes the XDG autostart
// entries as the login items. Those are the user's own files and
// world-readable system files, so they are read at every listing without
// asking anyone. Nothing here changes any item.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/startup/autostart_item.h"
#include "platform/startup/launchd.h"

namespace tw {

class StartupSource {
 public:
  virtual ~StartupSource() = default;

  // The agents and daemons: user agents, then global agents, then daemons,
  // each group sorted by label. A source that cannot be read adds nothing.
  virtual std::vector<AutostartItem> launchd_jobs() = 0;

  // The login-item records, once the user has consented. Blocks until the
  // dialog is answered and the reading has finished; `prompt` is the text of
  // the dialog where the platform shows one; `language` is the app's, for
  // the names the records carry. Setting `stop` gives up the
  // reading (its outcome is then a failure) so that the app can quit while a
  // dialog is still open.
  virtual LoginItemsOutcome read_background_dump(const std::string& prompt, std::string_view language,
                                                 const std::atomic<bool>& stop) = 0;

  // The login-item records that can be read without asking anyone, read at
  // every listing; none where reading them needs the user's consent (then
  // they come only from read_background_dump).
  virtual std::optional<std::vector<BackgroundTaskRecord>> login_records(std::string_view language) {
    (void)language;
    return std::nullopt;
  }

  // The user the records are compared with, and the home folder.
  virtual int64_t current_uid() const = 0;
  virtual std::optional<std::string> home() const = 0;
};

// The jobs, with a dump merged in (its new login items at the end, in dump
// order): the one given, else the records the source reads without asking,
// named in the app's `language`.
std::vector<AutostartItem> collect_autostart_items(StartupSource& source,
                                                   const std::optional<std::vector<BackgroundTaskRecord>>& dump,
                                                   std::string_view language);

}  // namespace tw
