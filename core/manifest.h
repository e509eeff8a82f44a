// ModuleManifest: what a module says about itself (id, texts, platforms,
// defaults, and the settings it offers). Read strictly from the JSON text each
// module carries, validated, and written back in declaration order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tw {

enum class Platform { windows, macos };
enum class ModuleGroup { disk, companion, security, other };
enum class Permission { elevated, full_disk_access, privileged_helper };

std::string_view platform_name(Platform p);
std::string_view group_name(ModuleGroup g);
std::string_view permission_name(Permission p);

struct ToggleSpec {
  std::string id;
  std::string label_key;
  bool default_value = false;  // "default" in JSON
};

struct ChoiceOption {
  std::string value;
  std::string label_key;
  std::optional<std::string> image;
};

struct ChoiceSpec {
  std::string id;
  std::string label_key;
  std::vector<ChoiceOption> options;
  std::string default_value;  // "default" in JSON
};

struct ActionSpec {
  std::string id;
  std::string label_key;
  std::optional<std::string> confirm_key;
  bool shows_result = false;
};

struct ModuleManifest {
  std::string id;
  std::string name_key;
  std::string description_key;
  std::vector<Platform> platforms;
  ModuleGroup group = ModuleGroup::other;
  bool default_enabled = false;
  std::optional<Permission> requires_permission;
  bool resident = false;
  std::vector<ToggleSpec> toggles;
  std::vector<ChoiceSpec> choices;
  std::vector<ActionSpec> actions;
  bool always_on = false;

  // Reads and validates; errors are "error.manifest.invalid_json" {detail} or
  // the first validation error.
  static Result<ModuleManifest> parse(std::string_view text);
  // The four rules in order: bad_id, no_platforms, duplicate_toggle, bad_default.
  static Status validate(const ModuleManifest& manifest);
  // The write-back form (all twelve fields in order, with the documented
  // omissions), as the "manifest" member of a module view.
  OrderedJson to_json() const;
};

// The manifest a built-in module carries in the program. A text that does not
// read is a defect of the build: the program stops with a panic whose message
// is `panic_text`, ": " and the error's text form.
ModuleManifest builtin_manifest(std::string_view text, std::string_view panic_text);

}  // namespace tw
