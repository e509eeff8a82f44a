// "pet.desktop": the desktop pet. Its "form" choice takes, besides the
// built-in form, a list of up to ten installed forms.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/module_base.h"
#include "modules/pet_desktop/pet_form.h"

namespace tw {

class PetModule : public ManifestModule {
 public:
  PetModule();
  // A module that looks for installed forms in `forms_dir` (tests).
  explicit PetModule(std::filesystem::path forms_dir);

  Status start(const ModuleContext& context) override;
  void stop() override;
  bool accepts_choice(const std::string& id, const std::string& value) const override;
  Result<Json> call(const std::string& method, Json args) override;

 private:
  std::filesystem::path forms_dir_;
};

}  // namespace tw
