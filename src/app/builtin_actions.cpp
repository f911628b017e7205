/*
 * Checks a name against the built-in action table by a linear scan for an equal name.
 */
#include "src/app/builtin_actions.h"

#include <algorithm>

namespace velto::app {

bool is_builtin_action(std::string_view name) {
  const auto table = builtin_actions();
  return std::any_of(table.begin(), table.end(),
                     [&](const BuiltinAction& action) { return action.name == name; });
}

}  // namespace velto::app
