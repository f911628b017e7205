// PairingError: why a pairing operation did not go through, and its mapping to the CommandError that the
// pairing commands reject with. Only `unreachable` (the reason) and `storage` (the failed file operation)
// carry data.
//
// Plain values, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/base/io_error.h"
#include "host/base/result.h"
#include "src/host_links/command_error.h"

namespace velto::pairing {

enum class PairingErrorKind : uint8_t {
  off,
  unreachable,
  no_invitation,
  not_paired,
  name_missing,
  busy,
  declined,
  storage
};

struct PairingError {
  PairingErrorKind kind = PairingErrorKind::off;
  std::string reason;           // unreachable: what kept the other machine out of reach
  host::base::IoError failure;  // storage: the file operation that failed

  static PairingError off() { return {PairingErrorKind::off, {}, {}}; }
  static PairingError unreachable(std::string reason) {
    return {PairingErrorKind::unreachable, std::move(reason), {}};
  }
  static PairingError no_invitation() { return {PairingErrorKind::no_invitation, {}, {}}; }
  static PairingError not_paired() { return {PairingErrorKind::not_paired, {}, {}}; }
  static PairingError name_missing() { return {PairingErrorKind::name_missing, {}, {}}; }
  static PairingError busy() { return {PairingErrorKind::busy, {}, {}}; }
  static PairingError declined() { return {PairingErrorKind::declined, {}, {}}; }
  static PairingError storage(host::base::IoError failure) {
    return {PairingErrorKind::storage, {}, std::move(failure)};
  }

  bool is(PairingErrorKind k) const noexcept { return kind == k; }
  // For logs: `Off`, `Unreachable("...")`, `Storage(...)`.
  std::string debug() const;
};

template <class T>
using PairingResult = host::base::Result<T, PairingError>;
using PairingStatus = host::base::Result<void, PairingError>;

inline PairingStatus pairing_ok() {
  return PairingStatus::success();
}

// The rejection of a command that needs the pairing service when the application has none.
inline constexpr std::string_view no_service_text =
    "Pairing does not work: this machine's Velto host could not be opened";
host_links::CommandError no_service_error();

host_links::CommandError pairing_error_to_command_error(const PairingError& error);

}  // namespace velto::pairing
