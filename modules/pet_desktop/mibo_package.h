// Pet packages (".mibo" files): a ZIP archive with a descriptor "mibo.json",
// the form manifest "form.json", a thumbnail and one WebP picture per frame.
// The installer checks a package whole, in memory, before it writes anything;
// then it writes the form into a staging folder beside the forms and swaps it
// into place, so a form is never half installed and a failed install never
// costs the form it was to replace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tw {

inline constexpr uint64_t kMaxPackageBytes = 64ull << 20;
inline constexpr size_t kMaxPackageEntries = 4000;
inline constexpr uint64_t kMaxPackageJson = 256 * 1024;
inline constexpr uint64_t kMaxPackageImage = 1024 * 1024;
inline constexpr uint32_t kMaxPackageSide = 1024;

// The descriptor "mibo.json".
struct Info {
  uint32_t format = 1;
  std::string id;
  std::map<std::string, std::string> name;  // language code -> display name
  std::optional<std::string> package;       // SHA-256 of the package, lower-case hex
};

// Reads an object (unknown members skipped) or an array of the four values in
// member order; the error is the reader's text with its place.
Result<Info, std::string> read_info(std::string_view text);
// Two-space indented, members format, id, name, package (left out when
// none), no final newline.
std::string write_info_json(const Info& info);
// Keeps the entries whose key is 2 to 10 ASCII letters, digits or "-" and
// whose value, trimmed, is 1 to 32 characters without control characters.
std::map<std::string, std::string> clean_form_names(const std::map<std::string, std::string>& names);

// "<clip>_<nnn>.webp": a known clip and three characters read as an unsigned
// decimal number ("+" allowed in front).
struct FrameName {
  size_t clip = 0;  // index into CLIP_NAMES
  uint64_t index = 0;
};
std::optional<FrameName> parse_frame_name(std::string_view name);

// The lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// One form as the pages see it.
struct FormSummary {
  std::string id;
  std::string thumb;  // data URL, image/webp
  std::optional<std::string> package;
  std::map<std::string, std::string> name;
  bool operator==(const FormSummary&) const = default;
};
// {id, name, thumb}; the package hash stays inside the program.
Json form_summary_json(const FormSummary& form);

// Checks and installs a package. Errors: "error.mibo.not_a_package",
// "error.mibo.bad_package" {detail}, "error.mibo.newer_format",
// "error.mibo.save_failed" {detail}. Installs in one process never overlap.
Result<FormSummary> install_package(const std::filesystem::path& forms_dir, std::string bytes);
// The same for a package fetched under `id`: one that names another id is
// "error.mibo.download_broken", found before anything is written, so a
// catalogue entry can never replace another form.
Result<FormSummary> install_package_as(const std::filesystem::path& forms_dir, std::string bytes,
                                       std::string_view id);
// Reads a package file (at most 64 MiB) and installs it; an unreadable file is
// "error.mibo.not_a_package".
Result<FormSummary> open_package_file(const std::filesystem::path& forms_dir, const std::filesystem::path& file);

// One entry of the forms folder as an installed form; none when it is not a
// complete one (a staging folder, a damaged form).
std::optional<FormSummary> read_installed_form(const std::filesystem::path& forms_dir,
                                               const std::filesystem::path& entry);
// Every installed form, sorted by id (bytes); empty when the folder cannot be
// listed.
std::vector<FormSummary> installed_forms(const std::filesystem::path& forms_dir);
Json installed_forms_json(const std::filesystem::path& forms_dir);

}  // namespace tw
