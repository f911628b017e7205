// The MCP server as a coding agent's client starts it, in a terminal whose
// host is scripted: every question gets the same window reply.
#include <cstdlib>

#include "src/mcp/server.h"
#include "src/tests/scripted_host.h"

int main() {
  velto::test::FakeHost host{
      velto::test::answering(R"({"type":"window","reply":{"workspaces":[{"name":"main","own":true}]}})")};
  ::setenv("VELTO_HOST", host.endpoint_path().c_str(), 1);
  ::setenv("VELTO_TERMINAL_ID", "agent-terminal", 1);
  return velto::mcp::run_mcp_server();
}
