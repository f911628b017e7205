// What a host sends without being asked, carried to the windows: terminal
// output onto the terminals' output channels, and host events turned into
// window events ("pty-exit", "pty-session-state", "pty-watch-ended",
// "host-sessions-changed", "program-status"), changes of the host state and
// questions for the question service.
//
// The event sink runs on its connection's reader thread, one event at a time
// and in the host's order. It takes one host-state lock at a time, emits only
// after releasing it, and never waits for a window or for an answer.
// Terminal-scoped events from the wrong host are dropped, so that a paired
// machine cannot move or end a terminal of this machine by naming its id.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/wire/program_status.h"
#include "host/wire/session_view.h"
#include "src/host_asks/messages.h"
#include "src/host_links/app_handle.h"
#include "src/host_links/host_connection.h"

namespace velto::host_links {

class HostState;
struct HostShared;

// Why a terminal ended, as its window learns it.
struct TerminalExit {
  enum class Kind : uint8_t { exited, killed_by_another_client, pty_failed, connection_lost, hung_up };
  Kind kind = Kind::pty_failed;
  int32_t code = 0;  // for `exited`

  static TerminalExit exited(int32_t code) { return {Kind::exited, code}; }
  static TerminalExit killed_by_another_client() { return {Kind::killed_by_another_client}; }
  static TerminalExit pty_failed() { return {Kind::pty_failed}; }
  static TerminalExit connection_lost() { return {Kind::connection_lost}; }
  static TerminalExit hung_up() { return {Kind::hung_up}; }
  // A host's reason; one this side does not know counts as a failed terminal.
  static TerminalExit from_host(const host::wire::ExitReason& reason);

  // {"kind": …} with "code" for `exited`.
  nlohmann::ordered_json to_json() const;
  bool operator==(const TerminalExit&) const = default;
};

// The name of an event about one terminal: the name, a colon and the id.
std::string terminal_event_name(std::string_view name, std::string_view terminal_id);

// {"reason": exit}: the payload of "pty-exit".
nlohmann::ordered_json exit_payload(const TerminalExit& exit);

// The terminal's "pty-exit" event to one window.
void emit_pty_exit(AppHandle& app, std::string_view window, std::string_view terminal_id,
                   const TerminalExit& exit);

// The host's view of a terminal without its terminal id and window:
// {version, shown, readers, stopped, ended}, "ended" null while it runs.
// The payload of "pty-session-state" and the result of `pty_follow`.
nlohmann::ordered_json session_state_json(const host::wire::SessionView& view);

// A host's program status as a window's "program-status" message:
// {terminalId, host (only for a paired machine), records, running, quiet}.
nlohmann::ordered_json program_status_message(const host::wire::ProgramStatus& status,
                                              const std::optional<std::string>& host, bool quiet);

// The answer to a relayed question, posted to the host under the relay id.
// A connection that is gone drops it without a word.
void answer_host_question(const HostConnectionPtr& connection, uint64_t relay,
                          const host_asks::Answer& answer);

// The event sink of a connection to `host` (none: this machine's host).
std::shared_ptr<HostEventSink> make_host_event_sink(std::weak_ptr<HostState> state,
                                                    std::shared_ptr<HostShared> shared,
                                                    std::optional<std::string> host);

}  // namespace velto::host_links
