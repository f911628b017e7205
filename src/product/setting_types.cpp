/*
 * Checks a setting's value as text against the table of typed settings and words the complaint
 * when it does not fit. The key is looked up by binary search, one pair of surrounding quotes is
 * taken off the value, and the setting's type then picks the check: fixed words, a list of
 * choices, or a parsed number held against optional bounds. No result means no objection, which
 * also covers keys the table does not have.
 */
#include "src/product/setting_types.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace velto::product {
namespace {

bool is_whole_number(std::string_view text) {
  // One leading minus is allowed and a plus is not, so "-12" passes while "-", "+3" and "1e3"
  // fail.
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<double> number_of(std::string_view text) {
  // strtod needs text that ends in a NUL, which a view does not promise.
  const std::string copy{text};
  char* end = nullptr;
  // strtod leaves errno alone on success, so an older ERANGE would otherwise look like this
  // call's.
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  // The end check refuses trailing text ("12px"), ERANGE refuses "1e999", and isfinite refuses
  // "inf" and "nan", which strtod accepts.
  if (copy.empty() || end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string bound_text(double value) {
  return fmt::format("{}", value);
}

bool is_choice(std::string_view choices, std::string_view value) {
  while (!choices.empty()) {
    const auto bar = choices.find('|');
    // Whole entries are compared: with "a|bc", "b" does not match. Without a bar, npos makes
    // substr take the rest.
    if (choices.substr(0, bar) == value) return true;
    if (bar == std::string_view::npos) break;
    choices.remove_prefix(bar + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string> setting_value_problem(std::string_view key, std::string_view value) {
  const auto table = typed_settings();
  const auto found =
      std::lower_bound(table.begin(), table.end(), key,
                       [](const TypedSetting& setting, std::string_view k) { return setting.key < k; });
  // lower_bound gives the first key not less than `key`, which may be a different one, so equality
  // is checked too.
  if (found == table.end() || found->key != key || value.empty()) return std::nullopt;
  // The settings file may quote a text.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  switch (found->type) {
    case SettingType::boolean:
      if (value == "true" || value == "false") return std::nullopt;
      return fmt::format("{} takes true or false", key);
    case SettingType::choice: {
      if (is_choice(found->choices, value)) return std::nullopt;
      // "a|b|c" is shown as "a, b, c".
      std::string listed{found->choices};
      for (auto at = listed.find('|'); at != std::string::npos; at = listed.find('|', at))
        listed.replace(at, 1, ", ");
      return fmt::format("{} takes one of: {}", key, listed);
    }
    case SettingType::integer:
    case SettingType::number: {
      const bool whole = found->type == SettingType::integer;
      const auto number = whole && !is_whole_number(value) ? std::nullopt : number_of(value);
      if (!number) return fmt::format("{} takes {}", key, whole ? "a whole number" : "a number");
      // Both bounds are inclusive: with a minimum of 6, "6" passes and "5" is refused.
      if (found->min && *number < *found->min)
        return fmt::format("{} must be at least {}", key, bound_text(*found->min));
      if (found->max && *number > *found->max)
        return fmt::format("{} must be at most {}", key, bound_text(*found->max));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace velto::product
