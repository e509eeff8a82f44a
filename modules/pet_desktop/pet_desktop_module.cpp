#include "modules/pet_desktop/pet_desktop_module.h"

#include "modules/pet_desktop/pet_desktop_manifest.h"
#include "platform/basics/basics.h"

namespace tw {

namespace {

constexpr size_t kMaxForms = 10;

}  // namespace

PetModule::PetModule() : PetModule(mibos_dir()) {}

PetModule::PetModule(std::filesystem::path forms_dir)
    : ManifestModule(builtin_manifest(kPetManifest, "pet manifest is valid")), forms_dir_(std::move(forms_dir)) {}

Status PetModule::start(const ModuleContext& context) { return {}; }

void PetModule::stop() {}

bool PetModule::accepts_choice(const std::string& id, const std::string& value) const {
  if (id != "form") return false;
  auto forms = read_form_list(value);
  if (forms.empty() || forms.size() > kMaxForms) return false;
  for (std::string_view form : forms) {
    if (form != kBuiltinForm && !form_json_exists(forms_dir_, form)) return false;
  }
  return true;
}

Result<Json> PetModule::call(const std::string& method, Json args) { return unknown_method(manifest_.id, method); }

}  // namespace tw
