// HostError: a host's failed answer to a request, a code for programs and a
// sentence for people.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "host/wire/codec.h"

namespace velto::host::wire {

// The order of these values is a contract with EnumNames below, whose names stand at the same
// positions: no_foreground_job is 11, and names[11] is "noForegroundJob". A value added, removed
// or moved here needs the same change there, and unknown has to stay where the fallback index
// points.
enum class HostErrorCode : uint8_t {
  session_not_found,
  attached_elsewhere,
  session_closing,
  window_closed,
  spawn_failed,
  new_shells_off,
  invalid_request,
  unknown_request,
  line_editor_unavailable,
  process_not_found,
  not_in_terminal_tree,
  no_foreground_job,
  processes_survived,
  io,
  no_addressee,
  no_answer,
  read_along_stopped,
  borrowed,
  unknown,  // a code this side does not know; never sent by a host
};

template <>
struct EnumNames<HostErrorCode> {
  // The names are matched to codes by position alone. The compiler refuses a twentieth name, but
  // with too few it fills the rest with empty views, so a forgotten name shows up only as an empty
  // one at the end.
  static constexpr std::array<std::string_view, 19> names{"sessionNotFound",
                                                          "attachedElsewhere",
                                                          "sessionClosing",
                                                          "windowClosed",
                                                          "spawnFailed",
                                                          "newShellsOff",
                                                          "invalidRequest",
                                                          "unknownRequest",
                                                          "lineEditorUnavailable",
                                                          "processNotFound",
                                                          "notInTerminalTree",
                                                          "noForegroundJob",
                                                          "processesSurvived",
                                                          "io",
                                                          "noAddressee",
                                                          "noAnswer",
                                                          "readAlongStopped",
                                                          "borrowed",
                                                          "unknown"};
  // Index of "unknown", the last of the 19 names; it moves when a code is put in before it.
  static constexpr size_t fallback = 18;
  static constexpr std::string_view expecting = "string or map";
};

struct HostError {
  static constexpr std::string_view name = "HostError";
  // A HostError that nobody filled in reads as unknown, not as session_not_found, which is the
  // value zero.
  HostErrorCode code = HostErrorCode::unknown;
  std::string message;
  static constexpr auto fields =
      std::tuple{field("code", &HostError::code), field("message", &HostError::message)};
  // Compares the sentence as well as the code, so two errors with one code but different wording
  // are unequal.
  bool operator==(const HostError&) const = default;
};

}  // namespace velto::host::wire
