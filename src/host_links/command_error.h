// CommandError: the one rejection value of the terminal, host, process,
// pairing and session-file commands. Either a host's own error passed on
// unchanged, or one of the application's connection and pairing codes, each
// with a whole sentence for the user. Windows react to the code, so the code
// lists and the fixed sentences below are part of the interface.
//
// Plain values, any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "host/wire/host_error.h"

namespace velto::host_links {

// The application's own codes, in their fixed order.
enum class AppCode : uint8_t {
  shell_already_runs,
  connection_lost,
  hung_up,
  not_connected,
  host_not_started,
  no_velto_there,
  this_velto_too_old,
  host_too_old,
  connect_failed,
  unexpected_reply,
  pairing_off,
  pairing_unreachable,
  pairing_busy,
  pairing_declined,
  not_paired,
  no_invitation,
  name_missing,
  internal,
};

class CommandError {
 public:
  enum class Kind : uint8_t { host = 0, app = 1 };

  // "internal" without a text; only so that results can hold one.
  CommandError() = default;

  // An application code with its sentence.
  static CommandError make(AppCode code, std::string message);
  // "internal" with the text of whatever failed.
  static CommandError internal(std::string text);
  // A host's error, code and message unchanged.
  static CommandError from_host(const host::wire::HostError& error);
  static CommandError from_host(host::wire::HostErrorCode code, std::string message);

  const std::string& message() const noexcept { return m_message; }
  Kind kind() const noexcept { return m_kind; }
  uint8_t code_index() const noexcept { return m_code; }
  // The code's text: "sessionNotFound", "connectionLost", ...
  std::string_view code() const;

  bool is(AppCode code) const noexcept { return m_kind == Kind::app && m_code == static_cast<uint8_t>(code); }
  bool is(host::wire::HostErrorCode code) const noexcept {
    return m_kind == Kind::host && m_code == static_cast<uint8_t>(code);
  }

  // {"code": …, "message": …}: what the command rejects with.
  nlohmann::ordered_json to_json() const;

  bool operator==(const CommandError&) const = default;

 private:
  CommandError(std::string message, Kind kind, uint8_t code)
      : m_message{std::move(message)}, m_kind{kind}, m_code{code} {}

  std::string m_message;
  Kind m_kind = Kind::app;
  uint8_t m_code = static_cast<uint8_t>(AppCode::internal);
};

template <class T>
using CommandResult = host::base::Result<T, CommandError>;
using CommandStatus = host::base::Result<void, CommandError>;

inline CommandStatus command_ok() {
  return CommandStatus::success();
}

// The fixed sentences of the connection layer.
inline constexpr std::string_view connection_lost_text = "The connection to the host is lost";
inline constexpr std::string_view not_connected_text = "Not connected to that machine";
inline constexpr std::string_view unexpected_reply_text = "The host answered something else";
inline constexpr std::string_view foreign_terminal_text = "A terminal of another machine has this id here";
inline constexpr std::string_view no_velto_there_text = "No Velto host answered";
inline constexpr std::string_view connect_failed_text = "The Velto host did not introduce itself";

CommandError connection_lost_error();
CommandError unexpected_reply_error();
CommandError not_connected_error();
// "unexpectedReply" for a terminal id that is routed to another machine.
CommandError foreign_terminal_error();
// The host's own wording for a terminal that it (or the calling window) does
// not have: "No session runs under " and the id.
CommandError session_not_found_error(std::string_view terminal_id);

// The refusal of a host whose protocol versions do not meet ours: "hostTooOld"
// when the host is too old (named "this machine" by default), else
// "thisVeltoTooOld" (named "the other machine" by default).
CommandError version_mismatch_error(bool host_too_old, const std::optional<std::string>& machine_name);

}  // namespace velto::host_links
