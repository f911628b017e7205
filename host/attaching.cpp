#include "host/attaching.h"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/base/log.h"
#include "host/pty.h"
#include "host/sessions.h"
#include "host/sharing.h"
#include "host/shell_process.h"
#include "host/wire/events.h"

namespace velto::host {

namespace {

using wire::HostError;
using wire::HostErrorCode;

HostError window_closed() {
  return HostError{HostErrorCode::window_closed, "The window closed meanwhile"};
}

HostError borrowed(const Attachment& shower) {
  if (shower.client_name)
    return HostError{HostErrorCode::borrowed,
                     fmt::format("{} shows this shell now. Only the machine it belongs to can take it back.",
                                 *shower.client_name)};
  return HostError{HostErrorCode::borrowed,
                   "Another Velto shows this shell now. Only the machine it belongs to can take it back."};
}

// Takes the window's read-along stream out of the list, if it has one.
std::optional<Attachment> take_watcher(TerminalState& state, const ClientWindow& window) {
  auto found = std::find_if(state.watchers.begin(), state.watchers.end(),
                            [&](const Attachment& watcher) { return watcher.client_window() == window; });
  if (found == state.watchers.end()) return std::nullopt;
  Attachment watcher = std::move(*found);
  state.watchers.erase(found);
  return watcher;
}

// The stream a client acknowledges or reports drawn: its showing stream with
// that id, else its first read-along stream with that id.
const Attachment* stream_of(const TerminalState& state, uint64_t client_id, uint64_t stream) {
  if (state.attached && state.attached->client_id == client_id && state.attached->stream == stream)
    return &*state.attached;
  for (const auto& watcher : state.watchers)
    if (watcher.client_id == client_id && watcher.stream == stream) return &watcher;
  return nullptr;
}

// The terminal a window asks about, under the table's lock: the window must
// still be there, the terminal must run.
base::Result<SessionEntry*, HostError> entry_for_window(SessionTable& table, const ClientWindow& window,
                                                        std::string_view terminal_id) {
  if (window_gone(table, window)) return window_closed();
  return lookup_session(table, terminal_id);
}

// Whether the caller is its machine coming back to a terminal that an earlier
// connection of that machine shows: one Velto runs per machine and keeps one
// connection to a host, so that connection is one it gave up (held here, or
// not yet seen broken by this side).
bool returns_to(const Attachment& shower, const ClientEntry& caller) {
  return caller.machine && shower.machine == caller.machine && shower.client_id != caller.client_id;
}

bool shows_with_stream(const TerminalState& state, uint64_t client_id, uint64_t stream) {
  return state.attached && state.attached->client_id == client_id && state.attached->stream == stream;
}

}  // namespace

void send_replay(const Attachment& attachment, const std::vector<ReplayPiece>& pieces) {
  attachment.replay_pending->store(!pieces.empty());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const uint32_t seq = attachment.next_seq->load(std::memory_order_relaxed);
    OutputPiece piece{pieces[i].bytes, attachment.stream, seq,
                      OutputPiece::Replayed{pieces[i].size, i + 1 == pieces.size()}};
    if (!attachment.sink->queue_output(piece)) {
      attachment.replay_pending->store(false);
      return;
    }
    attachment.next_seq->store(seq + 1, std::memory_order_relaxed);
  }
}

AttachResult attach_terminal(HostCore& core, const ClientEntry& caller,
                             const wire::request::PtyAttach& request) {
  const ClientWindow window{request.window, caller.client_id};
  auto result = core.sessions.with([&](SessionTable& table) -> AttachResult {
    Terminal& terminal = *VELTO_TRY(entry_for_window(table, window, request.terminal_id))->terminal;
    Attachment attachment = new_attachment(caller, window, request.stream);
    auto state = terminal.lock();
    if (terminal.is_closing()) return session_not_found(request.terminal_id);

    // A borrower keeps the terminal against other borrowers; the owner's side
    // takes it back from anyone. A borrower whose connection broke gets it
    // back through its machine's next connection.
    const bool caller_owner_side = on_owner_side(state->owner, caller.machine);
    if (const auto& shower = state->attached; shower && shower->client_window() != window &&
                                              !on_owner_side(state->owner, shower->machine) &&
                                              !caller_owner_side && !returns_to(*shower, caller))
      return borrowed(*shower);

    std::optional<Attachment> former = take_attached_slot(terminal, *state);
    std::optional<Attachment> former_watcher = take_watcher(*state, window);
    // A window that shows the terminal no longer reads along with it.
    std::erase_if(state->readers, [&](const ReaderEntry& reader) { return reader.window == window; });
    if (former_watcher) notify_watcher(*former_watcher);
    if (former) {
      notify_watcher(*former);
      if (former->client_window() != window && on_owner_side(state->owner, former->machine))
        state->displaced_owner = former->client_window();
    }
    if (caller_owner_side) state->displaced_owner.reset();
    if (caller.is_local() && std::holds_alternative<ClientWindow>(state->owner)) state->owner = window;

    // Replayed and installed under the terminal's lock, under which the pump
    // also keeps and sends each read: every byte reaches the window once.
    send_replay(attachment, replay_frames(state->kept));
    if (auto status = program_status_of(terminal, *state))
      caller.sink->send_program_status(std::move(*status), true);
    add_follower(*state, Follower{window, caller.sink});
    terminal.set_attached_client(caller.client_id);
    state->attached = std::move(attachment);
    publish_session_state(terminal, *state);
    return wire::Response{wire::response::Attached{
        session_info_for_client(terminal, *state, caller.client_id, caller.machine)}};
  });
  if (result) notify_sessions_changed(core.session_listeners);
  return result;
}

AttachResult watch_terminal(HostCore& core, const ClientEntry& caller,
                            const wire::request::PtyWatch& request) {
  const ClientWindow window{request.window, caller.client_id};
  std::optional<Attachment> former;
  auto result = core.sessions.with([&](SessionTable& table) -> AttachResult {
    Terminal& terminal = *VELTO_TRY(entry_for_window(table, window, request.terminal_id))->terminal;
    Attachment attachment = new_attachment(caller, window, request.stream);
    auto state = terminal.lock();
    if (terminal.is_closing()) return session_not_found(request.terminal_id);
    if (state->attached && state->attached->client_window() == window)
      return HostError{HostErrorCode::attached_elsewhere,
                       fmt::format("The window shows {} itself", request.terminal_id)};
    if (std::find(state->stopped.begin(), state->stopped.end(), window) != state->stopped.end())
      return HostError{HostErrorCode::read_along_stopped,
                       fmt::format("Reading {} along was stopped", request.terminal_id)};

    former = take_watcher(*state, window);
    // The stream starts with the screen as it is, as an attach does: an idle
    // shell read along would otherwise show nothing at all. Replayed and
    // installed under the terminal's lock, as for an attach, so that no byte
    // is lost or doubled between the two.
    send_replay(attachment, replay_frames(state->kept));
    add_follower(*state, Follower{window, caller.sink});
    state->watchers.push_back(std::move(attachment));

    auto same_reader = [&](const ReaderEntry& reader) {
      return reader.window == window && reader.name == caller.name && reader.machine == caller.machine;
    };
    if (std::none_of(state->readers.begin(), state->readers.end(), same_reader)) {
      std::erase_if(state->readers, [&](const ReaderEntry& reader) { return reader.window == window; });
      state->readers.push_back(ReaderEntry{window, caller.name, caller.machine});
      publish_session_state(terminal, *state);
    }
    return wire::Response{wire::response::Attached{
        session_info_for_client(terminal, *state, caller.client_id, caller.machine)}};
  });
  if (former) notify_watcher(*former);
  return result;
}

void unwatch_terminal(HostCore& core, const ClientEntry& caller, const wire::request::PtyUnwatch& request) {
  const std::shared_ptr<Terminal> terminal = find_terminal(core.sessions, request.terminal_id);
  if (!terminal) return;
  const ClientWindow window{request.window, caller.client_id};
  std::vector<Attachment> left;
  {
    auto state = terminal->lock();
    auto leaving =
        std::stable_partition(state->watchers.begin(), state->watchers.end(),
                              [&](const Attachment& watcher) { return watcher.client_window() != window; });
    std::move(leaving, state->watchers.end(), std::back_inserter(left));
    state->watchers.erase(leaving, state->watchers.end());
    std::erase_if(state->readers, [&](const ReaderEntry& reader) { return reader.window == window; });
    publish_session_state(*terminal, *state);
  }
  // The client asked for the end: its stream closes without a notice.
  for (const auto& watcher : left) watcher.slot->close();
}

AttachResult stop_read_along(HostCore& core, const ClientEntry& caller,
                             const wire::request::PtyStopReadAlong& request) {
  const std::shared_ptr<Terminal> terminal = find_terminal(core.sessions, request.terminal_id);
  if (!terminal) return session_not_found(request.terminal_id);
  const ClientWindow window{request.window, caller.client_id};
  auto state = terminal->lock();
  if (terminal->is_closing()) return session_not_found(request.terminal_id);
  if (!state->attached || state->attached->client_window() != window)
    return HostError{HostErrorCode::attached_elsewhere,
                     fmt::format("The window does not show {}", request.terminal_id)};
  for (const auto& reader : state->readers) state->stopped.push_back(reader.window);
  state->readers.clear();
  publish_session_state(*terminal, *state);
  for (const auto& watcher : std::exchange(state->watchers, {})) notify_watcher(watcher);
  return wire::Response{wire::response::Done{}};
}

AttachResult follow_terminal(HostCore& core, const ClientEntry& caller,
                             const wire::request::PtyFollow& request) {
  const ClientWindow window{request.window, caller.client_id};
  auto terminal =
      core.sessions.with([&](SessionTable& table) -> base::Result<std::shared_ptr<Terminal>, HostError> {
        return VELTO_TRY(entry_for_window(table, window, request.terminal_id))->terminal;
      });
  if (!terminal) return std::move(terminal).error();
  auto state = (*terminal)->lock();
  if ((*terminal)->is_closing()) return session_not_found(request.terminal_id);
  wire::SessionView view = session_view_for_client(**terminal, *state, window);
  add_follower(*state, Follower{window, caller.sink});
  return wire::Response{wire::response::Following{std::move(view)}};
}

void acknowledge_output(HostCore& core, const ClientEntry& caller, const wire::request::PtyAck& request) {
  const std::shared_ptr<Terminal> terminal = find_terminal(core.sessions, request.terminal_id);
  if (!terminal) return;
  auto state = terminal->lock();
  if (const Attachment* stream = stream_of(*state, caller.client_id, request.stream))
    stream->slot->acknowledge(request.seq);
}

void replay_drawn(HostCore& core, const ClientEntry& caller, const wire::request::PtyReplayed& request) {
  const std::shared_ptr<Terminal> terminal = find_terminal(core.sessions, request.terminal_id);
  if (!terminal) return;
  if (!shows_with_stream(*terminal->lock(), caller.client_id, request.stream)) return;
  // The view's size wins over whatever the terminal had meanwhile.
  if (request.size) (void)resize_terminal(core, request.terminal_id, caller.client_id, *request.size);

  bool pending = false;
  {
    auto state = terminal->lock();
    if (shows_with_stream(*state, caller.client_id, request.stream))
      pending = state->attached->replay_pending->exchange(false);
  }
  if (!pending) return;

  // A full-screen program draws its screen again on SIGWINCH; the replay only
  // brought back the main screen.
  auto shell = core.sessions.with([&](SessionTable& table) -> std::shared_ptr<ShellProcess> {
    auto found = table.terminals.find(request.terminal_id);
    if (found == table.terminals.end() || found->second.terminal != terminal) return nullptr;
    return found->second.shell;
  });
  if (!shell) return;
  const auto group = foreground_process_group(shell->master());
  const int failure = !group ? ENOTTY : (::killpg(*group, SIGWINCH) == 0 ? 0 : errno);
  if (failure != 0)
    base::log::target("pty")->debug(
        "terminal_id={}: {}", request.terminal_id,
        std::string{"The program could not be asked to draw again: "} + std::strerror(failure));
}

}  // namespace velto::host
