// SessionView: what a host tells one window about one terminal: who shows it,
// who reads along, whether this window's reading along was stopped and why the
// terminal ended. Plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "host/wire/codec.h"

namespace velto::host::wire {

// The client of another window, as its hello named it.
struct OtherVelto {
  static constexpr std::string_view name = "OtherVelto";
  std::optional<std::string> client_name;  // absent when its hello gave none
  std::optional<std::string> machine;      // the paired machine it connects from; absent for this machine
  static constexpr auto fields =
      std::tuple{field("name", &OtherVelto::client_name), field("machine", &OtherVelto::machine)};
  bool operator==(const OtherVelto&) const = default;
};

namespace shown {
// The addressed window shows the terminal.
struct You {
  static constexpr std::string_view tag = "you";
  bool operator==(const You&) const = default;
};
// Another window shows it (possibly one of the same client).
struct Other {
  static constexpr std::string_view tag = "other";
  OtherVelto by;
  bool owner = false;  // that client belongs to the terminal's own machine
  static constexpr auto fields = std::tuple{field("by", &Other::by), field("owner", &Other::owner)};
  bool operator==(const Other&) const = default;
};
// No window shows it.
struct Nobody {
  static constexpr std::string_view tag = "nobody";
  bool yours = false;  // the addressed window was the last of the terminal's machine to show it
  static constexpr auto fields = std::tuple{field("yours", &Nobody::yours)};
  bool operator==(const Nobody&) const = default;
};
}  // namespace shown

// Who shows the terminal, seen from the addressed window. There is no
// fallback member: a "kind" this side does not know refuses the view.
struct Shown : std::variant<shown::You, shown::Other, shown::Nobody> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "kind", .name = "Shown"};
};

namespace exit_reason {
struct Exited {
  static constexpr std::string_view tag = "exited";
  int32_t code = 0;
  static constexpr auto fields = std::tuple{field("code", &Exited::code)};
  bool operator==(const Exited&) const = default;
};
// Ended by another party than its shell: a client's kill, or the host's
// application ending every terminal as it exits.
struct KilledByAnotherClient {
  static constexpr std::string_view tag = "killedByAnotherClient";
  bool operator==(const KilledByAnotherClient&) const = default;
};
// The pseudo-terminal gave out before the shell's exit was seen.
struct PtyFailed {
  static constexpr std::string_view tag = "ptyFailed";
  bool operator==(const PtyFailed&) const = default;
};
struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};
}  // namespace exit_reason

struct ExitReason : std::variant<exit_reason::Exited, exit_reason::KilledByAnotherClient,
                                 exit_reason::PtyFailed, exit_reason::Unknown> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "kind", .name = "ExitReason"};
};

struct SessionView {
  static constexpr std::string_view name = "SessionView";
  std::string terminal_id;
  std::string window;    // the label of the window the view is addressed to
  uint64_t version = 0;  // grows with every new view of the terminal
  Shown shown;
  std::vector<OtherVelto> readers;  // filled only in the view of the window that shows the terminal
  bool stopped = false;             // this window's reading along was stopped
  std::optional<ExitReason> ended;  // absent while the terminal runs
  static constexpr auto fields = std::tuple{field("terminalId", &SessionView::terminal_id),
                                            field("window", &SessionView::window),
                                            field("version", &SessionView::version),
                                            field("shown", &SessionView::shown),
                                            field("readers", &SessionView::readers),
                                            field("stopped", &SessionView::stopped),
                                            field("ended", &SessionView::ended)};
  bool operator==(const SessionView&) const = default;
};

}  // namespace velto::host::wire
