// SessionInfo: what a host tells one client about one terminal that runs on
// it, with who shows it (Attached) and which paired machine opened it
// (OpenedBy), both seen from the asking client. Plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "host/wire/codec.h"
#include "host/wire/placement.h"
#include "host/wire/session_view.h"
#include "host/wire/spawn_options.h"
#include "host/wire/terminal_size.h"

namespace velto::host::wire {

struct OpenedBy {
  static constexpr std::string_view name = "OpenedBy";
  std::string machine;  // the paired machine, as the host names it
  bool by_you = false;  // the asking client comes from that machine
  static constexpr auto fields =
      std::tuple{field("machine", &OpenedBy::machine), field("byYou", &OpenedBy::by_you)};
  bool operator==(const OpenedBy&) const = default;
};

namespace attached {
struct Nowhere {
  static constexpr std::string_view tag = "nowhere";
  bool operator==(const Nowhere&) const = default;
};
// The asking client shows the terminal.
struct ThisClient {
  static constexpr std::string_view tag = "thisClient";
  bool operator==(const ThisClient&) const = default;
};
struct OtherClient {
  static constexpr std::string_view tag = "otherClient";
  OtherVelto by;
  bool owner = false;  // that client is on the machine the terminal belongs to
  static constexpr auto fields =
      std::tuple{field("by", &OtherClient::by), defaulted("owner", &OtherClient::owner)};
  bool operator==(const OtherClient&) const = default;
};
struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};
}  // namespace attached

// Which client shows the terminal, seen from the asking client.
struct Attached
    : std::variant<attached::Nowhere, attached::ThisClient, attached::OtherClient, attached::Unknown> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "to", .name = "Attached"};
};

struct SessionInfo {
  static constexpr std::string_view name = "SessionInfo";
  std::string terminal_id;
  SessionPlacement placement;  // as last reported with "ptyPlace"
  ShellProfile profile;        // the profile the terminal was started with
  TerminalSize size;
  Attached attached;
  std::optional<OpenedBy> opened_by;  // absent for a terminal opened on the host's own machine
  uint64_t version = 0;               // of two descriptions of one terminal, the larger is the newer
  static constexpr auto fields =
      std::tuple{field("terminalId", &SessionInfo::terminal_id), field("placement", &SessionInfo::placement),
                 field("profile", &SessionInfo::profile),        field("size", &SessionInfo::size),
                 field("attached", &SessionInfo::attached),      field("openedBy", &SessionInfo::opened_by),
                 field("version", &SessionInfo::version)};
  bool operator==(const SessionInfo&) const = default;
};

}  // namespace velto::host::wire
