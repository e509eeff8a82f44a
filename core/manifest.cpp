/*
 * Turns manifest text into a checked ModuleManifest and writes one back as ordered JSON. Parsing
 * has three stages, each run only if the one before succeeded: the strict JSON reader,
 * ManifestReader for types and required fields, and validate for rules that span fields. Faults of
 * the first two carry a place in the text and share one message key, while validate has a key for
 * each rule. The enum names stand both in the name functions and in the reader's lists, so the two
 * must change together.
 */
#include "core/manifest.h"

#include <functional>
#include <initializer_list>
#include <set>

#include "core/args.h"
#include "core/json_fields.h"
#include "core/panic.h"

namespace tw {

std::string_view platform_name(Platform p) {
  // There is no default case, so a compiler can warn when a new enumerator is not handled. The
  // return after the switch serves only values outside the enum.
  switch (p) {
    case Platform::windows: return "windows";
    case Platform::macos: return "macos";
  }
  return "macos";
}

std::string_view group_name(ModuleGroup g) {
  switch (g) {
    case ModuleGroup::disk: return "disk";
    case ModuleGroup::companion: return "companion";
    case ModuleGroup::security: return "security";
    case ModuleGroup::other: return "other";
  }
  return "other";
}

std::string_view permission_name(Permission p) {
  switch (p) {
    case Permission::elevated: return "elevated";
    case Permission::full_disk_access: return "full_disk_access";
    case Permission::privileged_helper: return "privileged_helper";
  }
  return "elevated";
}

namespace {

// Reads the typed records of a manifest out of the parsed JSON, stopping at
// the first fault and describing it with its place in the text.
class ManifestReader : public JsonFieldReader {
 public:
  using JsonFieldReader::JsonFieldReader;

  // A field marked false may be missing, and m then keeps the value it was constructed with.
  // Missing is not the same as null: of the fields listed here only requires_permission accepts
  // null, so "group": null is a type fault. The lambdas hold m by reference and are used only
  // during this call.
  bool manifest(const OrderedJson& v, ModuleManifest& m) {
    return record(v, "struct ModuleManifest",
                  {
                      {"id", true, [&](const OrderedJson& x) { return string(x, m.id); }},
                      {"name_key", true, [&](const OrderedJson& x) { return string(x, m.name_key); }},
                      {"description_key", true, [&](const OrderedJson& x) { return string(x, m.description_key); }},
                      {"platforms", true,
                       [&](const OrderedJson& x) {
                         return list(x, m.platforms, [&](const OrderedJson& e, Platform& p) {
                           return variant(e, "enum Platform", {"windows", "macos"}, p);
                         });
                       }},
                      {"group", false,
                       [&](const OrderedJson& x) {
                         return variant(x, "enum ModuleGroup", {"disk", "companion", "security", "other"}, m.group);
                       }},
                      {"default_enabled", true, [&](const OrderedJson& x) { return boolean(x, m.default_enabled); }},
                      {"requires_permission", false,
                       [&](const OrderedJson& x) {
                         // to_json writes null when no permission is set, so null has to read back
                         // as none.
                         if (x.is_null()) {
                           m.requires_permission.reset();
                           return true;
                         }
                         // Reading into a local first leaves m.requires_permission untouched when
                         // the name is unknown.
                         Permission p{};
                         if (!variant(x, "enum Permission", {"elevated", "full_disk_access", "privileged_helper"}, p))
                           return false;
                         m.requires_permission = p;
                         return true;
                       }},
                      {"resident", false, [&](const OrderedJson& x) { return boolean(x, m.resident); }},
                      {"toggles", false,
                       [&](const OrderedJson& x) {
                         return list(x, m.toggles, [&](const OrderedJson& e, ToggleSpec& t) { return toggle(e, t); });
                       }},
                      {"choices", false,
                       [&](const OrderedJson& x) {
                         return list(x, m.choices, [&](const OrderedJson& e, ChoiceSpec& c) { return choice(e, c); });
                       }},
                      {"actions", false,
                       [&](const OrderedJson& x) {
                         return list(x, m.actions, [&](const OrderedJson& e, ActionSpec& a) { return action(e, a); });
                       }},
                      {"always_on", false, [&](const OrderedJson& x) { return boolean(x, m.always_on); }},
                  });
  }

 private:
  // Converts a name to an enumerator by its position in the list, so names must stand in the order
  // of the enumerators, whose values must count up from 0. For ModuleGroup, "companion" is at
  // index 1 and becomes static_cast<ModuleGroup>(1). A name inserted in the wrong position would
  // still compile and give wrong values.
  template <class E>
  bool variant(const OrderedJson& v, std::string_view what, std::initializer_list<std::string_view> names, E& out) {
    if (!v.is_string()) return fail(invalid_type_of(v, what));
    // get_ref needs the stored type to match, which the string check above ensures; the reference
    // avoids a copy and stays good while v lives.
    const std::string& s = v.get_ref<const std::string&>();
    int i = 0;
    for (auto n : names) {
      if (n == s) {
        out = static_cast<E>(i);
        return true;
      }
      ++i;
    }
    return fail("unknown variant `" + s + "`, expected " + expected_variants(names));
  }

  bool toggle(const OrderedJson& v, ToggleSpec& t) {
    return record(v, "struct ToggleSpec",
                  {
                      {"id", true, [&](const OrderedJson& x) { return string(x, t.id); }},
                      {"label_key", true, [&](const OrderedJson& x) { return string(x, t.label_key); }},
                      {"default", true, [&](const OrderedJson& x) { return boolean(x, t.default_value); }},
                  });
  }
  // A missing image and a null one both end as no image, and to_json then leaves the member out.
  bool option(const OrderedJson& v, ChoiceOption& o) {
    return record(v, "struct ChoiceOption",
                  {
                      {"value", true, [&](const OrderedJson& x) { return string(x, o.value); }},
                      {"label_key", true, [&](const OrderedJson& x) { return string(x, o.label_key); }},
                      {"image", false, [&](const OrderedJson& x) { return optional_string(x, o.image); }},
                  });
  }
  // The default is not compared with the options here, because members arrive in the order of the
  // text and "default" may come before "options". validate does that once both are read.
  bool choice(const OrderedJson& v, ChoiceSpec& c) {
    return record(v, "struct ChoiceSpec",
                  {
                      {"id", true, [&](const OrderedJson& x) { return string(x, c.id); }},
                      {"label_key", true, [&](const OrderedJson& x) { return string(x, c.label_key); }},
                      {"options", true,
                       [&](const OrderedJson& x) {
                         return list(x, c.options, [&](const OrderedJson& e, ChoiceOption& o) { return option(e, o); });
                       }},
                      {"default", true, [&](const OrderedJson& x) { return string(x, c.default_value); }},
                  });
  }
  bool action(const OrderedJson& v, ActionSpec& a) {
    return record(v, "struct ActionSpec",
                  {
                      {"id", true, [&](const OrderedJson& x) { return string(x, a.id); }},
                      {"label_key", true, [&](const OrderedJson& x) { return string(x, a.label_key); }},
                      {"confirm_key", false, [&](const OrderedJson& x) { return optional_string(x, a.confirm_key); }},
                      {"shows_result", false, [&](const OrderedJson& x) { return boolean(x, a.shows_result); }},
                  });
  }
};

Message invalid_json(std::string detail) { return Message("error.manifest.invalid_json").with("detail", detail); }

}  // namespace

Result<ModuleManifest> ModuleManifest::parse(std::string_view text) {
  auto json = parse_json_ordered(text);
  if (!json.ok()) return invalid_json(json.error().text());
  ModuleManifest m;
  ManifestReader reader(text);
  if (!reader.manifest(*json, m)) return invalid_json(reader.fault());
  TW_TRY(validate(m));
  return m;
}

// Returns the first broken rule, in the order id, platforms, repeated ids, choice defaults. An id
// such as "disk.part_2" passes; "Disk", "disk-part" and an empty id do not.
Status ModuleManifest::validate(const ModuleManifest& m) {
  bool id_ok = !m.id.empty();
  for (char c : m.id) {
    // Bytes of non-ASCII characters are all >= 0x80, so a byte walk refuses
    // exactly the characters a character walk would.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) id_ok = false;
  }
  if (!id_ok) return Message("error.manifest.bad_id").with("id", m.id);
  if (m.platforms.empty()) return Message("error.manifest.no_platforms").with("id", m.id);
  // Toggles and choices share this one set, so a toggle and a choice may not have the same id
  // either; both cases use the same message key. The views point into the strings of m, which
  // outlives the set.
  std::set<std::string_view> ids;
  auto repeated = [&](const std::string& id) {
    return Message("error.manifest.duplicate_toggle").with("id", m.id).with("toggle", id);
  };
  for (const auto& t : m.toggles) {
    if (!ids.insert(t.id).second) return repeated(t.id);
  }
  for (const auto& c : m.choices) {
    if (!ids.insert(c.id).second) return repeated(c.id);
  }
  for (const auto& c : m.choices) {
    // A choice without options fails here too, as nothing can match its default. With options
    // "low" and "high", a default of "mid" is refused.
    bool found = false;
    for (const auto& o : c.options) found = found || o.value == c.default_value;
    if (!found) return Message("error.manifest.bad_default").with("id", m.id).with("choice", c.id);
  }
  return {};
}

// Members are written in the order they are assigned here, so moving a line changes the resulting
// text. Lists are written even when empty, and a missing permission as null, while an unset image
// or confirm_key is left out.
OrderedJson ModuleManifest::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["name_key"] = name_key;
  out["description_key"] = description_key;
  OrderedJson platforms_json = OrderedJson::array();
  for (Platform p : platforms) platforms_json.push_back(platform_name(p));
  out["platforms"] = std::move(platforms_json);
  out["group"] = group_name(group);
  out["default_enabled"] = default_enabled;
  // Both arms are wrapped in OrderedJson because the conditional needs one common type.
  out["requires_permission"] =
      requires_permission ? OrderedJson(permission_name(*requires_permission)) : OrderedJson(nullptr);
  out["resident"] = resident;
  OrderedJson toggles_json = OrderedJson::array();
  for (const auto& t : toggles) {
    OrderedJson j = OrderedJson::object();
    j["id"] = t.id;
    j["label_key"] = t.label_key;
    j["default"] = t.default_value;
    toggles_json.push_back(std::move(j));
  }
  out["toggles"] = std::move(toggles_json);
  OrderedJson choices_json = OrderedJson::array();
  for (const auto& c : choices) {
    OrderedJson j = OrderedJson::object();
    j["id"] = c.id;
    j["label_key"] = c.label_key;
    OrderedJson options = OrderedJson::array();
    for (const auto& o : c.options) {
      OrderedJson oj = OrderedJson::object();
      oj["value"] = o.value;
      oj["label_key"] = o.label_key;
      if (o.image) oj["image"] = *o.image;
      options.push_back(std::move(oj));
    }
    j["options"] = std::move(options);
    j["default"] = c.default_value;
    choices_json.push_back(std::move(j));
  }
  out["choices"] = std::move(choices_json);
  OrderedJson actions_json = OrderedJson::array();
  for (const auto& a : actions) {
    OrderedJson j = OrderedJson::object();
    j["id"] = a.id;
    j["label_key"] = a.label_key;
    if (a.confirm_key) j["confirm_key"] = *a.confirm_key;
    // Written only when true, so reading the result back relies on shows_result starting out false
    // in ActionSpec.
    if (a.shows_result) j["shows_result"] = true;
    actions_json.push_back(std::move(j));
  }
  out["actions"] = std::move(actions_json);
  out["always_on"] = always_on;
  return out;
}

// For manifests whose failure to parse must stop the program: panic_text goes in front of the
// parse error to tell which one failed. The return below relies on panic not coming back, since
// there is no manifest to take after a failure.
ModuleManifest builtin_manifest(std::string_view text, std::string_view panic_text) {
  auto parsed = ModuleManifest::parse(text);
  if (!parsed.ok()) panic(std::string(panic_text) + ": " + parsed.error().text());
  return std::move(parsed).value();
}

}  // namespace tw
