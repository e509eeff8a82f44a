#include "core/manifest.h"

#include <functional>
#include <initializer_list>
#include <set>

#include "core/args.h"
#include "core/panic.h"

namespace tw {

std::string_view platform_name(Platform p) {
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

// One step from a value to one inside it: a member name or an array index.
struct Step {
  std::string key;
  size_t index = 0;
  bool is_key = true;
};

// Finds places in JSON text that the strict reader has already accepted, so a
// fault found while reading fields can name its line and column.
class Locator {
 public:
  explicit Locator(std::string_view text) : s_(text) {}

  // Bytes up to and including the last byte of the value at `path`; with
  // `at_close`, up to the closing brace of the object at `path`. Both come to
  // the same number: the end of that value.
  size_t end_of(const std::vector<Step>& path) const {
    size_t pos = skip_ws(0);
    for (const Step& step : path) {
      auto next = step.is_key ? member(pos, step.key) : element(pos, step.index);
      if (!next) return skip_value(pos);
      pos = *next;
    }
    return skip_value(pos);
  }

  // "line L column C" of the byte count `consumed`.
  std::string place(size_t consumed) const {
    size_t line = 1, col = 0;
    for (size_t i = 0; i < consumed && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(col);
  }

 private:
  std::string_view s_;

  size_t skip_ws(size_t pos) const {
    while (pos < s_.size() && (s_[pos] == ' ' || s_[pos] == '\t' || s_[pos] == '\n' || s_[pos] == '\r')) ++pos;
    return pos;
  }
  size_t skip_string(size_t pos) const {  // pos at the opening quote
    ++pos;
    while (pos < s_.size() && s_[pos] != '"') pos += s_[pos] == '\\' ? 2 : 1;
    return pos + 1;
  }
  size_t skip_value(size_t pos) const {
    if (pos >= s_.size()) return s_.size();
    char c = s_[pos];
    if (c == '"') return skip_string(pos);
    if (c == '{' || c == '[') {
      int depth = 0;
      while (pos < s_.size()) {
        char d = s_[pos];
        if (d == '"') {
          pos = skip_string(pos);
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') {
          if (--depth == 0) return pos + 1;
        }
        ++pos;
      }
      return pos;
    }
    while (pos < s_.size() && std::string_view(",]} \t\n\r").find(s_[pos]) == std::string_view::npos) ++pos;
    return pos;
  }
  std::string key_at(size_t pos, size_t end) const {
    std::string_view token = s_.substr(pos, end - pos);
    if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
    auto decoded = parse_json(token);
    return decoded.ok() && decoded->is_string() ? decoded->get<std::string>() : std::string();
  }
  std::optional<size_t> member(size_t pos, const std::string& key) const {
    if (pos >= s_.size() || s_[pos] != '{') return std::nullopt;
    pos = skip_ws(pos + 1);
    while (pos < s_.size() && s_[pos] == '"') {
      size_t end = skip_string(pos);
      std::string name = key_at(pos, end);
      pos = skip_ws(skip_ws(end) + 1);  // past the colon
      if (name == key) return pos;
      pos = skip_ws(skip_value(pos));
      if (pos < s_.size() && s_[pos] == ',') pos = skip_ws(pos + 1);
    }
    return std::nullopt;
  }
  std::optional<size_t> element(size_t pos, size_t index) const {
    if (pos >= s_.size() || s_[pos] != '[') return std::nullopt;
    pos = skip_ws(pos + 1);
    for (size_t i = 0; i < index; ++i) {
      pos = skip_ws(skip_value(pos));
      if (pos >= s_.size() || s_[pos] != ',') return std::nullopt;
      pos = skip_ws(pos + 1);
    }
    return pos;
  }
};

// The found-value part of an error text, for any kind of JSON value.
Json shallow(const OrderedJson& v) {
  if (v.is_array()) return Json::array();
  if (v.is_object()) return Json::object();
  return Json(v);
}

// Reads the typed records of a manifest out of the parsed JSON, stopping at
// the first fault and describing it with its place in the text.
class ManifestReader {
 public:
  explicit ManifestReader(std::string_view text) : where_(text) {}

  const std::string& fault() const { return fault_; }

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
                         if (x.is_null()) {
                           m.requires_permission.reset();
                           return true;
                         }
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
  struct Field {
    std::string_view name;
    bool required;
    std::function<bool(const OrderedJson&)> read;
  };

  Locator where_;
  std::vector<Step> path_;
  std::string fault_;

  bool fail(std::string what) {
    fault_ = std::move(what) + " at " + where_.place(where_.end_of(path_));
    return false;
  }

  bool record(const OrderedJson& v, std::string_view name, const std::vector<Field>& fields) {
    if (!v.is_object()) return fail(invalid_type(shallow(v), name));
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != it.key()) continue;
        seen[i] = true;
        path_.push_back(Step{it.key()});
        if (!fields[i].read(it.value())) return false;
        path_.pop_back();
        break;
      }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return fail(missing_field(fields[i].name));
    }
    return true;
  }

  template <class T, class F>
  bool list(const OrderedJson& v, std::vector<T>& out, F&& element) {
    if (!v.is_array()) return fail(invalid_type(shallow(v), "a sequence"));
    out.clear();
    for (size_t i = 0; i < v.size(); ++i) {
      path_.push_back(Step{{}, i, false});
      T item{};
      if (!element(v[i], item)) return false;
      out.push_back(std::move(item));
      path_.pop_back();
    }
    return true;
  }

  bool string(const OrderedJson& v, std::string& out) {
    if (!v.is_string()) return fail(invalid_type(shallow(v), "a string"));
    out = v.get<std::string>();
    return true;
  }
  bool optional_string(const OrderedJson& v, std::optional<std::string>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    std::string s;
    if (!string(v, s)) return false;
    out = std::move(s);
    return true;
  }
  bool boolean(const OrderedJson& v, bool& out) {
    if (!v.is_boolean()) return fail(invalid_type(shallow(v), "a boolean"));
    out = v.get<bool>();
    return true;
  }
  template <class E>
  bool variant(const OrderedJson& v, std::string_view what, std::initializer_list<std::string_view> names, E& out) {
    if (!v.is_string()) return fail(invalid_type(shallow(v), what));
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
  bool option(const OrderedJson& v, ChoiceOption& o) {
    return record(v, "struct ChoiceOption",
                  {
                      {"value", true, [&](const OrderedJson& x) { return string(x, o.value); }},
                      {"label_key", true, [&](const OrderedJson& x) { return string(x, o.label_key); }},
                      {"image", false, [&](const OrderedJson& x) { return optional_string(x, o.image); }},
                  });
  }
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
  if (auto valid = validate(m); !valid.ok()) return std::move(valid).error();
  return m;
}

Status ModuleManifest::validate(const ModuleManifest& m) {
  bool id_ok = !m.id.empty();
  for (char c : m.id) {
    // Bytes of non-ASCII characters are all >= 0x80, so a byte walk refuses
    // exactly the characters a character walk would.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) id_ok = false;
  }
  if (!id_ok) return Message("error.manifest.bad_id").with("id", m.id);
  if (m.platforms.empty()) return Message("error.manifest.no_platforms").with("id", m.id);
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
    bool found = false;
    for (const auto& o : c.options) found = found || o.value == c.default_value;
    if (!found) return Message("error.manifest.bad_default").with("id", m.id).with("choice", c.id);
  }
  return {};
}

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
    if (a.shows_result) j["shows_result"] = true;
    actions_json.push_back(std::move(j));
  }
  out["actions"] = std::move(actions_json);
  out["always_on"] = always_on;
  return out;
}

ModuleManifest builtin_manifest(std::string_view text, std::string_view panic_text) {
  auto parsed = ModuleManifest::parse(text);
  if (!parsed.ok()) panic(std::string(panic_text) + ": " + parsed.error().text());
  return std::move(parsed).value();
}

}  // namespace tw
