// Message: the one error value of the system. A translation key plus named
// text parameters; the pages turn it into words through the catalogue.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/utf8.h"  // lossy_utf8, so any byte string can be a parameter

namespace tw {

class Message {
 public:
  Message() = default;
  explicit Message(std::string key) : key_(std::move(key)) {}

  // Chainable: Message("error.module.not_found").with("id", id).
  // Setting a name again replaces its value.
  Message& with(std::string_view name, std::string_view value) &;
  Message&& with(std::string_view name, std::string_view value) &&;

  const std::string& key() const { return key_; }
  // Ordered by name (byte order); each name at most once.
  const std::map<std::string, std::string>& params() const { return params_; }
  const std::string* param(std::string_view name) const;

  // "key name=value name=value", no quoting.
  std::string text() const;
  // {"key": ..., "params": {...}}; "params" left out when there are none.
  nlohmann::json to_json() const;
  // Reads the JSON form back; anything else becomes "error.unknown" with the
  // value's text as "detail".
  static Message from_json(const nlohmann::json& value);

  bool operator==(const Message&) const = default;

 private:
  std::string key_;
  std::map<std::string, std::string> params_;
};

}  // namespace tw
