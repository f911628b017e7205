// The modes of this build that `main` hands over to. The git credential
// helper, the askpass helper, the MCP server and the question to the running
// application belong to subsystems that are not built yet; until then each
// behaves as it does when it cannot reach the application.
#include <cstdlib>
#include <iostream>

#include "host/local_host.h"
#include "src/app/entry.h"
#include "src/app/run.h"

namespace velto::app {
namespace {

// Git takes a helper that prints nothing as one that knows nothing; a helper
// must never fail towards git.
void git_credential_helper_unavailable(const std::string& /*operation*/) {}

// A prompt without an answer: nothing on standard output, and a failure, so
// that the asking program does not take an empty answer for the user's.
int askpass_unavailable(const std::string& /*session*/, const std::vector<std::string>& /*args*/) {
  return 1;
}

int mcp_unavailable() {
  std::cerr << "The MCP server is not available in this build of Velto.\n";
  return 1;
}

ActionAsk ask_unavailable(const std::string& /*endpoint*/, const std::string& /*terminal_id*/,
                          const command::ActionRun& /*action*/, int /*time_limit_seconds*/) {
  return AskFailure{AskFailure::Kind::unreachable, "this build cannot put questions to the running Velto"};
}

std::optional<std::string> host_endpoint() {
  if (const char* set = std::getenv("VELTO_HOST"); set != nullptr && set[0] != '\0') return std::string{set};
  auto home = host::velto_home_dir(false);
  if (!home) return std::nullopt;
  return (home.value() / host::endpoint_file_name).string();
}

}  // namespace

Modes default_modes() {
  return Modes{
      .git_credential_helper = git_credential_helper_unavailable,
      .askpass_client = askpass_unavailable,
      .mcp_serve = mcp_unavailable,
      .host_endpoint = host_endpoint,
      .ask_running_app = ask_unavailable,
      .run = run,
  };
}

}  // namespace velto::app
