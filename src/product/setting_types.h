// The settings whose values the core can check before a window starts: booleans, numbers with their bounds
// and choices, as ui/schema/settings.json declares them (the table is generated with the default settings).
// The web interface validates everything; this only lets the command line refuse a `--set` it would drop.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::product {

enum class SettingType : uint8_t { boolean, integer, number, choice };

struct TypedSetting {
  std::string_view key;
  SettingType type;
  std::optional<double> min;
  std::optional<double> max;
  std::string_view choices;  // "a|b|c" for a choice
};

// Sorted by key.
std::span<const TypedSetting> typed_settings();

// What is wrong with `value` for `key` ("font.size takes a whole number"); none when it fits, when the key is
// not one of the typed settings, or when the value is empty.
std::optional<std::string> setting_value_problem(std::string_view key, std::string_view value);

}  // namespace velto::product
