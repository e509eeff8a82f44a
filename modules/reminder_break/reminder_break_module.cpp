#include "modules/reminder_break/reminder_break_module.h"

#include "modules/reminder_break/reminder_break_manifest.h"

namespace tw {

ReminderModule::ReminderModule() : ManifestModule(builtin_manifest(kReminderManifest, "reminder manifest is valid")) {}

Status ReminderModule::start(const ModuleContext& context) { return {}; }

void ReminderModule::stop() {}

Result<Json> ReminderModule::call(const std::string& method, Json args) { return unknown_method(manifest_.id, method); }

}  // namespace tw
