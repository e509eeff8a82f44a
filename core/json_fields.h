// Reading typed records out of JSON text that the strict reader has already
// accepted, naming the place of the first fault the way the reader names its
// own: "invalid type: floating point `30.0`, expected u64 at line 3 column 15",
// "missing field `walk` at line 9 column 1" (the end of the object).
//
// A reader of one format derives from JsonFieldReader and describes each
// record as a list of fields; members are visited in the order of the text,
// unknown members are skipped, and the first fault stops the reading.
//
// It serves files (the manifests, a form's "form.json"), whose faults need a
// place in the text. Method arguments have no text to point into: they are
// read by core/args.h's read_record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tw {

class JsonFieldReader {
 public:
  // `text` must outlive the reader; it is the text the value was parsed from.
  explicit JsonFieldReader(std::string_view text) : text_(text) {}

  // The first fault with its place, once a read returned false.
  const std::string& fault() const { return fault_; }

  // One step from a value to one inside it: a member name or an array index.
  struct Step {
    std::string key;
    size_t index = 0;
    bool is_key = true;
  };

 protected:
  struct Field {
    std::string_view name;
    bool required;
    std::function<bool(const OrderedJson&)> read;
  };

  // Records the fault at the end of the value now being read; returns false.
  bool fail(std::string what);

  // An object read field by field; `name` is what a value of another type
  // was expected to be ("struct WalkClip").
  bool record(const OrderedJson& v, std::string_view name, const std::vector<Field>& fields);

  template <class T, class F>
  bool list(const OrderedJson& v, std::vector<T>& out, F&& element) {
    if (!v.is_array()) return fail(invalid_type_of(v, "a sequence"));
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

  bool string(const OrderedJson& v, std::string& out);
  // Absent stays absent; null gives none.
  bool optional_string(const OrderedJson& v, std::optional<std::string>& out);
  bool boolean(const OrderedJson& v, bool& out);
  // An unsigned 64-bit integer: a fraction or exponent is a type fault, a
  // negative integer a value fault.
  bool u64(const OrderedJson& v, uint64_t& out);
  // A 64-bit float; integers are accepted.
  bool f64(const OrderedJson& v, double& out);

  // "invalid type: {found}, expected {what}" for any kind of value.
  static std::string invalid_type_of(const OrderedJson& v, std::string_view what);

 private:
  std::string_view text_;
  std::vector<Step> path_;
  std::string fault_;
};

}  // namespace tw
