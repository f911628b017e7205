/*
 * Tells whether a named action can run now, using two name sets behind one lock that are replaced
 * together.
 */
#include "src/questions/runnable_actions.h"

namespace velto::questions {

host_asks::ActionStatus RunnableActionsState::status_of(std::string_view name) {
  return m_actions.with([&](const RunnableActions& actions) {
    // Asked first, so a name present in both sets counts as dispatched.
    if (actions.dispatched.contains(name)) return host_asks::ActionStatus::dispatched;
    if (actions.inactive.contains(name)) return host_asks::ActionStatus::inactive;
    return host_asks::ActionStatus::not_found;
  });
}

void set_runnable_actions(RunnableActionsState& state, const std::vector<std::string>& dispatched,
                          const std::vector<std::string>& inactive) {
  // Built before the lock is taken, so readers wait only for the move.
  RunnableActions next{{dispatched.begin(), dispatched.end()}, {inactive.begin(), inactive.end()}};
  state.actions().with([&](RunnableActions& actions) { actions = std::move(next); });
}

}  // namespace velto::questions
