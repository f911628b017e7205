/*
 * Turns raw command-line entries into trimmed pairs, and those into one newline-separated string.
 * Joining runs the check first, so one bad entry yields its error and no partial text.
 */
#include "src/app/set_overrides.h"

#include <fmt/format.h>

#include "src/app/text.h"
#include "src/product/setting_types.h"

namespace velto::app {

host::base::Result<std::vector<SetOverride>, ErrorText> check_set_override(
    const std::vector<std::string>& entries) {
  std::vector<SetOverride> pairs;
  pairs.reserve(entries.size());
  for (const std::string& entry : entries) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) {
      return ErrorText{fmt::format("Invalid --set value '{}'. Expected format: key=value", entry)};
    }
    const std::string_view whole{entry};
    const auto key = trim(whole.substr(0, equals));
    if (key.empty()) return ErrorText{fmt::format("Invalid --set value '{}'. Key must not be empty", entry)};
    // When "=" is the last character, equals + 1 is the length of the entry, which substr accepts:
    // "a=" gives an empty value, which still goes through the setting check. "a=b=c" gives the
    // value "b=c".
    const auto value = trim(whole.substr(equals + 1));
    // The window would drop such a value with a warning of its own and run on the default: refused here,
    // where the user typed it.
    if (auto problem = product::setting_value_problem(key, value))
      return ErrorText{fmt::format("Invalid --set value '{}'. {}", entry, *problem)};
    pairs.emplace_back(std::string{key}, std::string{value});
  }
  return pairs;
}

host::base::Result<std::string, ErrorText> join_set_overrides(const std::vector<std::string>& entries) {
  auto pairs = VELTO_TRY(check_set_override(entries));
  std::string joined;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [key, value] = pairs[i];
    // The separator precedes each pair but the first; an empty list gives an empty string.
    if (i > 0) joined += '\n';
    joined += key;
    joined += '=';
    joined += value;
  }
  return joined;
}

}  // namespace velto::app
