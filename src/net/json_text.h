// Compact JSON text as every message of this program is written: no white space, keys of each object
// in byte order (nlohmann::json keeps objects sorted), numbers in the shortest form that reads back as
// the same double ("35.0", "2.799999952316284", "9.999999747378752e-06"), non-finite numbers as null.
// Text that is not valid UTF-8 is written with U+FFFD in place of each invalid byte sequence, so a
// hand-edited camera name can never stop a message from leaving.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tarvo {

inline std::string compactJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tarvo
