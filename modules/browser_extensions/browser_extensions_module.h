// "browser.extensions": the extensions installed in the user's browsers.
#pragma once

#include "core/module_base.h"

namespace tw {

class ExtensionsModule : public ManifestModule {
 public:
  ExtensionsModule();
  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace tw
