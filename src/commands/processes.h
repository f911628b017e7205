// The process commands of the windows: the process tree below a terminal's
// shell, and ending one process of it or its foreground job. The calling
// window's route of the terminal decides which host is asked; the host reads
// the tree and signals the processes.
//
// Each blocks until the host answers: the dispatcher runs them on the
// blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/commands/pty.h"
#include "src/host_links/host_state.h"

namespace velto::commands {

// {rootProcessId, rootProcess, descendants}
JsonResult pty_get_process_tree_by_terminal_id(host_links::HostState& hosts, std::string_view window,
                                               const std::string& terminal_id);
JsonResult pty_terminate_process(host_links::HostState& hosts, std::string_view window,
                                 const std::string& terminal_id, uint32_t process_id);
JsonResult pty_terminate_foreground_job(host_links::HostState& hosts, std::string_view window,
                                        const std::string& terminal_id);

}  // namespace velto::commands
