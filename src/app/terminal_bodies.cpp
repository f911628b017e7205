// The bodies of the terminal, host and process commands: each reads its parameters in the table's order,
// then runs the command of src/commands on the blocking pool (the exchanges wait for a host) or, for the
// four that only post to a host, right where it was called.

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/local_host.h"
#include "host/wire/placement.h"
#include "host/wire/requests.h"
#include "host/wire/spawn_options.h"
#include "host/wire/terminal_size.h"
#include "src/app/command_bodies.h"
#include "src/app/host_handle.h"
#include "src/app/paired_hosts.h"
#include "src/commands/hosts.h"
#include "src/commands/processes.h"
#include "src/commands/pty.h"
#include "src/host_links/host_state.h"
#include "src/host_links/wire_json.h"
#include "src/pairing/service.h"
#include "src/sign_ins/sign_ins.h"

namespace velto::app::bodies {
namespace {

namespace fs = std::filesystem;
using host_links::HostState;
using nlohmann::ordered_json;

// A command of src/commands answers with a JSON value or a CommandError of the host connections, which the
// window receives as its {"code", "message"} object.
CommandResult from_host_result(commands::JsonResult result) {
  // The error goes through text because its JSON and the one `CommandError` takes are built
  // separately: it is dumped and parsed again as plain `nlohmann::json`.
  if (!result) return CommandError{nlohmann::json::parse(result.error().to_json().dump())};
  return std::move(result).value();
}

// A wire record read from a command argument with the codec's own rules.
template <class T>
host::base::Result<T, std::string> decode_record(const nlohmann::json& value) {
  // The argument arrives as plain `nlohmann::json`, while the codec is given `ordered_json`, so
  // the value is dumped and parsed again. Plain JSON keeps its keys sorted, so the codec sees them
  // in that order and not as the page wrote them.
  return host_links::from_window_json<T>(ordered_json::parse(value.dump()));
}

// The directory in which git's credential settings for the shells are kept: the sign-ins' directory, else
// the Velto home.
fs::path sign_ins_dir(const CommandCall& call) {
  // Both the state registry and the sign-ins in it may be absent; either case falls through to the
  // home directory.
  if (call.context().states) {
    if (auto state = call.context().states->get<sign_ins::SignIns>()) return state->dir();
  }
  // An unknown home gives an empty path, not a failure, so callers must be ready to pass on an
  // empty directory.
  auto home = host::velto_home_dir(false);
  return home ? home.value() : fs::path{};
}

// Reads a channel argument and wraps it for the host layer. A bad argument returns here through
// `VELTO_TRY`, before any wrapper is made.
Arg<host_links::ChannelPtr> window_channel(CommandCall& call, std::string_view key) {
  shell::Channel channel = VELTO_TRY(call.channel(key));
  // Held by a shared pointer so that the closures and commands which copy it all speak to one
  // channel.
  return host_links::ChannelPtr{std::make_shared<ShellWindowChannel>(std::move(channel))};
}

// Runs `work` with the host state on the blocking pool and answers the call there.
template <class Work>
CommandResult blocking(CommandCall& call, std::shared_ptr<HostState> state, Work work) {
  // The closure owns the state, so the reference given to `work` stays valid however long the
  // exchange takes. It is `mutable` because some works move their captures out; such a work can
  // run only once.
  return call.run_blocking(
      [state = std::move(state), work = std::move(work)]() mutable { return from_host_result(work(*state)); });
}

// The three shapes that most commands share: a terminal of the calling window, with its host and with an
// output channel too.
template <auto Command>
CommandResult window_terminal_command(CommandCall& call) {
  // `Command` is fixed at compile time, so each instantiation is the body of one command. Every
  // `VELTO_TRY` returns at the first argument that fails, so the order of these lines decides
  // which error the window sees.
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  // Copies the strings, as the work must not refer to this frame's locals.
  return blocking(call, std::move(state), [=](HostState& hosts) { return Command(hosts, window, terminal); });
}

// As `window_terminal_command`, with an optional host read last. Without one, the empty optional
// is handed on and the command decides what that means.
template <auto Command>
CommandResult hosted_terminal_command(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  auto host = VELTO_TRY(call.optional_text("host"));
  return blocking(call, std::move(state), [=](HostState& hosts) { return Command(hosts, window, terminal, host); });
}

// As `hosted_terminal_command`, with a required "onData" channel for the output. It suits commands
// whose parameters come in exactly this order: window, terminal, host, channel.
template <auto Command>
CommandResult streamed_terminal_command(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  auto host = VELTO_TRY(call.optional_text("host"));
  // Read last, so a call refused for an earlier argument never gets as far as making a channel.
  auto on_data = VELTO_TRY(window_channel(call, "onData"));
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return Command(hosts, window, terminal, host, on_data); });
}

}  // namespace

// ---------------------------------------------------------------------------
// Stream commands

CommandResult pty_spawn(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  // The record is decoded here, so malformed options are refused before any work is queued.
  auto options = VELTO_TRY(call.record("options", decode_record<host::wire::SpawnOptions>));
  auto on_data = VELTO_TRY(window_channel(call, "onData"));
  // `dir` is worked out while the closure is being made, on the calling thread, so the work itself
  // never needs `call`. The closure is `mutable` so that the options can be moved into the
  // command.
  return blocking(call, std::move(state),
                  [window = std::move(window), options = std::move(options), on_data,
                   dir = sign_ins_dir(call)](HostState& hosts) mutable {
                    return commands::pty_spawn(hosts, window, std::move(options), on_data, dir);
                  });
}

CommandResult pty_attach(CommandCall& call) {
  return streamed_terminal_command<commands::pty_attach>(call);
}

CommandResult pty_watch(CommandCall& call) {
  return streamed_terminal_command<commands::pty_watch>(call);
}

// Takes no output channel, unlike `pty_attach` and `pty_watch`.
CommandResult pty_follow(CommandCall& call) {
  return hosted_terminal_command<commands::pty_follow>(call);
}

CommandResult pty_unwatch(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  auto host = VELTO_TRY(call.optional_text("host"));
  // Read as 64 bits and checked before narrowing. Without the check, 4294967296 would wrap to 0
  // and name a different channel; 4294967295 is the largest that passes.
  auto given = VELTO_TRY(call.optional_u64("channel"));
  if (given && *given > std::numeric_limits<uint32_t>::max())
    return CommandError::sentence(invalid_args("channel", call.command(), "no channel of this window"));
  // Stays empty when the call names no channel, so the command can tell that from channel 0.
  std::optional<uint32_t> channel;
  if (given) channel = static_cast<uint32_t>(*given);
  return blocking(call, std::move(state), [=](HostState& hosts) {
    return commands::pty_unwatch(hosts, window, terminal, host, channel);
  });
}

// Reads no "host", so a host given by the page has no effect here.
CommandResult pty_stop_read_along(CommandCall& call) {
  return window_terminal_command<commands::pty_stop_read_along>(call);
}

// ---------------------------------------------------------------------------
// Input and pane commands

CommandResult pty_place(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  // The host comes before the terminal here, both in reading and in the command's parameters, so
  // `hosted_terminal_command` does not fit: it would swap the two.
  auto host = VELTO_TRY(call.optional_text("host"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  auto placement = VELTO_TRY(call.record("placement", decode_record<host::wire::SessionPlacement>));
  return blocking(call, std::move(state), [=](HostState& hosts) {
    return commands::pty_place(hosts, window, host, terminal, placement);
  });
}

CommandResult pty_write(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  std::string data = VELTO_TRY(call.text("data"));
  // Runs on the calling thread, so writes made one after another from one thread reach the command
  // in that order. It borrows `*state` directly, which the local pointer keeps alive until the
  // command returns.
  return from_host_result(commands::pty_write(*state, window, terminal, std::move(data)));
}

CommandResult pty_execute_line_editor_action(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  std::string action = VELTO_TRY(call.text("action"));
  // Handed on as text: the JSON inside is not parsed or checked here.
  auto payload = VELTO_TRY(call.optional_text("payloadJson"));
  return blocking(call, std::move(state), [=](HostState& hosts) {
    return commands::pty_execute_line_editor_action(hosts, window, terminal, action, payload);
  });
}

CommandResult pty_resize(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  auto size = VELTO_TRY(call.record("size", decode_record<host::wire::TerminalSize>));
  // Runs inline like `pty_write`, so a resize and a write from the same thread keep their order.
  return from_host_result(commands::pty_resize(*state, window, terminal, size));
}

CommandResult pty_pane_closed(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  // Host before terminal, as in `pty_place`; the command takes them in that order too.
  auto host = VELTO_TRY(call.optional_text("host"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::pty_pane_closed(hosts, window, host, terminal); });
}

CommandResult pty_ack(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  // Both numbers are required and read as 32 bits, so the acknowledgement needs no narrowing check
  // like the one in `pty_unwatch`.
  const uint32_t channel = VELTO_TRY(call.u32("channel"));
  const uint32_t seq = VELTO_TRY(call.u32("seq"));
  return from_host_result(commands::pty_ack(*state, window, terminal, channel, seq));
}

CommandResult pty_replayed(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  // Fetched raw because the size may be left out, and decoded by hand below.
  auto given = VELTO_TRY(call.optional_value("size"));
  std::optional<host::wire::TerminalSize> size;
  if (given) {
    auto decoded = decode_record<host::wire::TerminalSize>(*given);
    // A size that is present but malformed is an error naming the "size" argument; it is not
    // treated as if it were absent.
    if (!decoded) return CommandError::sentence(invalid_args("size", call.command(), decoded.error()));
    size = *decoded;
  }
  // Inline like the other posting commands; an empty size tells the command that none was given.
  return from_host_result(commands::pty_replayed(*state, window, terminal, size));
}

// ---------------------------------------------------------------------------
// Process commands

CommandResult pty_get_process_tree_by_terminal_id(CommandCall& call) {
  return window_terminal_command<commands::pty_get_process_tree_by_terminal_id>(call);
}

CommandResult pty_terminate_process(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  // The process id travels with the window and terminal, so the command knows which terminal the
  // request came through.
  const uint32_t process = VELTO_TRY(call.u32("processId"));
  return blocking(call, std::move(state), [=](HostState& hosts) {
    return commands::pty_terminate_process(hosts, window, terminal, process);
  });
}

CommandResult pty_terminate_foreground_job(CommandCall& call) {
  return window_terminal_command<commands::pty_terminate_foreground_job>(call);
}

// ---------------------------------------------------------------------------
// Host commands

CommandResult list_shells(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  // Captures nothing: the question concerns neither a window nor a terminal.
  return blocking(call, std::move(state), [](HostState& hosts) { return commands::list_shells(hosts); });
}

CommandResult host_connections(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  // Answered where it was called, without the pool, and returned without `from_host_result`.
  return commands::host_connections(*state);
}

CommandResult host_sessions(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  // An absent host is passed on as an empty optional, as in the terminal commands.
  auto host = VELTO_TRY(call.optional_text("host"));
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::host_sessions(hosts, window, host); });
}

CommandResult host_session(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  // Read before the terminal, matching the order of the command's parameters.
  auto host = VELTO_TRY(call.optional_text("host"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::host_session(hosts, window, host, terminal); });
}

CommandResult host_kill_session(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  // No window is read, so the command is told only the host and the terminal, not who asked.
  auto host = VELTO_TRY(call.optional_text("host"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::host_kill_session(hosts, host, terminal); });
}

CommandResult host_offer_profiles(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  // Decoded as one list, so a failure in decoding refuses the offer before anything is queued.
  auto profiles =
      VELTO_TRY(call.record("profiles", decode_record<std::vector<host::wire::OfferedProfile>>));
  auto default_profile = VELTO_TRY(call.optional_text("default"));
  // The directory is found on the calling thread, as in `pty_spawn`; the profiles are moved out
  // when the work runs, hence `mutable`.
  return blocking(call, std::move(state),
                  [profiles = std::move(profiles), default_profile,
                   dir = sign_ins_dir(call)](HostState& hosts) mutable {
                    return commands::host_offer_profiles(hosts, std::move(profiles), default_profile, dir);
                  });
}

CommandResult host_share_status(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  // Required: a call without "on" is refused and no default is assumed.
  const bool on = VELTO_TRY(call.boolean("on"));
  return blocking(call, std::move(state), [=](HostState& hosts) { return commands::host_share_status(hosts, on); });
}

CommandResult host_program_statuses(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::host_program_statuses(hosts, window); });
}

CommandResult host_start_shell(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  // All three arguments are optional, so a call that gives none still reaches the command, with
  // three empty values.
  auto host = VELTO_TRY(call.optional_text("host"));
  auto profile = VELTO_TRY(call.optional_text("profile"));
  auto working_dir = VELTO_TRY(call.optional_text("workingDir"));
  return blocking(call, std::move(state), [=](HostState& hosts) {
    return commands::host_start_shell(hosts, host, profile, working_dir);
  });
}

// Dialling a paired machine goes through the pairing service's endpoint; without a service (this machine's
// host could not be opened) there is no endpoint to dial from.
CommandResult host_connect(CommandCall& call) {
  // The pairing state is read first, so its error is the one reported if the host state is not
  // there either.
  auto pairing_state = VELTO_TRY(call.state<pairing::PairingState>("pairing"));
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string id = VELTO_TRY(call.text("id"));
  // Taken once and then moved into the work, so the service that was checked is the one that
  // dials.
  auto service = pairing_state->service();
  if (!service) return from_host_result(pairing::no_service_error());
  // The return type is spelled out because the body returns both an error, through `VELTO_TRY`,
  // and plain JSON, from which no single type could be deduced.
  return blocking(call, std::move(state), [service = std::move(service), id = std::move(id)](HostState& hosts) -> commands::JsonResult {
    // Kept in a local for the whole dial, since `connect_remote_host` is given a reference to what
    // it points to.
    auto access = pairing_access(service);
    auto info = VELTO_TRY(host_links::connect_remote_host(hosts, *access, id));
    // One pair whose first part is a string makes an object, not an array: an `os` of "linux"
    // gives {"os":"linux"}.
    return ordered_json{{"os", info.os}};
  });
}

CommandResult host_disconnect(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  // Named by the same "id" argument as `host_connect`, but needs no pairing service, so it can run
  // when there is none.
  std::string machine = VELTO_TRY(call.text("id"));
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::host_disconnect(hosts, machine); });
}

CommandResult host_install_shell_integration(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string version = VELTO_TRY(call.text("version"));
  // The whole list is decoded before the work is queued, so files that fail to decode stop the
  // command before it runs.
  auto files = VELTO_TRY(call.record("files", decode_record<std::vector<host::wire::IntegrationFile>>));
  // Version and files are moved into the closure and on into the command, which spares copying the
  // files' contents.
  return blocking(call, std::move(state),
                  [version = std::move(version), files = std::move(files)](HostState& hosts) mutable {
                    return commands::host_install_shell_integration(hosts, std::move(version), std::move(files));
                  });
}

}  // namespace velto::app::bodies
