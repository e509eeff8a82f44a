// Forms: the built-in one and those installed under "mibos" in the data
// folder. Loading a form reads its manifest and decodes only its first frame;
// other frames are decoded when they are needed. read_form_file serves a
// form's files by name to the pages, and is the only way in from a request:
// ids and names are checked against fixed rules before any path is built.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "modules/pet_desktop/form_manifest.h"
#include "modules/pet_desktop/webp_image.h"

namespace tw {

inline constexpr std::string_view kBuiltinForm = "tabby";

// The folder of installed pet forms: "mibos" in the data folder (not created).
std::filesystem::path mibos_dir();
// The entries of a form list: split at ",", each piece trimmed of white space,
// empty pieces skipped.
std::vector<std::string_view> read_form_list(std::string_view list);
// An installed form's id: 1 to 32 of "a"-"z", "0"-"9", "_", and not "tabby".
bool valid_form_id(std::string_view id);
// The id is valid and <forms_dir>/<id>/form.json is a regular file (links followed).
bool form_json_exists(const std::filesystem::path& forms_dir, std::string_view id);
// folder / id / clip + "_" + n (at least three digits) + ".webp".
std::filesystem::path frame_path(const std::filesystem::path& folder, std::string_view id, std::string_view clip,
                                 uint64_t n);

// One frame: the bytes of a built-in frame, or an installed frame's file.
struct FrameSource {
  std::variant<std::string_view, std::filesystem::path> source;
};

struct FormSize {
  double width = 0;
  double height = 0;
};

struct LoadedForm {
  Motion base_motion;
  Motion motion;  // base_motion at the pets' current scale
  std::vector<FrameSource> frames;
  // Frames prepared when a window is set up: the walk cycle, the last stop
  // frame and the last sit frame.
  std::vector<uint64_t> warm;
  // Raw bytes of warm frames, kept only in light mode.
  std::map<uint64_t, std::string> cache;
  FormSize base_size;
  FormSize size;
};

// The form of this id, or the built-in form for "tabby" and for any id that is
// not installed. Errors: "error.pet.image" {detail}, "error.mibo.bad_package".
Result<LoadedForm> load_form(const std::filesystem::path& forms_dir, std::string_view id);
// "error.pet.image" {detail: "frame missing"} when a file cannot be read.
Result<DecodedImage> decode_frame(const FrameSource& frame);

// A served file: program data for the built-in form, a copy for installed ones.
struct FormFile {
  std::variant<std::string_view, std::string> data;
  std::string_view bytes() const {
    return std::visit([](const auto& d) { return std::string_view(d); }, data);
  }
};
// "form.json" or "<clip>/<n>" of a form; nothing for anything else.
std::optional<FormFile> read_form_file(const std::filesystem::path& forms_dir, std::string_view id,
                                       std::string_view file);
std::optional<FormFile> read_form_file(std::string_view id, std::string_view file);

}  // namespace tw
