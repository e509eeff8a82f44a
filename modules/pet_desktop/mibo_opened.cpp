/*
 * Installs packages handed over by the system and puts their forms on the desktop.
 * open_mibo_file_thread leaves its outcome in a slot guarded by a mutex, and take_opened_mibo
 * empties that slot from whichever thread asks. add_opened_form is the host's part: it rebuilds
 * the stored form list through opened_form_list and saves it.
 */
#include "modules/pet_desktop/mibo_opened.h"

#include <cstdio>
#include <mutex>

#include "modules/pet_desktop/mibo_package.h"
#include "modules/pet_desktop/pet_form.h"

namespace tw {

namespace {

constexpr size_t kMaxPets = 10;

struct OpenedSlot {
  std::mutex mutex;
  std::optional<Json> value;
};
OpenedSlot& opened_slot() {
  static OpenedSlot slot;
  return slot;
}

}  // namespace

std::string opened_form_list(std::optional<std::string_view> stored, std::string_view id,
                             const std::function<bool(std::string_view form)>& keep) {
  std::vector<std::string_view> forms;
  if (stored) {
    // Entries that `keep` refuses go before the length is looked at, so a form that is gone frees
    // its place. Repeated entries stay.
    for (std::string_view form : read_form_list(*stored)) {
      if (keep(form)) forms.push_back(form);
    }
  }
  // Ten kept entries are cut to nine, so the new id becomes the tenth.
  if (forms.size() >= kMaxPets) forms.resize(kMaxPets - 1);
  forms.push_back(id);
  std::string out;
  for (std::string_view form : forms) {
    if (!out.empty()) out += ",";
    out += form;
  }
  return out;
}

void add_opened_form(ModuleHost& host, const std::filesystem::path& forms_dir, const std::string& id) {
  // A pet that is not running takes up the new forms when it starts.
  (void)host.call("pet.desktop", "reload", Json());
  // A view into the host's settings. The new list is a string of its own, finished before
  // set_choice can change them.
  std::optional<std::string_view> stored;
  const auto& modules = host.settings().modules;
  if (auto m = modules.find("pet.desktop"); m != modules.end()) {
    if (auto c = m->second.choices.find("form"); c != m->second.choices.end()) stored = c->second;
  }
  // Entries whose form has gone since would make the host refuse the whole
  // list, and the new form with it.
  std::string list = opened_form_list(stored, id, [&](std::string_view form) {
    // The built-in form is kept without looking for a folder.
    return form == kBuiltinForm || form_json_exists(forms_dir, form);
  });
  if (auto set = host.set_choice("pet.desktop", "form", list); !set.ok()) {
    // The form is installed either way; the page lists it.
    std::fprintf(stderr, "[mibo] could not put %s on the desktop: %s\n", id.c_str(), set.error().text().c_str());
  }
}

void open_mibo_file_thread(const OpenedFilesEnv& env, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    Json outcome;
    auto installed = open_package_file(env.forms_dir, path);
    if (installed.ok()) {
      if (env.count) env.count("pet.imported");
      if (env.add_to_desktop) env.add_to_desktop(installed->id);
      outcome = Json{{"mibo", form_summary_json(*installed)}};
    } else {
      outcome = Json{{"error", installed.error().to_json()}};
    }
    // Held only while storing, not during the install, so a page asking for the outcome does not
    // wait on the disk.
    std::lock_guard lock(opened_slot().mutex);
    opened_slot().value = std::move(outcome);
  }
  // Comes after the slot is filled, so the page finds the outcome when it opens.
  if (env.navigate) env.navigate();
}

std::optional<Json> take_opened_mibo() {
  std::lock_guard lock(opened_slot().mutex);
  std::optional<Json> out;
  // The swap leaves the slot empty, so one outcome is handed out once.
  out.swap(opened_slot().value);
  return out;
}

}  // namespace tw
