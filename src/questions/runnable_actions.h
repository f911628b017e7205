// The actions that the windows can run at the moment, as the web interface reports them: those it dispatches
// and those that are known but inactive (their feature is off). Questions from the command line and the MCP
// server read them to tell a running action from one that cannot run.
//
// `RunnableActionsState` is a managed state; both sets are behind one lock, so a reader always sees the two
// sets of one report. Any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/guarded.h"
#include "src/host_asks/messages.h"

namespace velto::questions {

struct RunnableActions {
  std::set<std::string, std::less<>> dispatched;
  std::set<std::string, std::less<>> inactive;
};

class RunnableActionsState {
 public:
  host::base::Guarded<RunnableActions>& actions() { return m_actions; }

  // Dispatched when the windows run the name now, else inactive when they know it with its feature off,
  // else not found. The two sets alone decide.
  host_asks::ActionStatus status_of(std::string_view name);

  // A copy of both sets, taken under the lock.
  RunnableActions snapshot() {
    return m_actions.with([](const RunnableActions& actions) { return actions; });
  }

 private:
  host::base::Guarded<RunnableActions> m_actions;
};

// The body of `set_runnable_actions`: replaces both sets at once (duplicates fall together).
void set_runnable_actions(RunnableActionsState& state, const std::vector<std::string>& dispatched,
                          const std::vector<std::string>& inactive);

}  // namespace velto::questions
