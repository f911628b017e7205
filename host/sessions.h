// The session table: the host's running terminals by the id their client chose,
// each a shared record with its own lock, and the two descriptions built from a
// terminal's state for one asking client (`SessionInfo` in a session list,
// `SessionView` for a window that follows it).
//
// Lock order: the table's lock before a terminal's lock, never the other way.
// While either is held, messages are only queued for clients, never written.
// Any thread may use these; functions that take a `SessionTable&` or a
// `TerminalState&` expect its lock to be held by the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/base/guarded.h"
#include "host/base/result.h"
#include "host/client_entry.h"
#include "host/client_sink.h"
#include "host/kept_output.h"
#include "host/line_editor.h"
#include "host/shared_session.h"
#include "host/wire/host_error.h"
#include "host/wire/placement.h"
#include "host/wire/session_records.h"
#include "host/wire/session_view.h"
#include "host/wire/spawn_options.h"
#include "host/wire/terminal_size.h"

namespace velto::host {

class ShellProcess;  // the shell of a terminal; dropping it ends and reaps the shell

// A terminal started by a paired machine belongs to that machine for good.
struct MachineOwner {
  std::string machine;
  bool operator==(const MachineOwner&) const = default;
};

// Who a terminal belongs to: the local window that last showed it, or a
// paired machine.
using Owner = std::variant<ClientWindow, MachineOwner>;

// Whether a client (by its machine) stands on the side the terminal belongs
// to: a local client for a window-owned terminal, a client of the owning
// machine for a machine-owned one.
bool on_owner_side(const Owner& owner, const std::optional<std::string>& machine);

// The program-status records the shell integration took in, with the two
// marks by which the keeper retires records of programs that ended silently.
struct ProgramRecords {
  struct Stored {
    wire::ProgramRecord record;
    uint64_t stamp = 0;
  };
  std::map<std::string, Stored, std::less<>> records;
  uint64_t stamp_counter = 0;
  bool running = false;                // a record has been taken in
  bool program_in_foreground = false;  // one arrived while a program other than the shell held the terminal
};

// The part of a terminal that changes, under the terminal's lock.
struct TerminalState {
  KeptOutput kept;  // the output a window that attaches gets replayed
  wire::TerminalSize size;
  std::optional<Attachment> attached;  // the window that shows the terminal
  std::vector<Attachment> watchers;    // windows that read along
  std::vector<ReaderEntry> readers;
  std::vector<ClientWindow> stopped;  // windows whose reading along the shower stopped
  std::vector<Follower> followers;
  wire::SessionPlacement placement;
  Owner owner;
  std::optional<ClientWindow> displaced_owner;  // the owner-side window that lost the screen
  uint64_t version = 0;
  ProgramRecords programs;
};

// One terminal, shared by the table, its threads and requests in flight.
class Terminal {
 public:
  Terminal(std::string id, wire::ShellProfile profile, TerminalState state);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  const std::string& id() const { return m_id; }
  const wire::ShellProfile& profile() const { return m_profile; }

  // The state with the terminal's lock held for as long as the guard lives.
  class Locked {
   public:
    TerminalState& operator*() const { return *m_state; }
    TerminalState* operator->() const { return m_state; }

   private:
    friend class Terminal;
    Locked(std::mutex& mutex, TerminalState& state) : m_lock{mutex}, m_state{&state} {}
    std::unique_lock<std::mutex> m_lock;
    TerminalState* m_state;
  };
  [[nodiscard]] Locked lock() { return Locked{m_mutex, m_state}; }

  // The client whose window shows the terminal, 0 for nobody. Read without
  // the terminal's lock; written under it whenever the attached slot changes.
  uint64_t attached_client() const { return m_attached_client.load(std::memory_order_acquire); }
  void set_attached_client(uint64_t client) { m_attached_client.store(client, std::memory_order_release); }

  // Set once, when the terminal ends; a request that finds it set treats the
  // terminal as gone.
  bool is_closing() const { return m_closing.load(std::memory_order_acquire); }
  void set_closing() { m_closing.store(true, std::memory_order_release); }

 private:
  const std::string m_id;
  const wire::ShellProfile m_profile;
  std::mutex m_mutex;
  TerminalState m_state;
  std::atomic<uint64_t> m_attached_client{0};
  std::atomic<bool> m_closing{false};
};

struct SessionEntry {
  std::shared_ptr<ShellProcess> shell;  // the entry is its only holder
  std::shared_ptr<Terminal> terminal;
  LineEditorChannel line_editor;  // its directory goes with the shell
  size_t list_share = 0;          // what it may take of the session list (session_list_room.h)
};

// Whether the shell itself holds the terminal's foreground (no program runs
// in it): false when that cannot be told.
bool shell_in_foreground(const SessionEntry& entry);

// The terminals and the tombstones of departed parties, under one lock.
struct SessionTable {
  std::map<std::string, SessionEntry, std::less<>> terminals;
  std::set<uint64_t> departed_clients;
  std::set<ClientWindow> closed_windows;
  std::set<std::string, std::less<>> departed_machines;
};

using GuardedSessionTable = base::Guarded<SessionTable>;

// Clients that asked `listSessions` since the last change: told once, then
// forgotten until they list again.
using SessionListeners = base::Guarded<std::map<uint64_t, std::shared_ptr<ClientSink>>>;

// The next terminal version: one host-wide counter, started once at the
// current time in microseconds, so versions rise across all terminals and
// across runs of the host.
uint64_t next_version();
// The counter's start for a clock reading: 0 before 1970, the largest signed
// 64-bit value when the microseconds do not fit.
uint64_t version_start(std::chrono::system_clock::time_point now);

wire::HostError session_not_found(std::string_view terminal_id);

// The entry, or sessionNotFound "No session runs under {}".
base::Result<SessionEntry*, wire::HostError> lookup_session(SessionTable& table,
                                                            std::string_view terminal_id);
// Takes the table's lock just long enough to find the terminal.
std::shared_ptr<Terminal> find_terminal(GuardedSessionTable& table, std::string_view terminal_id);
std::optional<SessionEntry> remove_session_entry(SessionTable& table, std::string_view terminal_id);
// True when the window's client has departed or the window was reported closed.
bool window_gone(const SessionTable& table, const ClientWindow& window);

// What the asking window is told about the terminal.
wire::SessionView session_view_for_client(const Terminal& terminal, const TerminalState& state,
                                          const ClientWindow& asker);
// The terminal in a session list, for a client (and its machine, for a paired
// one). To a paired machine, a terminal that an earlier connection of its own
// shows is shown by nobody: it is that machine's to take up again.
wire::SessionInfo session_info_for_client(const Terminal& terminal, const TerminalState& state,
                                          uint64_t client_id, const std::optional<std::string>& machine);

// Gives the terminal a new version and sends every follower its own view.
void publish_session_state(Terminal& terminal, TerminalState& state);

// Sends every listener `sessionsChanged` once and forgets them all.
void notify_sessions_changed(SessionListeners& listeners);

// Which followers leave with the asker instead of being told the end.
using FollowerMatch = std::function<bool(const ClientWindow&)>;

// Ends a terminal whose entry has left the table, under its lock: closing
// flag, streams closed, readers and marks cleared, the remaining followers told
// the end (`reason`: killedByAnotherClient unless the shell itself ended),
// every stream told `ptyStreamEnded`.
void end_terminal(Terminal& terminal, TerminalState& state, const FollowerMatch& leaves_silently,
                  const wire::ExitReason& reason = wire::ExitReason{
                      wire::exit_reason::KilledByAnotherClient{}});

// The part of the end that runs after the terminal's lock is released: the
// shell's line-editor directory is removed and the shell is dropped, which
// ends it.
void release_session_entry(SessionEntry entry);

// The terminal's program status as clients see it: the records in byte order
// of their ids, each without an app taking its nearest ancestor's.
wire::ProgramStatus build_program_status(std::string_view terminal_id, const ProgramRecords& programs);

}  // namespace velto::host
