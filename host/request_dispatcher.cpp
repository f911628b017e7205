#include "host/request_dispatcher.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "host/attaching.h"
#include "host/base/log.h"
#include "host/departures.h"
#include "host/offered_profiles.h"
#include "host/processes.h"
#include "host/relay.h"
#include "host/runner.h"
#include "host/session_files.h"
#include "host/session_list_room.h"
#include "host/sessions.h"
#include "host/sharing.h"
#include "host/shell_process.h"
#include "host/shell_spawner.h"
#include "host/shells.h"

namespace velto::host {

namespace {

base::log::Logger logger() {
  return base::log::target("velto_host::request_dispatcher");
}

// The table must name every member of the union, in its order.
template <size_t... I>
constexpr bool routes_follow_request(std::index_sequence<I...>) {
  return ((routes[I].tag == std::variant_alternative_t<I, wire::Request::variant>::tag) && ...);
}
static_assert(routes.size() == std::variant_size_v<wire::Request::variant>);
static_assert(routes_follow_request(std::make_index_sequence<routes.size()>{}));

wire::HostError error(wire::HostErrorCode code, std::string message) {
  return wire::HostError{code, std::move(message)};
}

HandlerResult done() {
  return wire::Response{wire::response::Done{}};
}

struct Caller {
  HostCore& core;
  const ClientEntry& client;

  ClientWindow window(const std::string& label) const { return ClientWindow{label, client.client_id}; }
};

// ---------------------------------------------------------------------------
// Every request has its handler below: a member without one does not compile.

HandlerResult handle(Caller&, wire::request::Unknown&) {
  return error(wire::HostErrorCode::unknown_request, "A request this host does not know");
}

// A question or a run sent as a post could never be answered.
HandlerResult handle(Caller&, wire::request::Ask&) {
  return error(wire::HostErrorCode::invalid_request,
               "A question is a request with an id: its answer comes under it");
}

HandlerResult handle(Caller&, wire::request::Run&) {
  return error(wire::HostErrorCode::invalid_request,
               "A run is a request with an id: its result comes under it");
}

// ---------------------------------------------------------------------------
// Processes below a terminal's shell

HandlerResult handle(Caller& caller, wire::request::ProcessTree& request) {
  const uint32_t shell = VELTO_TRY(shell_pid_of(caller.core.sessions, request.terminal_id));
  return wire::Response{wire::response::ProcessTree{VELTO_TRY(process_tree_of(shell))}};
}

HandlerResult handle(Caller& caller, wire::request::TerminateProcess& request) {
  const uint32_t shell = VELTO_TRY(shell_pid_of(caller.core.sessions, request.terminal_id));
  VELTO_TRY_VOID(terminate_in_tree(shell, request.process_id));
  return done();
}

HandlerResult handle(Caller& caller, wire::request::TerminateForegroundJob& request) {
  const uint32_t shell = VELTO_TRY(shell_pid_of(caller.core.sessions, request.terminal_id));
  const auto group = VELTO_TRY(foreground_group_of(caller.core.sessions, request.terminal_id));
  VELTO_TRY_VOID(terminate_foreground_job(shell, group, request.terminal_id));
  return done();
}

// ---------------------------------------------------------------------------
// Files of this machine; the terminal only scopes the request

base::Result<void, wire::HostError> require_session(HostCore& core, std::string_view terminal_id) {
  return core.sessions.with([&](SessionTable& table) -> base::Result<void, wire::HostError> {
    VELTO_TRY(lookup_session(table, terminal_id));
    return base::Result<void, wire::HostError>::success();
  });
}

HandlerResult handle(Caller& caller, wire::request::ReadTextFile& request) {
  VELTO_TRY_VOID(require_session(caller.core, request.terminal_id));
  auto file = VELTO_TRY(read_text_file(request.path, request.max_bytes));
  return wire::Response{wire::response::TextFile{std::move(file)}};
}

HandlerResult handle(Caller& caller, wire::request::ListDir& request) {
  VELTO_TRY_VOID(require_session(caller.core, request.terminal_id));
  return wire::Response{wire::response::Dir{VELTO_TRY(list_dir(request.path, request.query, request.kind))}};
}

HandlerResult handle(Caller& caller, wire::request::WatchPath& request) {
  VELTO_TRY_VOID(require_session(caller.core, request.terminal_id));
  VELTO_TRY_VOID(watch_path_for(caller.core, caller.client, request.path, request.watch));
  return done();
}

HandlerResult handle(Caller& caller, wire::request::UnwatchPath& request) {
  unwatch_path_for(caller.core, caller.client.client_id, request.watch);
  return done();
}

// ---------------------------------------------------------------------------
// Profiles offered to paired machines

HandlerResult handle(Caller& caller, wire::request::OfferProfiles& request) {
  offer_profiles(caller.core, caller.client, std::move(request));
  return done();
}

HandlerResult handle(Caller& caller, wire::request::StartShell& request) {
  return wire::Response{
      wire::response::Started{VELTO_TRY(start_offered_shell(caller.core, caller.client, request))}};
}

// ---------------------------------------------------------------------------
// Questions and prompts

HandlerResult handle(Caller& caller, wire::request::Answer& request) {
  answer_question(caller.core, caller.client, request.relay, std::move(request.answer));
  return done();
}

HandlerResult handle(Caller& caller, wire::request::OwnPrompts& request) {
  caller.core.clients.with([&](ClientTable& table) {
    table.prompt_owners.insert_or_assign(std::move(request.session), caller.client.client_id);
  });
  return done();
}

HandlerResult handle(Caller& caller, wire::request::DisownPrompts& request) {
  caller.core.clients.with([&](ClientTable& table) {
    auto found = table.prompt_owners.find(request.session);
    if (found != table.prompt_owners.end() && found->second == caller.client.client_id)
      table.prompt_owners.erase(found);
  });
  return done();
}

// ---------------------------------------------------------------------------
// Session list

HandlerResult handle(Caller& caller, wire::request::ListSessions&) {
  caller.core.session_listeners.with(
      [&](auto& listeners) { listeners.insert_or_assign(caller.client.client_id, caller.client.sink); });
  // The table is ordered by terminal id byte by byte, as the list must be.
  auto sessions = caller.core.sessions.with([&](SessionTable& table) {
    std::vector<wire::SessionInfo> infos;
    infos.reserve(table.terminals.size());
    for (auto& [id, entry] : table.terminals) {
      auto state = entry.terminal->lock();
      infos.push_back(
          session_info_for_client(*entry.terminal, *state, caller.client.client_id, caller.client.machine));
    }
    return infos;
  });
  // The table keeps every terminal within its share of a frame; should a
  // description still outgrow it, the caller is told so rather than losing
  // its connection to a reply that cannot be sent.
  size_t listed = 0;
  for (const auto& info : sessions) listed += wire::encode(info).size() + 1;
  if (listed > session_list_room()) {
    logger()->error("a session list of {} bytes does not fit a frame", listed);
    return error(wire::HostErrorCode::io,
                 "The list of sessions is too long to send: it does not fit a frame");
  }
  return wire::Response{wire::response::Sessions{std::move(sessions)}};
}

HandlerResult handle(Caller& caller, wire::request::GetSession& request) {
  return caller.core.sessions.with([&](SessionTable& table) -> HandlerResult {
    auto entry = VELTO_TRY(lookup_session(table, request.terminal_id));
    Terminal& terminal = *entry->terminal;
    auto state = terminal.lock();
    if (terminal.is_closing()) return session_not_found(request.terminal_id);
    return wire::Response{wire::response::Session{
        session_info_for_client(terminal, *state, caller.client.client_id, caller.client.machine)}};
  });
}

HandlerResult handle(Caller& caller, wire::request::PtyPlace& request) {
  std::shared_ptr<Terminal> terminal = find_terminal(caller.core.sessions, request.terminal_id);
  if (!terminal) return session_not_found(request.terminal_id);
  // Measured before any lock is taken: a placement may be large.
  const size_t share = session_list_share(terminal->id(), terminal->profile(), request.placement);
  // The table's lock is held across the change, so that no two placements
  // both take the last room of the list.
  auto placed = caller.core.sessions.with([&](SessionTable& table) -> base::Result<bool, wire::HostError> {
    auto found = table.terminals.find(request.terminal_id);
    if (found == table.terminals.end() || found->second.terminal != terminal)
      return session_not_found(request.terminal_id);
    auto state = terminal->lock();
    if (terminal->is_closing()) return session_not_found(request.terminal_id);
    bool is_owner = std::visit(
        [&](const auto& owner) {
          if constexpr (std::is_same_v<std::decay_t<decltype(owner)>, ClientWindow>)
            return owner == caller.window(request.window);
          else
            return caller.client.machine == owner.machine;
        },
        state->owner);
    if (!is_owner)
      return error(wire::HostErrorCode::attached_elsewhere,
                   fmt::format("The session {} belongs to somebody else", request.terminal_id));
    if (!session_list_has_room(table, share, request.terminal_id))
      return error(wire::HostErrorCode::invalid_request,
                   "The host's list of sessions has no room for this placement");
    found->second.list_share = share;
    const bool changed = state->placement != request.placement;
    state->placement = std::move(request.placement);
    return changed;
  });
  // Where a terminal sits is part of the list, not of its version.
  if (VELTO_TRY(std::move(placed))) notify_sessions_changed(caller.core.session_listeners);
  return done();
}

// ---------------------------------------------------------------------------
// Shells and their input

HandlerResult handle(Caller& caller, wire::request::PtySpawn& request) {
  const wire::SpawnOptions& options = request.options;
  const std::filesystem::path root =
      VELTO_TRY(integration_dir_for_version(caller.core.config().home_dir, options.integration_version));
  // The terminal starts shown in the asking window, which owns it.
  const ClientWindow window = caller.window(request.window);
  ShellOwner owner{Owner{window}, new_attachment(caller.client, window, request.stream)};
  SpawnOutcome outcome = VELTO_TRY(
      spawn_shell(caller.core, options.terminal_id, options.size, options.profile, root, std::move(owner)));
  if (const auto* spawned = std::get_if<ShellSpawned>(&outcome))
    return wire::Response{wire::response::Spawned{spawned->shell_process_id}};
  return wire::Response{wire::response::ShellAlreadyRuns{}};
}

HandlerResult handle(Caller& caller, wire::request::PtyWrite& request) {
  VELTO_TRY_VOID(write_terminal_input(caller.core, request.terminal_id, caller.client.client_id,
                                      std::move(request.data)));
  return done();
}

HandlerResult handle(Caller& caller, wire::request::PtyResize& request) {
  VELTO_TRY_VOID(resize_terminal(caller.core, request.terminal_id, caller.client.client_id, request.size));
  return done();
}

HandlerResult handle(Caller& caller, wire::request::PtyLineEditorAction& request) {
  // Only the client that shows the terminal may change its command line.
  SessionEntry entry =
      VELTO_TRY(terminal_for_input(caller.core.sessions, request.terminal_id, caller.client.client_id));
  const std::string keys = VELTO_TRY(deliver_line_editor_action(entry.line_editor, request.terminal_id,
                                                                request.action, request.payload_json));
  if (!keys.empty()) {
    if (!entry.shell) return error(wire::HostErrorCode::session_closing, "The shell is ending");
    VELTO_TRY_VOID(write_pty_input(entry.shell->input(), keys));
  }
  return done();
}

HandlerResult handle(Caller&, wire::request::ListShells&) {
  return wire::Response{wire::response::Shells{list_shells()}};
}

HandlerResult handle(Caller& caller, wire::request::InstallShellIntegration& request) {
  VELTO_TRY_VOID(install_shell_integration(caller.core.config().home_dir, request.version, request.files));
  return done();
}

// ---------------------------------------------------------------------------
// Showing, reading along, following and acknowledging

HandlerResult handle(Caller& caller, wire::request::PtyAttach& request) {
  return attach_terminal(caller.core, caller.client, request);
}

HandlerResult handle(Caller& caller, wire::request::PtyWatch& request) {
  return watch_terminal(caller.core, caller.client, request);
}

HandlerResult handle(Caller& caller, wire::request::PtyUnwatch& request) {
  unwatch_terminal(caller.core, caller.client, request);
  return done();
}

HandlerResult handle(Caller& caller, wire::request::PtyStopReadAlong& request) {
  return stop_read_along(caller.core, caller.client, request);
}

HandlerResult handle(Caller& caller, wire::request::PtyFollow& request) {
  return follow_terminal(caller.core, caller.client, request);
}

HandlerResult handle(Caller& caller, wire::request::PtyAck& request) {
  acknowledge_output(caller.core, caller.client, request);
  return done();
}

HandlerResult handle(Caller& caller, wire::request::PtyReplayed& request) {
  replay_drawn(caller.core, caller.client, request);
  return done();
}

// ---------------------------------------------------------------------------
// Statuses shared with paired machines

HandlerResult handle(Caller& caller, wire::request::FollowStatus&) {
  follow_status(caller.core, caller.client);
  return done();
}

HandlerResult handle(Caller& caller, wire::request::Statuses&) {
  return wire::Response{wire::response::Statuses{statuses_for(caller.core, caller.client)}};
}

HandlerResult handle(Caller& caller, wire::request::ShareStatus& request) {
  share_status(caller.core, caller.client, request.on);
  return done();
}

// ---------------------------------------------------------------------------
// Ending terminals and windows

// Ends a terminal that has left the table. `asker` is the window whose
// follower goes without being told (it asked for the end itself).
void end_removed_terminal(HostCore& core, SessionEntry entry, std::optional<ClientWindow> asker) {
  {
    auto state = entry.terminal->lock();
    end_terminal(*entry.terminal, *state, [&](const ClientWindow& window) { return asker == window; });
  }
  release_session_entry(std::move(entry));
  notify_sessions_changed(core.session_listeners);
}

HandlerResult handle(Caller& caller, wire::request::PtyKill& request) {
  auto entry = caller.core.sessions.with(
      [&](SessionTable& table) { return remove_session_entry(table, request.terminal_id); });
  if (!entry) return session_not_found(request.terminal_id);
  // The killer's own showing window knows why the terminal ends.
  std::optional<ClientWindow> asker;
  {
    auto state = entry->terminal->lock();
    if (state->attached && state->attached->client_id == caller.client.client_id)
      asker = state->attached->client_window();
  }
  end_removed_terminal(caller.core, std::move(*entry), asker);
  return done();
}

HandlerResult handle(Caller& caller, wire::request::PaneClosed& request) {
  ClientWindow window = caller.window(request.window);
  bool lost_shower = false;
  auto owned = caller.core.sessions.with([&](SessionTable& table) -> std::optional<SessionEntry> {
    auto found = table.terminals.find(request.terminal_id);
    if (found == table.terminals.end()) return std::nullopt;
    Terminal& terminal = *found->second.terminal;
    auto state = terminal.lock();
    bool is_owner = false;
    if (const auto* owner = std::get_if<ClientWindow>(&state->owner))
      is_owner = *owner == window;
    else
      is_owner = caller.client.machine == std::get<MachineOwner>(state->owner).machine &&
                 (!state->attached || state->attached->client_window() == window);
    if (is_owner) {
      SessionEntry entry = std::move(found->second);
      table.terminals.erase(found);
      return entry;
    }
    // Anyone else's pane only lets go of the terminal.
    std::erase_if(state->followers, [&](const Follower& follower) { return follower.window == window; });
    auto leaving =
        std::stable_partition(state->watchers.begin(), state->watchers.end(),
                              [&](const Attachment& watcher) { return watcher.client_window() != window; });
    for (auto it = leaving; it != state->watchers.end(); ++it) notify_watcher(*it);
    state->watchers.erase(leaving, state->watchers.end());
    std::erase_if(state->readers, [&](const ReaderEntry& reader) { return reader.window == window; });
    if (state->displaced_owner == window) state->displaced_owner.reset();
    if (state->attached && state->attached->client_window() == window) {
      notify_watcher(*take_attached_slot(terminal, *state));
      lost_shower = true;
    }
    publish_session_state(terminal, *state);
    return std::nullopt;
  });
  if (owned)
    end_removed_terminal(caller.core, std::move(*owned), window);
  else if (lost_shower)
    notify_sessions_changed(caller.core.session_listeners);
  return done();
}

HandlerResult handle(Caller& caller, wire::request::WindowClosed& request) {
  session_departure(caller.core, WindowClosed{caller.window(request.window)});
  return done();
}

}  // namespace

const Route& route_of(const wire::Request& request) {
  return routes[request.index()];
}

HandlerResult handle_request(HostCore& core, const ClientEntry& client, wire::Request request) {
  if (!client.is_local() && route_of(request).callers == Callers::this_machine)
    return error(wire::HostErrorCode::invalid_request, "This is not for a Velto on another machine to ask");
  Caller caller{core, client};
  return std::visit([&](auto& member) { return handle(caller, member); },
                    static_cast<wire::Request::variant&>(request));
}

void run_with_reply(HostCore& core, const ClientEntry& caller, uint64_t request_id, wire::request::Run run) {
  auto found = core.sessions.with([&](SessionTable& table) -> base::Result<bool, wire::HostError> {
    VELTO_TRY(lookup_session(table, run.terminal_id));
    return true;
  });
  if (!found) {
    caller.sink->queue_reply(request_id, wire::ReplyResult{std::move(found).error()});
    return;
  }
  start_run(core, caller, request_id, std::move(run));
}

}  // namespace velto::host
