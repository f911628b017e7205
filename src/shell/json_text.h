// JSON text of a value for the page: never throws, replacing invalid UTF-8 in strings instead.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velto::shell {

inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velto::shell
