/*
 * Replaces both sets of runnable actions in one step under the lock, so that no reader there sees
 * a new set beside an old one.
 */
#include "src/commands/runnable_actions.h"

namespace velto::commands {

void set_runnable_actions(RunnableActionsState& state, const std::vector<std::string>& dispatched,
                          const std::vector<std::string>& inactive) {
  // Built before the lock is taken, so that the copying does not hold it.
  RunnableActions next{{dispatched.begin(), dispatched.end()}, {inactive.begin(), inactive.end()}};
  state.actions().with([&](RunnableActions& actions) { actions = std::move(next); });
}

}  // namespace velto::commands
