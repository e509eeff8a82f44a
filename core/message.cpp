/*
 * Builds, prints and converts error messages. Parameters live in a sorted map, so the text and
 * JSON forms list them by name whatever order they were set in.
 */
#include "core/message.h"

namespace tw {

Message& Message::with(std::string_view name, std::string_view value) & {
  params_[std::string(name)] = std::string(value);
  return *this;
}

// Chosen for temporaries, so a chain stays an rvalue and its end can be moved into a result
// instead of copied.
Message&& Message::with(std::string_view name, std::string_view value) && {
  params_[std::string(name)] = std::string(value);
  return std::move(*this);
}

// The pointer refers into this message, so it must not outlive it.
const std::string* Message::param(std::string_view name) const {
  auto it = params_.find(std::string(name));
  return it == params_.end() ? nullptr : &it->second;
}

std::string Message::text() const {
  std::string out = key_;
  for (const auto& [name, value] : params_) {
    out += ' ';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

nlohmann::json Message::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  out["key"] = key_;
  if (!params_.empty()) {
    nlohmann::json params = nlohmann::json::object();
    for (const auto& [name, value] : params_) params[name] = value;
    out["params"] = std::move(params);
  }
  return out;
}

// Parameters that are not strings are kept as their JSON text: 5 becomes "5".
Message Message::from_json(const nlohmann::json& value) {
  if (value.is_object()) {
    auto key = value.find("key");
    if (key != value.end() && key->is_string()) {
      Message m(key->get<std::string>());
      auto params = value.find("params");
      if (params != value.end() && params->is_object()) {
        for (const auto& [name, v] : params->items()) {
          m.with(name, v.is_string() ? v.get<std::string>() : v.dump());
        }
      }
      return m;
    }
  }
  // Also reached by an object whose "key" is missing or not a string.
  return Message("error.unknown")
      .with("detail", value.is_string() ? value.get<std::string>() : value.dump());
}

}  // namespace tw
