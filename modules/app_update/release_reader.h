// Reading a release out of a parsed document, for the release document
// itself and for the copy kept in the state file.
#pragma once

#include "core/json_fields.h"
#include "modules/app_update/release.h"

namespace tw {

class ReleaseReader : public JsonFieldReader {
 public:
  using JsonFieldReader::JsonFieldReader;

  bool release(const OrderedJson& v, Release& out) {
    return record(v, "struct Release",
                  {{"version", true, [&](const OrderedJson& f) { return string(f, out.version); }},
                   {"url", true, [&](const OrderedJson& f) { return string(f, out.url); }},
                   {"notes", false, [&](const OrderedJson& f) { return notes(f, out.notes); }}});
  }

  bool notes(const OrderedJson& v, std::map<std::string, std::string>& out) {
    if (!v.is_object()) return fail(invalid_type_of(v, "a map"));
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!it.value().is_string()) return fail(invalid_type_of(it.value(), "a string"));
      out[it.key()] = it.value().get<std::string>();
    }
    return true;
  }
};

}  // namespace tw
