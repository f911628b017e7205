// Event: news from a host that answers no request. The member order is part
// of the protocol: a reader also takes a member's index as its tag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "host/wire/addressee.h"
#include "host/wire/codec.h"
#include "host/wire/program_status.h"
#include "host/wire/session_view.h"
#include "host/wire/terminal_size.h"

namespace velto::host::wire {

namespace event {

// The watch that the client numbered `stream` in "ptyWatch" ended.
struct PtyStreamEnded {
  static constexpr std::string_view tag = "ptyStreamEnded";
  uint64_t stream = 0;
  static constexpr auto fields = std::tuple{field("stream", &PtyStreamEnded::stream)};
  bool operator==(const PtyStreamEnded&) const = default;
};

// A watched terminal has a new size.
struct PtyWatchedResized {
  static constexpr std::string_view tag = "ptyWatchedResized";
  uint64_t stream = 0;
  TerminalSize size;
  static constexpr auto fields =
      std::tuple{field("stream", &PtyWatchedResized::stream), field("size", &PtyWatchedResized::size)};
  bool operator==(const PtyWatchedResized&) const = default;
};

// A followed terminal changed, as the receiving window sees it.
struct PtySessionState {
  static constexpr std::string_view tag = "ptySessionState";
  SessionView view;
  static constexpr auto fields = std::tuple{field("view", &PtySessionState::view)};
  bool operator==(const PtySessionState&) const = default;
};

// The host's list of sessions changed since the client last asked for it.
struct SessionsChanged {
  static constexpr std::string_view tag = "sessionsChanged";
  bool operator==(const SessionsChanged&) const = default;
};

struct ProgramStatus {
  static constexpr std::string_view tag = "programStatus";
  wire::ProgramStatus status;
  bool replayed = false;  // part of the replay of every current status, not a change as it happens
  static constexpr auto fields =
      std::tuple{field("status", &ProgramStatus::status), field("replayed", &ProgramStatus::replayed)};
  bool operator==(const ProgramStatus&) const = default;
};

// Whether the host now sends this client (on another machine) program statuses.
struct StatusShared {
  static constexpr std::string_view tag = "statusShared";
  bool shared = false;
  static constexpr auto fields = std::tuple{field("shared", &StatusShared::shared)};
  bool operator==(const StatusShared&) const = default;
};

// The shell profiles the host's machine offers, in the offer's order; no
// names and no default when it offers none.
struct ProfilesOffered {
  static constexpr std::string_view tag = "profilesOffered";
  std::vector<std::string> names;
  std::optional<std::string> default_profile;
  static constexpr auto fields = std::tuple{field("names", &ProfilesOffered::names),
                                            field("default", &ProfilesOffered::default_profile)};
  bool operator==(const ProfilesOffered&) const = default;
};

// A question relayed to this client. `question` is the asker's JSON text,
// carried unread; the answer names the question by `relay`.
struct Asked {
  static constexpr std::string_view tag = "asked";
  uint64_t relay = 0;
  Addressee to;
  std::string question;
  static constexpr auto fields =
      std::tuple{field("relay", &Asked::relay), field("to", &Asked::to), field("question", &Asked::question)};
  bool operator==(const Asked&) const = default;
};

// Something under the path of the client's watch `watch` changed.
struct PathChanged {
  static constexpr std::string_view tag = "pathChanged";
  uint64_t watch = 0;
  static constexpr auto fields = std::tuple{field("watch", &PathChanged::watch)};
  bool operator==(const PathChanged&) const = default;
};

struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};

}  // namespace event

struct Event : std::variant<event::PtyStreamEnded, event::PtyWatchedResized, event::PtySessionState,
                            event::SessionsChanged, event::ProgramStatus, event::StatusShared,
                            event::ProfilesOffered, event::Asked, event::PathChanged, event::Unknown> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "type", .name = "Event"};
};

}  // namespace velto::host::wire
