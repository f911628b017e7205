// The session-file commands of the windows: reading, listing and watching files on the machine where one of
// the window's terminals runs (this machine or a paired one). The application never opens these files: each
// command sends its request to the host that runs the terminal and passes the host's answer on, so the same
// commands serve terminals of paired machines unchanged.
//
// Each function is the body of one command with its arguments read; they block until the host answers, so
// the dispatcher runs them on the blocking pool. A path watch is entered in the host state before the host is
// asked, so that a change reported at once finds it. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/wire/requests.h"
#include "src/commands/pty.h"
#include "src/host_links/host_state.h"

namespace velto::commands {

// {"content", "truncated"}; no `max_bytes` leaves the host's own limit.
JsonResult session_read_text_file(host_links::HostState& hosts, std::string_view window,
                                  std::string terminal_id, std::string path,
                                  std::optional<uint64_t> max_bytes);
// [{"name", "isDirectory", "isFile"}] in the host's order; `query` and `kind` are the host's to apply.
JsonResult session_list_dir(host_links::HostState& hosts, std::string_view window, std::string terminal_id,
                            std::string path, std::string query, std::optional<host::wire::ListDirKind> kind);
// The new watch's id; `on_change` gets null for every change the host reports.
JsonResult session_watch_path(host_links::HostState& hosts, std::string_view window, std::string terminal_id,
                              std::string path, host_links::ChannelPtr on_change);
// Null; an unknown watch succeeds without a word.
JsonResult session_unwatch_path(host_links::HostState& hosts, uint64_t watch);

}  // namespace velto::commands
