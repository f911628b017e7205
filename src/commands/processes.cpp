/*
 * Carries the process commands from a window's call to the host of its terminal in two layers. The
 * functions in velto::commands take plain arguments, send one request along the terminal's route
 * and turn the answer into JSON. The bodies below read those arguments from the call and pass the
 * function on, so that the wait happens away from the caller.
 */
#include "src/commands/processes.h"

#include "src/app/command_call.h"
#include "src/commands/bodies.h"
#include "src/commands/host_bodies.h"
#include "src/host_links/routing.h"
#include "src/host_links/wire_json.h"

namespace velto::commands {

namespace wire = host::wire;
using host_links::HostState;

JsonResult pty_get_process_tree_by_terminal_id(HostState& hosts, std::string_view window,
                                               const std::string& terminal_id) {
  auto response = VELTO_TRY(
      host_links::ask_terminal_host(hosts, window, wire::Request{wire::request::ProcessTree{terminal_id}}));
  // Only a process tree gets past this line; a failure leaves the function as its error.
  auto tree = VELTO_TRY(host_links::expect_response<wire::response::ProcessTree>(std::move(response)));
  return host_links::to_window_json(tree.snapshot);
}

JsonResult pty_terminate_process(HostState& hosts, std::string_view window, const std::string& terminal_id,
                                 uint32_t process_id) {
  // The content of the answer is dropped and only a failure is passed on, so null means that the
  // request did not fail, not that the process is known to be gone.
  VELTO_TRY(host_links::ask_terminal_host(
      hosts, window, wire::Request{wire::request::TerminateProcess{terminal_id, process_id}}));
  return nlohmann::ordered_json(nullptr);
}

// Sends no process id: which processes make up the job is left to the host.
JsonResult pty_terminate_foreground_job(HostState& hosts, std::string_view window,
                                        const std::string& terminal_id) {
  VELTO_TRY(host_links::ask_terminal_host(hosts, window,
                                          wire::Request{wire::request::TerminateForegroundJob{terminal_id}}));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace velto::commands

// The bodies of the process commands, which wait for the host on the blocking pool.

namespace velto::app::bodies {
namespace {

using host_links::HostState;
using nlohmann::ordered_json;

}  // namespace

CommandResult pty_get_process_tree_by_terminal_id(CommandCall& call) {
  return window_terminal_command<commands::pty_get_process_tree_by_terminal_id>(call);
}

// Written out because of the additional process id; the two other bodies share a helper for
// commands that take just a window and a terminal.
CommandResult pty_terminate_process(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  const uint32_t process = VELTO_TRY(call.u32("processId"));
  // The lambda copies the strings and the id, since it runs on the pool and must not refer to
  // locals of this frame.
  return blocking(call, std::move(state), [=](HostState& hosts) {
    return commands::pty_terminate_process(hosts, window, terminal, process);
  });
}

CommandResult pty_terminate_foreground_job(CommandCall& call) {
  return window_terminal_command<commands::pty_terminate_foreground_job>(call);
}

}  // namespace velto::app::bodies
