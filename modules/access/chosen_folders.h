// Chosen folders: the folders the user added as scan targets of "disk.usage",
// newest first, at most six, kept in "disk_folders.json". Each shows as a
// place whose id ("folder_" and 12 hex digits) is derived from its path, so
// the same path keeps its id across runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk/places.h"

namespace tw {

inline constexpr size_t CHOSEN_FOLDERS_MAX = 6;

// The place of a chosen folder: id from the FNV-1a hash of the path's text
// (low 48 bits), label its last component (the whole path when none).
Place chosen_folder_place(std::string_view path);

// Puts the folder first (removing entries equal to it by components) and
// keeps the newest six.
void add_to_chosen(std::vector<std::string>& folders, const std::string& path);
// Removes every folder whose place id equals `id`.
void remove_chosen_folder(std::vector<std::string>& folders, std::string_view id);

// One JSON array of texts with only JSON white space around it; anything
// else gives an empty list.
std::vector<std::string> parse_folder_list(std::string_view text);
// Pretty-printed, no final newline, "[]" when empty; a path that is not UTF-8
// stops the write and the file keeps its old content; failures are silent.
void save_json_pretty(const std::filesystem::path& file, const std::vector<std::string>& folders);

}  // namespace tw
