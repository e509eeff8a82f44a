// "reminder.break": a break reminder, with focus sessions.
#pragma once

#include "core/module_base.h"

namespace tw {

class ReminderModule : public ManifestModule {
 public:
  ReminderModule();
  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace tw
