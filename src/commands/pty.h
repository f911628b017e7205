// The terminal commands of the windows: starting, attaching to, watching,
// following and stopping the reading of terminals (the stream commands), and
// carrying typing, size changes, acknowledgements and layout news to a
// terminal's host (the input and pane commands).
//
// Each function is the body of one command with its arguments read: the
// calling window's label (from the window shell, never from the arguments),
// the managed host state and the command's own arguments. They resolve with
// a JSON value or reject with a CommandError. The exchanges block until the
// host answers, so the dispatcher runs them on the blocking pool; `pty_write`,
// `pty_resize`, `pty_ack` and `pty_replayed` only post and may run inline.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/wire/placement.h"
#include "host/wire/spawn_options.h"
#include "host/wire/terminal_size.h"
#include "src/host_links/app_handle.h"
#include "src/host_links/command_error.h"
#include "src/host_links/host_state.h"

namespace velto::commands {

using JsonResult = host_links::CommandResult<nlohmann::ordered_json>;
using OptionalHost = std::optional<std::string>;

// Puts the variables that point git at Velto's credential helper (configured
// in `sign_ins_dir`) into the profile's environment, after the entries that
// the profile (else this process) already counts in GIT_CONFIG_COUNT.
void add_git_credential_env(host::wire::ShellProfile& profile, const std::filesystem::path& sign_ins_dir);

// ---------------------------------------------------------------------------
// Stream commands

// Starts a shell on this machine's host; {"shellProcessId": n or null}.
JsonResult pty_spawn(host_links::HostState& hosts, std::string_view window, host::wire::SpawnOptions options,
                     host_links::ChannelPtr on_data, const std::filesystem::path& sign_ins_dir);
// Makes the window the one that shows a running terminal; its SessionInfo.
JsonResult pty_attach(host_links::HostState& hosts, std::string_view window, const std::string& terminal_id,
                      const OptionalHost& host, host_links::ChannelPtr on_data);
// Watches a terminal without typing; its SessionInfo.
JsonResult pty_watch(host_links::HostState& hosts, std::string_view window, const std::string& terminal_id,
                     const OptionalHost& host, host_links::ChannelPtr on_data);
// The terminal's state as the window sees it, and its later states as events.
JsonResult pty_follow(host_links::HostState& hosts, std::string_view window, const std::string& terminal_id,
                      const OptionalHost& host);
// Ends the window's watch of the terminal: the one whose output goes to the
// page's `channel` when given, which a newer watch of the window outlives.
JsonResult pty_unwatch(host_links::HostState& hosts, std::string_view window, const std::string& terminal_id,
                       const OptionalHost& host, std::optional<uint32_t> channel = std::nullopt);
// Ends the reading along of the window's terminal by other clients.
JsonResult pty_stop_read_along(host_links::HostState& hosts, std::string_view window,
                               const std::string& terminal_id);

// ---------------------------------------------------------------------------
// Input and pane commands

JsonResult pty_write(host_links::HostState& hosts, std::string_view window, const std::string& terminal_id,
                     std::string data);
JsonResult pty_resize(host_links::HostState& hosts, std::string_view window, const std::string& terminal_id,
                      host::wire::TerminalSize size);
// The window has shown its channel `channel` up to and including `seq`.
JsonResult pty_ack(host_links::HostState& hosts, std::string_view window, const std::string& terminal_id,
                   uint32_t channel, uint32_t seq);
JsonResult pty_replayed(host_links::HostState& hosts, std::string_view window, const std::string& terminal_id,
                        std::optional<host::wire::TerminalSize> size);
JsonResult pty_place(host_links::HostState& hosts, std::string_view window, const OptionalHost& host,
                     const std::string& terminal_id, host::wire::SessionPlacement placement);
JsonResult pty_execute_line_editor_action(host_links::HostState& hosts, std::string_view window,
                                          const std::string& terminal_id, std::string action,
                                          std::optional<std::string> payload_json);
JsonResult pty_pane_closed(host_links::HostState& hosts, std::string_view window, const OptionalHost& host,
                           const std::string& terminal_id);

}  // namespace velto::commands
