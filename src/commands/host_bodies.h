// What the bodies of the terminal, host, process and session-file commands share: the reading of a wire
// record from an argument, the answer of a command of the host connections, and the running of a command on
// the blocking pool with the host state.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/local_host.h"
#include "src/app/command_call.h"
#include "src/commands/pty.h"
#include "src/host_links/host_state.h"
#include "src/host_links/wire_json.h"
#include "src/sign_ins/sign_ins.h"

namespace velto::app::bodies {

// A command of src/commands answers with a JSON value or a CommandError of the host connections, which the
// window receives as its {"code", "message"} object.
inline CommandResult from_host_result(commands::JsonResult result) {
  if (!result) return CommandError{nlohmann::json::parse(result.error().to_json().dump())};
  return std::move(result).value();
}

// A wire record read from a command argument with the codec's own rules.
template <class T>
host::base::Result<T, std::string> decode_record(const nlohmann::json& value) {
  return host_links::from_window_json<T>(nlohmann::ordered_json::parse(value.dump()));
}

// The directory in which git's credential settings for the shells are kept: the sign-ins' directory, else
// the Velto home.
inline std::filesystem::path sign_ins_dir(const CommandCall& call) {
  if (call.context().states) {
    if (auto state = call.context().states->get<sign_ins::SignIns>()) return state->dir();
  }
  auto home = host::velto_home_dir(false);
  return home ? home.value() : std::filesystem::path{};
}

// Runs `work` with the host state on the blocking pool and answers the call there.
template <class Work>
CommandResult blocking(CommandCall& call, std::shared_ptr<host_links::HostState> state, Work work) {
  return call.run_blocking([state = std::move(state), work = std::move(work)]() mutable {
    return from_host_result(work(*state));
  });
}

// The shape that most terminal commands share: a terminal of the calling window (pty.cpp has two more, with
// its host and with an output channel too).
template <auto Command>
CommandResult window_terminal_command(CommandCall& call) {
  auto state = VELTO_TRY(call.state<host_links::HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  return blocking(call, std::move(state),
                  [=](host_links::HostState& hosts) { return Command(hosts, window, terminal); });
}

}  // namespace velto::app::bodies
