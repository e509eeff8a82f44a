/*
 * Lists a source's jobs first, then merges in at most one set of login-item records. A given dump,
 * even an empty one, keeps login_records from being called.
 */
#include "platform/startup/startup_source.h"

namespace tw {

std::vector<AutostartItem> collect_autostart_items(StartupSource& source,
                                                   const std::optional<std::vector<BackgroundTaskRecord>>& dump,
                                                   std::string_view language) {
  std::vector<AutostartItem> items = source.launchd_jobs();
  if (dump) {
    merge_background_dump(items, *dump, source.current_uid(), source.home());
  } else if (auto records = source.login_records(language)) {
    merge_background_dump(items, *records, source.current_uid(), source.home());
  }
  return items;
}

}  // namespace tw
