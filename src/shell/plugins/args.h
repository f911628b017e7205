// Reading the JSON arguments of a plugin command: small helpers that give none for a missing or mistyped
// member, so that each handler answers with its own sentence.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/shell/invocation.h"

namespace velto::shell::plugins {

inline const nlohmann::json& args_of(const Invocation& call) {
  static const nlohmann::json s_empty = nlohmann::json::object();
  const nlohmann::json* args = call.json();
  return args && args->is_object() ? *args : s_empty;
}

inline std::optional<std::string> text_arg(const nlohmann::json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline bool bool_arg(const nlohmann::json& args, std::string_view key, bool fallback = false) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A member of the "options" object.
inline const nlohmann::json& options_of(const nlohmann::json& args) {
  static const nlohmann::json s_empty = nlohmann::json::object();
  auto it = args.find("options");
  return it != args.end() && it->is_object() ? *it : s_empty;
}

}  // namespace velto::shell::plugins
