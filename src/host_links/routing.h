// Carrying one request to the right host: to a host named by its machine id
// (`ask_host`), to the host that carries a terminal for the calling window
// (`ask_terminal_host`, `post_to_terminal_host`), and the two endings that go
// through the host state: a paired machine's connection (`disconnect_host`)
// and a path watch (`unwatch_path_blocking`).
//
// These block until the host answers (without a time limit): callers run
// them on the blocking pool. Locks are held only while a table is read or
// changed, never while a reply is awaited. Nothing here retries or reconnects
// in the background.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/wire/requests.h"
#include "host/wire/responses.h"
#include "src/host_links/command_error.h"
#include "src/host_links/host_state.h"

namespace velto::host_links {

// The terminal a request is about: its terminal id, for "ptySpawn" the one in
// its options; none for requests about no terminal.
std::optional<std::string> request_terminal_id(const host::wire::Request& request);

// The answer of the kind a request expects; any other kind is
// "unexpectedReply".
template <class T>
CommandResult<T> expect_response(host::wire::Response response) {
  if (auto* answer = std::get_if<T>(&response)) return std::move(*answer);
  return unexpected_reply_error();
}

// Asks the host (none: this machine's, connected when there is no connection).
CommandResult<host::wire::Response> ask_host(HostState& state, const std::optional<std::string>& host,
                                             host::wire::Request request);

// Asks the host that carries the request's terminal for the calling window.
CommandResult<host::wire::Response> ask_terminal_host(HostState& state, std::string_view window,
                                                      host::wire::Request request);

// Posts the request (no answer) to the host that carries its terminal for the
// calling window.
CommandStatus post_to_terminal_host(HostState& state, std::string_view window, host::wire::Request request);

// Ends the connection to a paired machine's host and any dial of it under
// way; its terminals then end as hung up. An unknown machine changes nothing.
void disconnect_host(HostState& state, std::string_view machine);

// Ends one path watch of a terminal's machine; an unknown watch succeeds.
CommandStatus unwatch_path_blocking(HostState& state, uint64_t watch);

// What a closed window leaves: its routes and watch routes with their output
// channels go, and every connected host hears "windowClosed". (The window's
// path watches are the session-file commands' to end.)
void forget_window(HostState& state, std::string_view window);

// Closes every connection: paired machines' (with any dial under way) and
// this machine's. Their terminals end for the windows as hung up.
void close_all_connections(HostState& state);

}  // namespace velto::host_links
