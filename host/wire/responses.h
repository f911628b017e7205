// Response: a host's successful answer to a request with an id. The member
// order is part of the protocol: a reader also takes a member's index as its
// tag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "host/wire/codec.h"
#include "host/wire/files.h"
#include "host/wire/processes.h"
#include "host/wire/program_status.h"
#include "host/wire/run_result.h"
#include "host/wire/session_records.h"
#include "host/wire/session_view.h"
#include "host/wire/shells.h"

namespace velto::host::wire {

namespace response {

// Carried out, nothing to report.
struct Done {
  static constexpr std::string_view tag = "done";
  bool operator==(const Done&) const = default;
};

// The shell of a "ptySpawn" runs.
struct Spawned {
  static constexpr std::string_view tag = "spawned";
  std::optional<uint32_t> shell_process_id;  // absent when the host does not know it
  static constexpr auto fields = std::tuple{field("shell_process_id", &Spawned::shell_process_id)};
  bool operator==(const Spawned&) const = default;
};

// A shell already runs under the terminal id that "ptySpawn" named.
struct ShellAlreadyRuns {
  static constexpr std::string_view tag = "shellAlreadyRuns";
  bool operator==(const ShellAlreadyRuns&) const = default;
};

// "startShell" started an offered profile under an id the host chose.
struct Started {
  static constexpr std::string_view tag = "started";
  std::string terminal_id;
  static constexpr auto fields = std::tuple{field("terminal_id", &Started::terminal_id)};
  bool operator==(const Started&) const = default;
};

// After "ptyAttach" the client shows the terminal, after "ptyWatch" it watches it.
struct Attached {
  static constexpr std::string_view tag = "attached";
  SessionInfo session;
  static constexpr auto fields = std::tuple{field("session", &Attached::session)};
  bool operator==(const Attached&) const = default;
};

// Every terminal of the host, by terminal id in ascending byte order.
struct Sessions {
  static constexpr std::string_view tag = "sessions";
  std::vector<SessionInfo> sessions;
  static constexpr auto fields = std::tuple{field("sessions", &Sessions::sessions)};
  bool operator==(const Sessions&) const = default;
};

struct Session {
  static constexpr std::string_view tag = "session";
  SessionInfo session;
  static constexpr auto fields = std::tuple{field("session", &Session::session)};
  bool operator==(const Session&) const = default;
};

struct ProcessTree {
  static constexpr std::string_view tag = "processTree";
  ProcessTreeSnapshot snapshot;
  static constexpr auto fields = std::tuple{field("snapshot", &ProcessTree::snapshot)};
  bool operator==(const ProcessTree&) const = default;
};

struct Shells {
  static constexpr std::string_view tag = "shells";
  std::vector<ShellInfo> shells;
  static constexpr auto fields = std::tuple{field("shells", &Shells::shells)};
  bool operator==(const Shells&) const = default;
};

// The answer to an "ask": the answer's own JSON text, passed on unchanged.
struct Answered {
  static constexpr std::string_view tag = "answered";
  std::string answer;
  static constexpr auto fields = std::tuple{field("answer", &Answered::answer)};
  bool operator==(const Answered&) const = default;
};

struct Statuses {
  static constexpr std::string_view tag = "statuses";
  std::vector<ProgramStatus> statuses;
  static constexpr auto fields = std::tuple{field("statuses", &Statuses::statuses)};
  bool operator==(const Statuses&) const = default;
};

// The asking window's view of the terminal after "ptyFollow".
struct Following {
  static constexpr std::string_view tag = "following";
  SessionView view;
  static constexpr auto fields = std::tuple{field("view", &Following::view)};
  bool operator==(const Following&) const = default;
};

// The result's keys stand in the answer itself, beside "type".
struct Ran : RunResult {
  static constexpr std::string_view tag = "ran";
  static constexpr std::string_view expecting = "struct RunResult";
  bool operator==(const Ran&) const = default;
};

// The file's keys stand in the answer itself, beside "type".
struct TextFile : wire::TextFile {
  static constexpr std::string_view tag = "textFile";
  static constexpr std::string_view expecting = "struct TextFile";
  bool operator==(const TextFile&) const = default;
};

struct Dir {
  static constexpr std::string_view tag = "dir";
  std::vector<DirEntry> entries;
  static constexpr auto fields = std::tuple{field("entries", &Dir::entries)};
  bool operator==(const Dir&) const = default;
};

// Never sent by a host: what a reader makes of a tag it does not know.
struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};

}  // namespace response

struct Response
    : std::variant<response::Done, response::Spawned, response::ShellAlreadyRuns, response::Started,
                   response::Attached, response::Sessions, response::Session, response::ProcessTree,
                   response::Shells, response::Answered, response::Statuses, response::Following,
                   response::Ran, response::TextFile, response::Dir, response::Unknown> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "type", .name = "Response"};
};

}  // namespace velto::host::wire
