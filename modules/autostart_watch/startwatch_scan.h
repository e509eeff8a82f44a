// One scan of the start-up watch: list the jobs, find those whose key was not
// seen at the previous scan, check only their signatures, and update the
// state file. The app's own entries never count.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/autostart_watch/startwatch_state.h"
#include "platform/signature/signature_checker.h"
#include "platform/startup/startup_source.h"

namespace tw {

inline constexpr size_t kMaxPending = 50;

// What the watch needs from the system, so tests can hand it fakes.
struct StartwatchDeps {
  std::shared_ptr<StartupSource> source;
  std::shared_ptr<const SignatureChecker> checker;
  std::function<uint64_t()> now;
  // The running program's path; none when it cannot be found.
  std::function<std::optional<std::string>()> own_program;
  std::filesystem::path state_file;
};

// The Linux inventory, the package record, the clock, /proc/self/exe and the
// data folder's "startup-watch.json".
StartwatchDeps system_startwatch_deps();

// The items the watch looks at: every listed job except the app's own.
std::vector<AutostartItem> watched_items(std::vector<AutostartItem> items, const std::optional<std::string>& own);

// The scan's pure part: the new state and this scan's new items, from the
// state read and the items listed. `check` gives one verdict per new item;
// the clock is read once, after the checks.
struct WatchScanResult {
  StartwatchState state;
  std::vector<NewItem> found;
};
WatchScanResult apply_scan(StartwatchState state, const std::vector<AutostartItem>& items,
                      const std::function<uint64_t()>& now,
                      const std::function<std::vector<std::optional<Signature>>(const std::vector<AutostartItem>&)>&
                          check);

// Reads the file, lists, applies and writes; the caller holds the lock that
// serialises the file's read-modify-write cycles. Answers the new items,
// named in the app's `language`.
std::vector<NewItem> run_startwatch_scan(const StartwatchDeps& deps, std::string_view language = "en");

}  // namespace tw
