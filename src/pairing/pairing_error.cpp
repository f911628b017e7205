/*
 * Renders a `PairingError` in two ways: as a short form for logs and as the `CommandError` a
 * command rejects with. Both switch over the kind and read `reason` or `failure` only for the kind
 * that fills it, so a new kind needs a case in each.
 */
#include "src/pairing/pairing_error.h"

#include <fmt/format.h>

namespace velto::pairing {

using host_links::AppCode;
using host_links::CommandError;

std::string PairingError::debug() const {
  switch (kind) {
    case PairingErrorKind::off:
      return "Off";
    case PairingErrorKind::unreachable:
      return fmt::format("Unreachable(\"{}\")", reason);
    case PairingErrorKind::no_invitation:
      return "NoInvitation";
    case PairingErrorKind::not_paired:
      return "NotPaired";
    case PairingErrorKind::name_missing:
      return "NameMissing";
    case PairingErrorKind::busy:
      return "Busy";
    case PairingErrorKind::declined:
      return "Declined";
    case PairingErrorKind::storage:
      return fmt::format("Storage(\"{}\")", failure.text());
  }
  // The switch has no default, so a compiler that checks enum switches can point at a kind without
  // a case; this line serves only a value outside the enumerators.
  return "Off";
}

// Shares `AppCode::pairing_off` with `PairingErrorKind::off`, so the two rejections differ only in
// their text.
CommandError no_service_error() {
  return CommandError::make(AppCode::pairing_off, std::string{no_service_text});
}

CommandError pairing_error_to_command_error(const PairingError& error) {
  switch (error.kind) {
    case PairingErrorKind::off:
      return CommandError::make(AppCode::pairing_off, "Pairing is off: switch on the Remote feature");
    case PairingErrorKind::unreachable:
      return CommandError::make(AppCode::pairing_unreachable,
                                fmt::format("Could not reach the other machine: {}", error.reason));
    case PairingErrorKind::no_invitation:
      return CommandError::make(
          AppCode::no_invitation,
          "This is not an invitation. Copy it on the other machine and paste all of it");
    case PairingErrorKind::not_paired:
      return CommandError::make(AppCode::not_paired,
                                "This machine is not paired with that machine (any more)");
    case PairingErrorKind::name_missing:
      return CommandError::make(AppCode::name_missing, "A remote needs a name");
    case PairingErrorKind::busy:
      return CommandError::make(AppCode::pairing_busy,
                                "This machine is in another pairing: finish that one first");
    case PairingErrorKind::declined:
      return CommandError::make(AppCode::pairing_declined, "The pairing was not confirmed on both machines");
    // Has no pairing code of its own: a failed file operation is passed on as an internal error
    // with that operation's text.
    case PairingErrorKind::storage:
      return CommandError::internal(error.failure.text());
  }
  return CommandError::internal("unknown pairing error");
}

}  // namespace velto::pairing
