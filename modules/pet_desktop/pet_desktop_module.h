// "pet.desktop": the desktop pet. Its "form" choice takes, besides the
// built-in form, a list of up to ten installed forms.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/module_base.h"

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

// The folder of installed pet forms: "mibos" in the data folder (not created).
std::filesystem::path mibos_dir();
// The entries of a form list: split at ",", each piece trimmed of white space,
// empty pieces skipped.
std::vector<std::string_view> read_form_list(std::string_view list);
// An installed form's id: 1 to 32 of "a"-"z", "0"-"9", "_", and not "tabby".
bool valid_form_id(std::string_view id);
// The id is valid and <forms_dir>/<id>/form.json is a regular file (links followed).
bool form_json_exists(const std::filesystem::path& forms_dir, std::string_view id);

}  // namespace tw
