#include "core/message.h"

namespace tw {

Message& Message::with(std::string_view name, std::string_view value) & {
  params_[std::string(name)] = std::string(value);
  return *this;
}

Message&& Message::with(std::string_view name, std::string_view value) && {
  params_[std::string(name)] = std::string(value);
  return std::move(*this);
}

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
  return Message("error.unknown")
      .with("detail", value.is_string() ? value.get<std::string>() : value.dump());
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal-subpart replacement: a truncated sequence becomes one U+FFFD.
    size_t j = 1;
    bool ok = true;
    for (; j < len; ++j) {
      if (i + j >= n) { ok = false; break; }
      unsigned char cc = p[i + j];
      unsigned l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
      if (cc < l || cc > h) { ok = false; break; }
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      i += j;
    }
  }
  return out;
}

}  // namespace tw
