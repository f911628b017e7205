// The modes of this build that `main` hands over to. The git credential
// helper belongs to a subsystem that is not built yet; until then it behaves
// as it does when it cannot reach the application.
#include <iostream>

#include "src/app/entry.h"
#include "src/app/run.h"
#include "src/commands/askpass.h"
#include "src/mcp/server.h"
#include "src/relayed/action_run.h"

namespace velto::app {
namespace {

// Git takes a helper that prints nothing as one that knows nothing; a helper
// must never fail towards git.
void git_credential_helper_unavailable(const std::string& /*operation*/) {}

int askpass(const std::string& session, const std::vector<std::string>& args) {
  return commands::askpass_client(session, args, std::cout);
}

std::optional<int> action_run_in_terminal(const command::ActionRun& action, std::ostream& out, std::ostream& err) {
  return relayed::action_run_through_host(action.name, action.args, out, err).exit_code;
}

}  // namespace

Modes default_modes() {
  return Modes{
      .git_credential_helper = git_credential_helper_unavailable,
      .askpass_client = askpass,
      .mcp_serve = [] { return mcp::run_mcp_server(); },
      .action_run_in_terminal = action_run_in_terminal,
      .run = run,
  };
}

}  // namespace velto::app
