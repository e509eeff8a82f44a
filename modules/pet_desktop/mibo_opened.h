// Packages the system asks us to open (a double click in the file manager,
// or a file named on a later launch): each is installed and put on the
// desktop, the last outcome waits for the pet page, and the pet page opens.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host/module_host.h"
#include "core/json.h"

namespace tw {

struct OpenedFilesEnv {
  std::filesystem::path forms_dir;
  std::function<void(std::string_view key)> count;
  // Adds an installed form to the pets on the desktop (takes the host lock).
  std::function<void(const std::string& id)> add_to_desktop;
  // Brings up the pet page.
  std::function<void()> navigate;
};

// Installs the packages in order; counts "pet.imported" and adds each
// installed form to the desktop; the last outcome ({mibo} or {error}) goes
// to the slot; then the pet page opens, even when every file failed.
void open_mibo_file_thread(const OpenedFilesEnv& env, const std::vector<std::string>& paths);

// The outcome left by the last opened file, taken once (none afterwards).
std::optional<Json> take_opened_mibo();

// The pets' form list with `id` added: the stored list without the entries
// `keep` refuses (forms no longer installed), then the id appended, or put
// in place of the tenth entry when the list is full.
std::string opened_form_list(std::optional<std::string_view> stored, std::string_view id,
                             const std::function<bool(std::string_view form)>& keep);

// The host's side of add_to_desktop, under the host lock: reloads the pet,
// stores the new form list (which a running pet takes up).
void add_opened_form(ModuleHost& host, const std::filesystem::path& forms_dir, const std::string& id);

}  // namespace tw
