#include "src/host_links/command_error.h"

#include <fmt/format.h>

#include <array>

namespace velto::host_links {

namespace {

constexpr std::array<std::string_view, 18> app_codes{
    "shellAlreadyRuns", "connectionLost",     "hungUp",      "notConnected",    "hostNotStarted",
    "noVeltoThere",     "thisVeltoTooOld",    "hostTooOld",  "connectFailed",   "unexpectedReply",
    "pairingOff",       "pairingUnreachable", "pairingBusy", "pairingDeclined", "notPaired",
    "noInvitation",     "nameMissing",        "internal",
};

using HostCodeNames = host::wire::EnumNames<host::wire::HostErrorCode>;

}  // namespace

CommandError CommandError::make(AppCode code, std::string message) {
  return CommandError{std::move(message), Kind::app, static_cast<uint8_t>(code)};
}

CommandError CommandError::internal(std::string text) {
  return make(AppCode::internal, std::move(text));
}

CommandError CommandError::from_host(const host::wire::HostError& error) {
  return from_host(error.code, error.message);
}

CommandError CommandError::from_host(host::wire::HostErrorCode code, std::string message) {
  return CommandError{std::move(message), Kind::host, static_cast<uint8_t>(code)};
}

std::string_view CommandError::code() const {
  if (m_kind == Kind::app) return m_code < app_codes.size() ? app_codes[m_code] : app_codes.back();
  return m_code < HostCodeNames::names.size() ? HostCodeNames::names[m_code]
                                              : HostCodeNames::names[HostCodeNames::fallback];
}

nlohmann::ordered_json CommandError::to_json() const {
  return nlohmann::ordered_json{{"code", std::string{code()}}, {"message", m_message}};
}

CommandError connection_lost_error() {
  return CommandError::make(AppCode::connection_lost, std::string{connection_lost_text});
}

CommandError unexpected_reply_error() {
  return CommandError::make(AppCode::unexpected_reply, std::string{unexpected_reply_text});
}

CommandError not_connected_error() {
  return CommandError::make(AppCode::not_connected, std::string{not_connected_text});
}

CommandError foreign_terminal_error() {
  return CommandError::make(AppCode::unexpected_reply, std::string{foreign_terminal_text});
}

CommandError session_not_found_error(std::string_view terminal_id) {
  return CommandError::from_host(host::wire::HostErrorCode::session_not_found,
                                 fmt::format("No session runs under {}", terminal_id));
}

CommandError version_mismatch_error(bool host_too_old, const std::optional<std::string>& machine_name) {
  if (host_too_old) {
    return CommandError::make(AppCode::host_too_old,
                              fmt::format("Velto on {} is too old for this Velto. Update it there.",
                                          machine_name.value_or("this machine")));
  }
  return CommandError::make(AppCode::this_velto_too_old,
                            fmt::format("Velto on {} is too new for this Velto. Update this Velto.",
                                        machine_name.value_or("the other machine")));
}

}  // namespace velto::host_links
