// What start-up reads from the command line and from open requests: the
// `--tray` flag, whether the program runs from a Trash folder, and the pet
// package files among the arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// An argument exactly "--tray", in any position.
bool has_tray_flag(std::span<const std::string> args);

// Whether one component of the path is exactly ".Trash" or ".Trashes".
bool path_in_trash(const std::filesystem::path& path);

// The arguments whose file name ends in ".mibo", in any letter case, in order.
std::vector<std::string> mibo_paths(std::span<const std::string> args);

// Every "%" followed by two hex digits becomes that byte; any other "%" stays.
std::string percent_decode(std::string_view text);

// The local path of a "file:" URL without a host or with host "localhost",
// percent-decoded; nothing for any other URL.
std::optional<std::string> local_file_url_path(std::string_view url);

}  // namespace tw
