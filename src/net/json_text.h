// Compact JSON text as every message of this program is written: no white space, keys of each object
// in byte order (nlohmann::json keeps objects sorted), numbers in the shortest form that reads back as
// the same double ("35.0", "2.799999952316284", "9.999999747378752e-06"), non-finite numbers as null.
// Text that is not valid UTF-8 is written with U+FFFD in place of each invalid byte sequence
// (platform/utf8.h), so a hand-edited camera name can never stop a message from leaving.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/utf8.h"

namespace tarvo {

namespace detail {

inline bool hasInvalidUtf8(const nlohmann::json& value) {
  if (value.is_string()) return !isValidUtf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)
      if (!isValidUtf8(it.key()) || hasInvalidUtf8(it.value())) return true;
  } else if (value.is_array()) {
    for (const nlohmann::json& element : value)
      if (hasInvalidUtf8(element)) return true;
  }
  return false;
}

// A copy with every text made valid. Two keys that differ only in their invalid bytes become one.
inline nlohmann::json withValidUtf8(const nlohmann::json& value) {
  if (value.is_string()) return validUtf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[validUtf8(it.key())] = withValidUtf8(it.value());
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const nlohmann::json& element : value) out.push_back(withValidUtf8(element));
    return out;
  }
  return value;
}

}  // namespace detail

inline std::string compactJson(const nlohmann::json& value) {
  // Every text is valid by the time the library writes it; its own replacing is only a backstop.
  constexpr auto kHandler = nlohmann::json::error_handler_t::replace;
  if (!detail::hasInvalidUtf8(value)) return value.dump(-1, ' ', false, kHandler);
  return detail::withValidUtf8(value).dump(-1, ' ', false, kHandler);
}

}  // namespace tarvo
