#include "modules/pet_desktop/pet_desktop_module.h"

#include "modules/pet_desktop/pet_desktop_manifest.h"
#include "platform/basics/basics.h"

namespace tw {

namespace {

constexpr std::string_view kBuiltinForm = "tabby";
constexpr size_t kMaxForms = 10;

// Length of the Unicode white-space character that ends (or begins) `s`, or 0.
size_t space_at(std::string_view s, bool at_end) {
  static constexpr std::string_view kSpaces[] = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (std::string_view sp : kSpaces) {
    if (at_end ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (size_t n = space_at(s, false)) s.remove_prefix(n);
  while (size_t n = space_at(s, true)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::filesystem::path mibos_dir() { return data_dir() / "mibos"; }

std::vector<std::string_view> read_form_list(std::string_view list) {
  std::vector<std::string_view> out;
  while (true) {
    size_t comma = list.find(',');
    std::string_view piece = trim(list.substr(0, comma));
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

bool valid_form_id(std::string_view id) {
  if (id.empty() || id.size() > 32 || id == kBuiltinForm) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool form_json_exists(const std::filesystem::path& forms_dir, std::string_view id) {
  if (!valid_form_id(id)) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(forms_dir / std::string(id) / "form.json", ec);
}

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
