// The answers of the "mibo" scheme, through which the pages load pet forms:
// a form's "form.json" and its frames. The built-in form never changes, so
// its files may be cached for a year; an installed form can be removed and
// installed again under the same id with other files, so its answers are
// revalidated.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct MiboReply {
  std::string body;
  std::string content_type;   // "application/json" for names ending in ".json", else "image/webp"
  std::string cache_control;
};

// The file of a request already split into form id and file name; none is
// "not found".
std::optional<MiboReply> serve_mibo_file(std::string_view form, std::string_view file,
                                         const std::filesystem::path& forms_dir);
std::optional<MiboReply> serve_mibo_file(std::string_view form, std::string_view file);

}  // namespace tw
