// The actions the command line knows: every core action and every feature's
// panel action, with a one-line description, in a fixed order. The table is
// generated at build time from ui/schema/actions.json, from which the web
// interface takes its catalogue and the default key bindings.
#pragma once

#include <span>
#include <string_view>

namespace velto::product {

struct BuiltinAction {
  std::string_view name;
  std::string_view description;
  // What the action cannot run without ("TEXT" for send_text), given after a colon; empty when nothing.
  std::string_view argument;
};

std::span<const BuiltinAction> builtin_actions();

// The built-in action of exactly this name, or none.
const BuiltinAction* find_builtin_action(std::string_view name);

// Whether `name` is exactly the name of one of the built-in actions.
bool is_builtin_action(std::string_view name);

}  // namespace velto::product
