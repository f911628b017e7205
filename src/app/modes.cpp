// The modes of this build that `main` hands over to.
#include <exception>
#include <iostream>

#include "src/app/entry.h"
#include "src/app/window_library.h"
#include "src/askpass/askpass.h"
#include "src/host_asks/action_run.h"
#include "src/mcp/server.h"
#include "src/sign_ins/git_credential_helper.h"

namespace velto::app {
namespace {

// Git takes a helper that prints nothing as one that knows nothing; a helper
// must never fail towards git, so nothing that goes wrong here leaves it.
void git_credential_helper(const std::string& operation) {
  try {
    sign_ins::git_credential_helper(operation, std::cin, std::cout);
  } catch (const std::exception&) {
  }
}

int askpass(const std::string& session, const std::vector<std::string>& args) {
  return askpass::askpass_client(session, args, std::cout);
}

std::optional<int> action_run_in_terminal(const command::ActionRun& action, std::ostream& out,
                                          std::ostream& err) {
  return host_asks::action_run_through_host(action.name, action.args, out, err).exit_code;
}

}  // namespace

Modes default_modes() {
  return Modes{
      .git_credential_helper = git_credential_helper,
      .askpass_client = askpass,
      .mcp_serve = [] { return mcp::run_mcp_server(); },
      .action_run_in_terminal = action_run_in_terminal,
      // The window mode loads the window library; nothing else here needs it.
      .run = run_window,
  };
}

}  // namespace velto::app
