/*
 * Compares the items listed now with the keys saved by the previous scan and reports those that
 * were not there. run_startwatch_scan loads the state, lists the items without the app's own, has
 * apply_scan work out the result and saves it, even when nothing is new. A state with no `known`
 * set marks a first scan, which records all and reports nothing; an empty set makes every item
 * new.
 */
#include "modules/autostart_watch/startwatch_scan.h"

#include <algorithm>

#include "core/program_files.h"
#include "core/utf8.h"
#include "platform/basics/basics.h"
#include "platform/startup/launchd.h"
#include "platform/startup/startup_linux.h"
#include "platform/startup/xdg_autostart.h"

namespace tw {

namespace {

constexpr std::string_view kOwnAgentLabel = "com.tidewell.desktop.agent";

}  // namespace

StartwatchDeps system_startwatch_deps() {
  StartwatchDeps deps;
  deps.source = make_linux_startup_source();
  deps.checker = make_dpkg_signature_checker();
  deps.now = [] { return now_secs(); };
  deps.own_program = []() -> std::optional<std::string> {
    auto self = running_program();
    if (!self) return std::nullopt;
    return lossy_utf8(self->native());
  };
  deps.state_file = data_file("startup-watch.json");
  return deps;
}

std::vector<AutostartItem> watched_items(std::vector<AutostartItem> items, const std::optional<std::string>& own) {
  std::erase_if(items, [&](const AutostartItem& item) {
    // The labels are tested first, so these entries are dropped even when the app's own path could
    // not be found.
    if (item.label == kOwnLoginLabel || item.label == kOwnAgentLabel) return true;
    return own && item.program && same_item_path(*item.program, *own);
  });
  return items;
}

WatchScanResult apply_scan(StartwatchState state, const std::vector<AutostartItem>& items,
                      const std::function<uint64_t()>& now,
                      const std::function<std::vector<std::optional<Signature>>(const std::vector<AutostartItem>&)>&
                          check) {
  std::set<std::string> keys;
  std::set<std::string> locations;
  std::vector<AutostartItem> fresh;
  for (const AutostartItem& item : items) {
    std::string key = item_key(item);
    // The test is against the previous scan only, not the keys gathered in this loop, so two new
    // items with one key are both reported.
    if (state.known && !state.known->count(key)) fresh.push_back(item.clone());
    keys.insert(std::move(key));
    locations.insert(lossy_utf8(item.location));
  }
  std::vector<std::optional<Signature>> verdicts;
  if (!fresh.empty()) verdicts = check(fresh);
  // Gives one slot per new item even when `check` answered with fewer or was not called, so
  // verdicts[i] below stays in range.
  verdicts.resize(fresh.size());

  WatchScanResult out;
  const uint64_t seen = now();
  for (size_t i = 0; i < fresh.size(); ++i) out.found.push_back(new_item_from(fresh[i], verdicts[i], seen));
  // A pending entry stays while an item at its location is still listed.
  // (Its location is compared whole: a location that is only part of
  // another's, or an empty one, would otherwise keep a removed job "new".)
  std::erase_if(state.pending, [&](const NewItem& p) { return !locations.count(p.location); });
  for (const NewItem& n : out.found) state.pending.push_back(n);
  // New entries go to the back, so the oldest are dropped: 45 kept and 10 new make 55, and the
  // first 5 go.
  if (state.pending.size() > kMaxPending)
    state.pending.erase(state.pending.begin(), state.pending.end() - static_cast<ptrdiff_t>(kMaxPending));
  // The keys are replaced, not merged, so a job that disappears and returns later is new again.
  state.known = std::move(keys);
  out.state = std::move(state);
  return out;
}

std::vector<NewItem> run_startwatch_scan(const StartwatchDeps& deps, std::string_view language) {
  StartwatchState state = load_startwatch_state(deps.state_file);
  std::vector<AutostartItem> items =
      watched_items(collect_autostart_items(*deps.source, std::nullopt, language), deps.own_program());
  WatchScanResult result = apply_scan(std::move(state), items, deps.now, [&](const std::vector<AutostartItem>& fresh) {
    return check_signatures(fresh, *deps.checker);
  });
  save_startwatch_state(deps.state_file, result.state);
  return std::move(result.found);
}

}  // namespace tw
