// "reminder.break": a break reminder, with focus sessions.
#pragma once

#include "core/method_table.h"
#include "core/module_base.h"

namespace tw {

class ReminderModule : public RunningFlagModule {
 public:
  ReminderModule();
  Result<Json> call(const std::string& method, Json args) override;

 private:
  static const MethodTable<ReminderModule> kMethods;
};

}  // namespace tw
