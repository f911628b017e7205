/*
 * Finds built-in actions by name in the table that `builtin_actions` returns.
 */
#include "src/product/builtin_actions.h"

#include <algorithm>

namespace velto::product {

const BuiltinAction* find_builtin_action(std::string_view name) {
  const auto table = builtin_actions();
  // Names must match exactly, case included; of two equal names the first entry wins.
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const BuiltinAction& action) { return action.name == name; });
  return found == table.end() ? nullptr : &*found;
}

bool is_builtin_action(std::string_view name) {
  return find_builtin_action(name) != nullptr;
}

}  // namespace velto::product
