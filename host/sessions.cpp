/*
 * Looks terminals up in the session table, describes their state to one asking client, and ends
 * them. A change reaches clients as a fresh version number followed by one queued event per
 * follower, each event built for that follower's own window. An end runs in order: the entry
 * leaves the table, end_terminal closes the streams and tells the followers under the terminal's
 * lock, and release_session_entry then drops the shell without it.
 */
#include "host/sessions.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "host/base/log.h"
#include "host/pty.h"
#include "host/shell_process.h"
#include "host/wire/events.h"

namespace velto::host {

namespace {

base::log::Logger logger() {
  return base::log::target("velto_host::sessions");
}

}  // namespace

bool on_owner_side(const Owner& owner, const std::optional<std::string>& machine) {
  // An absent machine never equals the owning one, so a local client is not on the side of a
  // machine-owned terminal. For a window-owned terminal every local client qualifies, not just the
  // owning window's.
  if (const auto* by_machine = std::get_if<MachineOwner>(&owner)) return machine == by_machine->machine;
  return !machine.has_value();
}

Terminal::Terminal(std::string id, wire::ShellProfile profile, TerminalState state)
    : m_id{std::move(id)}, m_profile{std::move(profile)}, m_state{std::move(state)} {}

// ---------------------------------------------------------------------------
// Versions

uint64_t version_start(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto since_epoch = now.time_since_epoch();
  // A negative count cast to unsigned would become a huge start value.
  if (since_epoch < system_clock::duration::zero()) return 0;
  auto secs = duration_cast<seconds>(since_epoch);
  // Only the part below one second, 0 to 999999, so the range test below can work in whole
  // seconds.
  auto micros_of_second = duration_cast<microseconds>(since_epoch - secs).count();
  constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  auto whole = static_cast<uint64_t>(secs.count());
  // Dividing the bound keeps the test itself from overflowing. With 500000 microseconds left over,
  // 9223372036854 seconds still fit and 9223372036855 return the largest value.
  if (whole > (largest - static_cast<uint64_t>(micros_of_second)) / 1'000'000) return largest;
  return whole * 1'000'000 + static_cast<uint64_t>(micros_of_second);
}

uint64_t next_version() {
  // Initialised once, by the first call, even when threads race for it. Relaxed order is enough
  // because the atomic increment alone keeps the numbers distinct; the first version handed out is
  // the start plus one.
  static std::atomic<uint64_t> s_counter{version_start(std::chrono::system_clock::now())};
  return s_counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---------------------------------------------------------------------------
// Look-ups

wire::HostError session_not_found(std::string_view terminal_id) {
  return wire::HostError{wire::HostErrorCode::session_not_found,
                         fmt::format("No session runs under {}", terminal_id)};
}

base::Result<SessionEntry*, wire::HostError> lookup_session(SessionTable& table,
                                                            std::string_view terminal_id) {
  // The pointer leads into a map node, which stays in place while other entries come and go. It is
  // good until this entry is erased, so use it under the table's lock.
  auto found = table.terminals.find(terminal_id);
  if (found == table.terminals.end()) return session_not_found(terminal_id);
  return &found->second;
}

// The returned shared pointer keeps the terminal alive after the table's lock is released, but its
// entry may be removed meanwhile; is_closing() tells whether it has ended.
std::shared_ptr<Terminal> find_terminal(GuardedSessionTable& table, std::string_view terminal_id) {
  return table.with([&](SessionTable& sessions) -> std::shared_ptr<Terminal> {
    auto found = sessions.terminals.find(terminal_id);
    if (found == sessions.terminals.end()) return nullptr;
    return found->second.terminal;
  });
}

std::optional<SessionEntry> remove_session_entry(SessionTable& table, std::string_view terminal_id) {
  auto found = table.terminals.find(terminal_id);
  if (found == table.terminals.end()) return std::nullopt;
  // Moved out before the erase, so the shell passes to the caller instead of being ended here,
  // where the table's lock is held.
  SessionEntry entry = std::move(found->second);
  table.terminals.erase(found);
  return entry;
}

bool window_gone(const SessionTable& table, const ClientWindow& window) {
  return table.departed_clients.contains(window.client) || table.closed_windows.contains(window);
}

// ---------------------------------------------------------------------------
// Views

wire::SessionView session_view_for_client(const Terminal& terminal, const TerminalState& state,
                                          const ClientWindow& asker) {
  wire::SessionView view;
  view.terminal_id = terminal.id();
  view.window = asker.window;
  view.version = state.version;
  if (!state.attached) {
    // The flag is true just for the window that lost the screen; with no displaced owner the
    // comparison is false for every asker.
    view.shown = wire::shown::Nobody{state.displaced_owner == asker};
  } else if (state.attached->client_window() == asker) {
    view.shown = wire::shown::You{};
    // Only the window that shows a terminal learns who reads along.
    for (const auto& reader : state.readers)
      view.readers.push_back(wire::OtherVelto{reader.name, reader.machine});
  } else {
    view.shown = wire::shown::Other{state.attached->other_velto(),
                                    on_owner_side(state.owner, state.attached->machine)};
  }
  view.stopped = std::find(state.stopped.begin(), state.stopped.end(), asker) != state.stopped.end();
  return view;
}

wire::SessionInfo session_info_for_client(const Terminal& terminal, const TerminalState& state,
                                          uint64_t client_id, const std::optional<std::string>& machine) {
  wire::SessionInfo info;
  info.terminal_id = terminal.id();
  info.placement = state.placement;
  info.profile = terminal.profile();
  info.size = state.size;
  // A terminal that an earlier connection of the caller's machine shows (one
  // that broke: held for its return, or not yet seen broken here) waits for
  // that machine: to it nobody shows the terminal, so that the pane that
  // showed it takes it up again.
  const bool waits_for_caller = state.attached && machine && state.attached->machine == machine &&
                                state.attached->client_id != client_id;
  // Example: client 7 of machine m asks while client 3 of m is still attached, so the answer is
  // Nowhere. A local asker has no machine and never takes this path on that ground.
  if (!state.attached || waits_for_caller) {
    info.attached = wire::attached::Nowhere{};
  } else if (state.attached->client_id == client_id) {
    info.attached = wire::attached::ThisClient{};
  } else {
    // Narrower than on_owner_side: a window-owned terminal counts as shown by its owner only when
    // the very client of the owning window shows it, not any local client.
    bool owner = false;
    if (const auto* window = std::get_if<ClientWindow>(&state.owner))
      owner = state.attached->client_id == window->client;
    else
      owner = state.attached->machine == std::get<MachineOwner>(state.owner).machine;
    info.attached = wire::attached::OtherClient{state.attached->other_velto(), owner};
  }
  if (const auto* by_machine = std::get_if<MachineOwner>(&state.owner))
    info.opened_by = wire::OpenedBy{by_machine->machine, machine == by_machine->machine};
  info.version = state.version;
  return info;
}

// ---------------------------------------------------------------------------
// Notices

void publish_session_state(Terminal& terminal, TerminalState& state) {
  // Raised before the views are built, since each view copies it: all followers then get the same
  // number for the same state.
  state.version = next_version();
  for (const auto& follower : state.followers)
    follower.sink->queue_event(
        wire::event::PtySessionState{session_view_for_client(terminal, state, follower.window)});
}

void notify_sessions_changed(SessionListeners& listeners) {
  // Swapping in an empty map makes each listener hear of one change only. One that registers while
  // the events are being queued lands in the new map and waits for the next change.
  auto told = listeners.with([](auto& table) { return std::exchange(table, {}); });
  for (const auto& [client, sink] : told) sink->queue_event(wire::event::SessionsChanged{});
}

// ---------------------------------------------------------------------------
// Ending

void end_terminal(Terminal& terminal, TerminalState& state, const FollowerMatch& leaves_silently,
                  const wire::ExitReason& reason) {
  // The order matters. With the attachment, readers and displaced owner cleared first, the final
  // views show the terminal as held by nobody. Closing a slot wakes a thread waiting in
  // admit_waiting, which then gives up.
  terminal.set_closing();
  std::optional<Attachment> shower = take_attached_slot(terminal, state);
  if (shower) shower->slot->close();
  std::vector<Attachment> watchers = std::exchange(state.watchers, {});
  for (const auto& watcher : watchers) watcher.slot->close();
  state.readers.clear();
  state.displaced_owner.reset();
  // Must precede the loop below, or the leaving windows would be told the end too.
  std::erase_if(state.followers, [&](const Follower& follower) { return leaves_silently(follower.window); });

  state.version = next_version();
  for (const auto& follower : state.followers) {
    wire::SessionView view = session_view_for_client(terminal, state, follower.window);
    view.ended = reason;
    follower.sink->queue_event(wire::event::PtySessionState{std::move(view)});
  }
  state.followers.clear();

  // Queued after the final views, so a client that both follows and shows the terminal has the
  // reason queued before the end of its stream.
  if (shower) shower->sink->queue_event(wire::event::PtyStreamEnded{shower->stream});
  for (const auto& watcher : watchers) watcher.sink->queue_event(wire::event::PtyStreamEnded{watcher.stream});
}

void release_session_entry(SessionEntry entry) {
  remove_line_editor(entry.line_editor);
  if (entry.shell) logger()->debug("ending the shell terminal_id={}", entry.terminal->id());
  // The entry is the shell's only holder, so this ends it here, after its line editor is removed.
  // The Terminal may live on with requests that still hold it.
  entry.shell.reset();
}

bool shell_in_foreground(const SessionEntry& entry) {
  if (!entry.shell || !entry.shell->pid()) return false;
  // A shell runs in a process group of its own; while no program runs, that
  // group holds the terminal.
  const auto group = foreground_process_group(entry.shell->master());
  // A process group carries the pid of its leader. For a shell with pid 500, foreground group 500
  // gives true, group 612 gives false, and an unknown group gives false.
  return group && static_cast<uint32_t>(*group) == *entry.shell->pid();
}

// ---------------------------------------------------------------------------
// Program status

wire::ProgramStatus build_program_status(std::string_view terminal_id, const ProgramRecords& programs) {
  wire::ProgramStatus status;
  status.terminal_id = std::string{terminal_id};
  status.running = programs.running;
  for (const auto& [id, stored] : programs.records) {
    // A copy, so an inherited app appears in the status only and the stored record stays without
    // one.
    wire::ProgramRecord record = stored.record;
    if (!record.app) {
      std::string_view ancestor = id;
      // Drops one path segment per round: a/b/c tries a/b, then a. An ancestor that is missing or
      // has no app itself is passed over, and the record stays without an app when no slash is
      // left.
      while (!record.app) {
        auto slash = ancestor.rfind('/');
        if (slash == std::string_view::npos) break;
        ancestor = ancestor.substr(0, slash);
        if (auto found = programs.records.find(ancestor); found != programs.records.end())
          record.app = found->second.record.app;
      }
    }
    status.records.push_back(std::move(record));
  }
  return status;
}

}  // namespace velto::host
