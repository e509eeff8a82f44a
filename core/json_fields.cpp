#include "core/json_fields.h"

#include "core/args.h"

namespace tw {

namespace {

using Step = JsonFieldReader::Step;

// Finds places in JSON text that the strict reader has already accepted, so a
// fault found while reading fields can name its line and column.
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
    const JsonError at = text_place(s_, consumed);
    return "line " + std::to_string(at.line) + " column " + std::to_string(at.column);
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

}  // namespace

std::string JsonFieldReader::invalid_type_of(const OrderedJson& v, std::string_view what) {
  return invalid_type(shallow(v), what);
}

bool JsonFieldReader::fail(std::string what) {
  Locator where(text_);
  fault_ = std::move(what) + " at " + where.place(where.end_of(path_));
  return false;
}

bool JsonFieldReader::record(const OrderedJson& v, std::string_view name, const std::vector<Field>& fields) {
  if (!v.is_object()) return fail(invalid_type_of(v, name));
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

bool JsonFieldReader::string(const OrderedJson& v, std::string& out) {
  if (!v.is_string()) return fail(invalid_type_of(v, "a string"));
  out = v.get<std::string>();
  return true;
}

bool JsonFieldReader::optional_string(const OrderedJson& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  std::string s;
  if (!string(v, s)) return false;
  out = std::move(s);
  return true;
}

bool JsonFieldReader::boolean(const OrderedJson& v, bool& out) {
  if (!v.is_boolean()) return fail(invalid_type_of(v, "a boolean"));
  out = v.get<bool>();
  return true;
}

bool JsonFieldReader::u64(const OrderedJson& v, uint64_t& out) {
  if (auto e = read_value(shallow(v), out, "u64")) return fail(*e);
  return true;
}

bool JsonFieldReader::f64(const OrderedJson& v, double& out) {
  if (!v.is_number()) return fail(invalid_type_of(v, "f64"));
  out = v.get<double>();
  return true;
}

}  // namespace tw
