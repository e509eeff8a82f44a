/*
 * Turns folder paths into places, and edits, reads and writes the list of chosen ones. The caller
 * owns the list: adding and removing change only the vector passed in, and saving is a separate
 * call. Ids are not stored; removal computes the id of each entry again and compares.
 */
#include "modules/access/chosen_folders.h"

#include <cstdio>

#include "core/json.h"
#include "core/log.h"
#include "core/message.h"
#include "core/state_file.h"
#include "platform/disk/disk_paths.h"

namespace tw {

Place chosen_folder_place(std::string_view path) {
  std::string text = lossy_utf8(path);
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    // XOR comes before the multiplication, as FNV-1a requires, and the product wraps at 64 bits.
    // The text is hashed as spelled, so a trailing slash gives another id.
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char id[32];
  std::snprintf(id, sizeof id, "folder_%012llx", static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFull));
  Place p;
  p.id = id;
  // root keeps the raw bytes of the path; only the id and the label use the lossy text.
  p.root = std::string(path);
  p.space_path = p.root;
  std::string_view last = last_component(path);
  p.label = last.empty() ? text : lossy_utf8(last);
  return p;
}

void add_to_chosen(std::vector<std::string>& folders, const std::string& path) {
  std::erase_if(folders, [&](const std::string& f) { return same_path(f, path); });
  folders.insert(folders.begin(), path);
  if (folders.size() > CHOSEN_FOLDERS_MAX) folders.resize(CHOSEN_FOLDERS_MAX);
}

void remove_chosen_folder(std::vector<std::string>& folders, std::string_view id) {
  std::erase_if(folders, [&](const std::string& f) { return chosen_folder_place(f).id == id; });
}

std::vector<std::string> parse_folder_list(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok() || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : *parsed) {
    // One item of another type discards the whole list.
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

void save_json_pretty(const std::filesystem::path& file, const std::vector<std::string>& folders) {
  Json list = Json::array();
  for (const auto& f : folders) {
    if (!valid_utf8(f)) return;
    list.push_back(f);
  }
  // A failed write is only logged; the caller is not told.
  if (auto saved = write_state_file(file, to_json_pretty(list), "tmp"); !saved.ok()) {
    log_line("access", "could not write " + lossy_utf8(saved.error().path.native()) + ": " + saved.error().detail);
  }
}

}  // namespace tw
