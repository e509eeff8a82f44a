// "search.files": file search by name and content.
#pragma once

#include "core/module_base.h"

namespace tw {

class SearchModule : public ManifestModule {
 public:
  SearchModule();
  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace tw
