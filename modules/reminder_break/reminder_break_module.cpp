#include "modules/reminder_break/reminder_break_module.h"

#include "modules/reminder_break/reminder_break_manifest.h"

namespace tw {

ReminderModule::ReminderModule()
    : RunningFlagModule(builtin_manifest(kReminderManifest, "reminder manifest is valid")) {}

// No methods yet: every call is an unknown method.
const MethodTable<ReminderModule> ReminderModule::kMethods{};

Result<Json> ReminderModule::call(const std::string& method, Json args) { return kMethods.call(*this, method, args); }

}  // namespace tw
