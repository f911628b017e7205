// Request: what a client asks of a terminal host. The member order is part of
// the protocol: a reader also takes a member's index as its tag, so new
// operations only ever go in front of `unknown`, never between others.
// Plain values, no thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "host/wire/addressee.h"
#include "host/wire/codec.h"
#include "host/wire/placement.h"
#include "host/wire/run_spec.h"
#include "host/wire/spawn_options.h"
#include "host/wire/terminal_size.h"

namespace velto::host::wire {

// One file of the shell integration, as "installShellIntegration" carries it.
struct IntegrationFile {
  static constexpr std::string_view name = "IntegrationFile";
  std::string relative_path;  // below the host's shell-integration directory
  std::string content;
  static constexpr auto fields = std::tuple{
      field("relativePath", &IntegrationFile::relative_path),
      field("content", &IntegrationFile::content),
  };
  bool operator==(const IntegrationFile&) const = default;
};

// Which entries "listDir" lists; an absent kind lists both.
enum class ListDirKind : uint8_t {
  directory,
  file,
};

template <>
struct EnumNames<ListDirKind> {
  static constexpr std::array<std::string_view, 2> names{"directory", "file"};
};

namespace request {

// ---------------------------------------------------------------------------
// Terminals and windows. "window" is the label of the client's window; a
// "stream" is the client's number for one output stream of a terminal, which
// the host's output frames carry back.

// Starts a shell in a new terminal; the terminal's id is inside the options.
struct PtySpawn {
  static constexpr std::string_view tag = "ptySpawn";
  SpawnOptions options;
  std::string window;
  uint64_t stream = 0;
  static constexpr auto fields =
      std::tuple{field("options", &PtySpawn::options), field("window", &PtySpawn::window),
                 field("stream", &PtySpawn::stream)};
  bool operator==(const PtySpawn&) const = default;
};

// Makes the window the one that shows a running terminal.
struct PtyAttach {
  static constexpr std::string_view tag = "ptyAttach";
  std::string terminal_id;
  std::string window;
  uint64_t stream = 0;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &PtyAttach::terminal_id), field("window", &PtyAttach::window),
                 field("stream", &PtyAttach::stream)};
  bool operator==(const PtyAttach&) const = default;
};

// Lets the window watch, without typing, a terminal that another shows.
struct PtyWatch {
  static constexpr std::string_view tag = "ptyWatch";
  std::string terminal_id;
  std::string window;
  uint64_t stream = 0;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &PtyWatch::terminal_id), field("window", &PtyWatch::window),
                 field("stream", &PtyWatch::stream)};
  bool operator==(const PtyWatch&) const = default;
};

struct PtyUnwatch {
  static constexpr std::string_view tag = "ptyUnwatch";
  std::string terminal_id;
  std::string window;
  // The watch that ends; absent (as from an earlier Velto): every watch of
  // the window. A window that read along again meanwhile keeps its newer one.
  std::optional<uint64_t> stream;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &PtyUnwatch::terminal_id), field("window", &PtyUnwatch::window),
                 defaulted("stream", &PtyUnwatch::stream)};
  bool operator==(const PtyUnwatch&) const = default;
};

// Ends every read-only watch of the terminal by others.
struct PtyStopReadAlong {
  static constexpr std::string_view tag = "ptyStopReadAlong";
  std::string terminal_id;
  std::string window;
  static constexpr auto fields = std::tuple{field("terminal_id", &PtyStopReadAlong::terminal_id),
                                            field("window", &PtyStopReadAlong::window)};
  bool operator==(const PtyStopReadAlong&) const = default;
};

struct PtyFollow {
  static constexpr std::string_view tag = "ptyFollow";
  std::string terminal_id;
  std::string window;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &PtyFollow::terminal_id), field("window", &PtyFollow::window)};
  bool operator==(const PtyFollow&) const = default;
};

// The shell profiles that paired machines may start on this machine.
struct OfferProfiles {
  static constexpr std::string_view tag = "offerProfiles";
  std::vector<OfferedProfile> profiles;
  std::optional<std::string> default_profile;  // started for a "startShell" that names none
  static constexpr auto fields = std::tuple{field("profiles", &OfferProfiles::profiles),
                                            field("default", &OfferProfiles::default_profile)};
  bool operator==(const OfferProfiles&) const = default;
};

// Asks a paired machine for a new shell from one of the profiles it offers,
// by name; no name asks for its default.
struct StartShell {
  static constexpr std::string_view tag = "startShell";
  std::optional<std::string> profile;
  std::optional<std::string> working_dir;
  static constexpr auto fields =
      std::tuple{field("profile", &StartShell::profile), field("working_dir", &StartShell::working_dir)};
  bool operator==(const StartShell&) const = default;
};

struct PtyPlace {
  static constexpr std::string_view tag = "ptyPlace";
  std::string terminal_id;
  std::string window;
  SessionPlacement placement;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &PtyPlace::terminal_id), field("window", &PtyPlace::window),
                 field("placement", &PtyPlace::placement)};
  bool operator==(const PtyPlace&) const = default;
};

// Input for the terminal, written as typed.
struct PtyWrite {
  static constexpr std::string_view tag = "ptyWrite";
  std::string terminal_id;
  std::string data;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &PtyWrite::terminal_id), field("data", &PtyWrite::data)};
  bool operator==(const PtyWrite&) const = default;
};

struct PtyLineEditorAction {
  static constexpr std::string_view tag = "ptyLineEditorAction";
  std::string terminal_id;
  std::string action;
  std::optional<std::string> payload_json;  // the action's argument as JSON text, carried unread
  static constexpr auto fields = std::tuple{field("terminal_id", &PtyLineEditorAction::terminal_id),
                                            field("action", &PtyLineEditorAction::action),
                                            field("payload_json", &PtyLineEditorAction::payload_json)};
  bool operator==(const PtyLineEditorAction&) const = default;
};

struct PtyResize {
  static constexpr std::string_view tag = "ptyResize";
  std::string terminal_id;
  TerminalSize size;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &PtyResize::terminal_id), field("size", &PtyResize::size)};
  bool operator==(const PtyResize&) const = default;
};

struct PtyKill {
  static constexpr std::string_view tag = "ptyKill";
  std::string terminal_id;
  static constexpr auto fields = std::tuple{field("terminal_id", &PtyKill::terminal_id)};
  bool operator==(const PtyKill&) const = default;
};

// Acknowledges the stream's output frames up to and including `seq`.
struct PtyAck {
  static constexpr std::string_view tag = "ptyAck";
  std::string terminal_id;
  uint64_t stream = 0;
  uint32_t seq = 0;
  static constexpr auto fields = std::tuple{field("terminal_id", &PtyAck::terminal_id),
                                            field("stream", &PtyAck::stream), field("seq", &PtyAck::seq)};
  bool operator==(const PtyAck&) const = default;
};

// The window has shown the replay of the terminal's kept output.
struct PtyReplayed {
  static constexpr std::string_view tag = "ptyReplayed";
  std::string terminal_id;
  uint64_t stream = 0;
  std::optional<TerminalSize> size;  // the size of the client's view, when known
  static constexpr auto fields =
      std::tuple{field("terminal_id", &PtyReplayed::terminal_id), field("stream", &PtyReplayed::stream),
                 field("size", &PtyReplayed::size)};
  bool operator==(const PtyReplayed&) const = default;
};

struct WindowClosed {
  static constexpr std::string_view tag = "windowClosed";
  std::string window;
  static constexpr auto fields = std::tuple{field("window", &WindowClosed::window)};
  bool operator==(const WindowClosed&) const = default;
};

struct PaneClosed {
  static constexpr std::string_view tag = "paneClosed";
  std::string terminal_id;
  std::string window;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &PaneClosed::terminal_id), field("window", &PaneClosed::window)};
  bool operator==(const PaneClosed&) const = default;
};

// ---------------------------------------------------------------------------
// Sessions, processes and shells

struct ListSessions {
  static constexpr std::string_view tag = "listSessions";
  bool operator==(const ListSessions&) const = default;
};

struct GetSession {
  static constexpr std::string_view tag = "getSession";
  std::string terminal_id;
  static constexpr auto fields = std::tuple{field("terminal_id", &GetSession::terminal_id)};
  bool operator==(const GetSession&) const = default;
};

struct ProcessTree {
  static constexpr std::string_view tag = "processTree";
  std::string terminal_id;
  static constexpr auto fields = std::tuple{field("terminal_id", &ProcessTree::terminal_id)};
  bool operator==(const ProcessTree&) const = default;
};

// Terminates one process of the terminal's process tree.
struct TerminateProcess {
  static constexpr std::string_view tag = "terminateProcess";
  std::string terminal_id;
  uint32_t process_id = 0;
  static constexpr auto fields = std::tuple{field("terminal_id", &TerminateProcess::terminal_id),
                                            field("process_id", &TerminateProcess::process_id)};
  bool operator==(const TerminateProcess&) const = default;
};

struct TerminateForegroundJob {
  static constexpr std::string_view tag = "terminateForegroundJob";
  std::string terminal_id;
  static constexpr auto fields = std::tuple{field("terminal_id", &TerminateForegroundJob::terminal_id)};
  bool operator==(const TerminateForegroundJob&) const = default;
};

struct ListShells {
  static constexpr std::string_view tag = "listShells";
  bool operator==(const ListShells&) const = default;
};

// Every shell-integration file of one version.
struct InstallShellIntegration {
  static constexpr std::string_view tag = "installShellIntegration";
  std::string version;
  std::vector<IntegrationFile> files;
  static constexpr auto fields = std::tuple{field("version", &InstallShellIntegration::version),
                                            field("files", &InstallShellIntegration::files)};
  bool operator==(const InstallShellIntegration&) const = default;
};

// ---------------------------------------------------------------------------
// Program status

struct FollowStatus {
  static constexpr std::string_view tag = "followStatus";
  bool operator==(const FollowStatus&) const = default;
};

struct Statuses {
  static constexpr std::string_view tag = "statuses";
  bool operator==(const Statuses&) const = default;
};

// Switches sharing of program status with paired machines on or off.
struct ShareStatus {
  static constexpr std::string_view tag = "shareStatus";
  bool on = false;
  static constexpr auto fields = std::tuple{field("on", &ShareStatus::on)};
  bool operator==(const ShareStatus&) const = default;
};

// ---------------------------------------------------------------------------
// Relayed questions. Questions and answers travel as their own JSON text
// inside a string; the host passes that text on byte for byte, unread.

// Puts a question to the application that the addressee names.
struct Ask {
  static constexpr std::string_view tag = "ask";
  Addressee to;
  std::string question;
  static constexpr auto fields = std::tuple{field("to", &Ask::to), field("question", &Ask::question)};
  bool operator==(const Ask&) const = default;
};

// The answer to the question that the host relayed under `relay`.
struct Answer {
  static constexpr std::string_view tag = "answer";
  uint64_t relay = 0;
  std::string answer;
  static constexpr auto fields = std::tuple{field("relay", &Answer::relay), field("answer", &Answer::answer)};
  bool operator==(const Answer&) const = default;
};

// Makes the asking client the one that answers the prompt session's questions.
struct OwnPrompts {
  static constexpr std::string_view tag = "ownPrompts";
  std::string session;
  static constexpr auto fields = std::tuple{field("session", &OwnPrompts::session)};
  bool operator==(const OwnPrompts&) const = default;
};

struct DisownPrompts {
  static constexpr std::string_view tag = "disownPrompts";
  std::string session;
  static constexpr auto fields = std::tuple{field("session", &DisownPrompts::session)};
  bool operator==(const DisownPrompts&) const = default;
};

// ---------------------------------------------------------------------------
// Runs and files of a terminal's machine

struct Run {
  static constexpr std::string_view tag = "run";
  std::string terminal_id;
  RunSpec run;
  static constexpr auto fields = std::tuple{field("terminal_id", &Run::terminal_id), field("run", &Run::run)};
  bool operator==(const Run&) const = default;
};

struct ReadTextFile {
  static constexpr std::string_view tag = "readTextFile";
  std::string terminal_id;
  std::string path;
  std::optional<uint64_t> max_bytes;  // absent: the host's own limit
  static constexpr auto fields =
      std::tuple{field("terminal_id", &ReadTextFile::terminal_id), field("path", &ReadTextFile::path),
                 field("max_bytes", &ReadTextFile::max_bytes)};
  bool operator==(const ReadTextFile&) const = default;
};

// Lists the entries of a directory that match `query`.
struct ListDir {
  static constexpr std::string_view tag = "listDir";
  std::string terminal_id;
  std::string path;
  std::string query;
  std::optional<ListDirKind> kind;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &ListDir::terminal_id), field("path", &ListDir::path),
                 field("query", &ListDir::query), field("kind", &ListDir::kind)};
  bool operator==(const ListDir&) const = default;
};

// Starts watching a path; its changes come as events under the client's
// `watch` number, which "unwatchPath" names again to end the watch.
struct WatchPath {
  static constexpr std::string_view tag = "watchPath";
  std::string terminal_id;
  std::string path;
  uint64_t watch = 0;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &WatchPath::terminal_id), field("path", &WatchPath::path),
                 field("watch", &WatchPath::watch)};
  bool operator==(const WatchPath&) const = default;
};

struct UnwatchPath {
  static constexpr std::string_view tag = "unwatchPath";
  uint64_t watch = 0;
  static constexpr auto fields = std::tuple{field("watch", &UnwatchPath::watch)};
  bool operator==(const UnwatchPath&) const = default;
};

// Any operation this side does not know; a host answers it "unknownRequest"
// instead of losing the message.
struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};

}  // namespace request

struct Request
    : std::variant<request::PtySpawn, request::PtyAttach, request::PtyWatch, request::PtyUnwatch,
                   request::PtyStopReadAlong, request::PtyFollow, request::OfferProfiles, request::StartShell,
                   request::PtyPlace, request::PtyWrite, request::PtyLineEditorAction, request::PtyResize,
                   request::PtyKill, request::PtyAck, request::PtyReplayed, request::WindowClosed,
                   request::PaneClosed, request::ListSessions, request::GetSession, request::ProcessTree,
                   request::TerminateProcess, request::TerminateForegroundJob, request::ListShells,
                   request::InstallShellIntegration, request::FollowStatus, request::Statuses,
                   request::ShareStatus, request::Ask, request::Answer, request::OwnPrompts,
                   request::DisownPrompts, request::Run, request::ReadTextFile, request::ListDir,
                   request::WatchPath, request::UnwatchPath, request::Unknown> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "type", .name = "Request"};
};

}  // namespace velto::host::wire
