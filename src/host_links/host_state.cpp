/*
 * Holds the connections to this machine's host and to paired machines, and the tables that tie
 * terminals, watches and output streams to them. A command looks up its terminal's route by id and
 * window, then the connection with the serial stored in that route, so a route from an earlier
 * connection is not used on a newer one. A new route is provisional until its registration is
 * committed or rolled back. When a connection closes, the entries with its serial are removed and
 * their windows are told. Connections and channels are let go, and callbacks run, outside the
 * table locks.
 */
#include "src/host_links/host_state.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "host/base/log.h"
#include "host/base/socket.h"
#include "host/local_host.h"
#include "host/wire/requests.h"
#include "src/host_links/host_events.h"

namespace velto::host_links {

namespace wire = host::wire;

// ---------------------------------------------------------------------------
// Output channels and registrations

void HostShared::forget_terminal(uint64_t stream) {
  std::optional<OutputChannel> gone;  // dropped after the lock
  channels.with([&](auto& table) {
    auto found = table.find(stream);
    // A missing stream is normal: the sink may already have erased it when the host ended it,
    // while the route still names it at the connection's close.
    if (found == table.end()) return;
    gone.emplace(std::move(found->second));
    table.erase(found);
  });
}

// Erasing the displaced entry ends the provisional phase, after which the event sink may drop the
// route. Resetting m_shared marks the registration as settled, so a later rollback does nothing.
void TerminalRegistration::commit() {
  if (!m_shared) return;
  m_shared->tables.displaced.with([&](auto& displaced) { displaced.erase(m_stream); });
  m_shared.reset();
}

void TerminalRegistration::rollback() {
  if (!m_shared) return;
  // Moving the pointer out first makes a second call return at once.
  auto shared = std::move(m_shared);
  RouteTables& tables = shared->tables;
  // The route lock stays held across both tables, so no other registration can come between
  // reading the displaced route and putting it back.
  tables.routes.with([&](auto& routes) {
    tables.displaced.with([&](auto& displaced) {
      auto entry = displaced.find(m_stream);
      if (entry == displaced.end()) return;
      std::optional<TerminalRoute> earlier = std::move(entry->second);
      displaced.erase(entry);

      // If the route is still this registration's, the earlier one returns, or the id is freed
      // when there was none. If the route is gone altogether, as after its connection closed,
      // nothing is put back in its place.
      auto current = routes.find(m_terminal_id);
      if (current != routes.end() && current->second.stream == m_stream) {
        if (earlier)
          current->second = std::move(*earlier);
        else
          routes.erase(current);
        return;
      }
      // A later registration displaced this one: undoing that one must now
      // restore the route from before both.
      for (auto& [stream, stored] : displaced) {
        // Say stream 7 replaced the route of stream 3, and stream 9 then replaced that of 7.
        // Undoing 7 makes the entry of 9 store the route of 3, so undoing 9 later does not bring
        // back the dead route of 7.
        if (stored && stored->stream == m_stream) stored = earlier;
      }
    });
  });
}

// ---------------------------------------------------------------------------
// Paired machines

nlohmann::ordered_json RemoteState::to_json() const {
  // While connecting, the status is the only key; the others appear once connected. There
  // "statusShared" and "way" are null as long as they are unknown.
  if (!connected) return nlohmann::ordered_json{{"status", "connecting"}};
  nlohmann::ordered_json way_json = nullptr;
  if (way) way_json = *way == Way::direct ? "direct" : "relay";
  return nlohmann::ordered_json{{"status", "connected"},
                                {"statusShared", status_shared ? nlohmann::ordered_json(*status_shared)
                                                               : nlohmann::ordered_json(nullptr)},
                                {"profiles", profiles},
                                {"way", way_json}};
}

std::optional<RemoteState> summarize(const RemoteEntry& entry) {
  // A connection counts before a dial, so a machine that is connected and being dialled again
  // shows as connected. With neither the result is empty, even though the entry itself stays in
  // the table.
  if (entry.connection) return RemoteState{true, entry.status_shared, entry.profiles, entry.way};
  if (entry.dialing > 0) return RemoteState{};
  return std::nullopt;
}

// Each early return prepares the next step: past the first two both values exist, and past the
// next two both are connected. Details are therefore compared only between two connected states.
bool connections_differ(const std::optional<RemoteState>& before, const std::optional<RemoteState>& after) {
  if (before.has_value() != after.has_value()) return true;
  if (!before) return false;
  if (before->connected != after->connected) return true;
  if (!before->connected) return false;
  return before->status_shared != after->status_shared || before->way != after->way ||
         before->profiles != after->profiles;
}

// ---------------------------------------------------------------------------
// The state

HostState::HostState(std::shared_ptr<AppHandle> app, std::optional<std::string> local_failure,
                     std::function<void()> connections_changed)
    : m_local_failure{std::move(local_failure)},
      m_connections_changed{std::move(connections_changed)},
      m_shared{std::make_shared<HostShared>(std::move(app))} {
  // Set in the body because it needs m_shared. The weak pointer keeps a copy of the callback from
  // holding the tables and the app alive.
  if (!m_connections_changed) {
    m_connections_changed = [shared = std::weak_ptr<HostShared>{m_shared}] {
      if (auto alive = shared.lock()) alive->app->emit_all("host-connections-changed", nullptr);
    };
  }
}

std::shared_ptr<HostState> HostState::create(std::shared_ptr<AppHandle> app,
                                             std::optional<std::string> local_failure,
                                             std::function<void()> connections_changed) {
  // The state has to be owned by a shared_ptr: connect_local_host passes weak_from_this to the
  // sink and the loss callback, which would otherwise find no state to update.
  return std::shared_ptr<HostState>{
      new HostState{std::move(app), std::move(local_failure), std::move(connections_changed)}};
}

HostState::~HostState() = default;

HostConnectionPtr HostState::live_local_connection() const {
  return m_local.with([](const HostConnectionPtr& local) -> HostConnectionPtr {
    // A closed connection may still sit in the slot until its loss callback clears it or a new
    // connection replaces it. Callers see it as none.
    if (local && !local->is_closed()) return local;
    return nullptr;
  });
}

CommandResult<HostConnectionPtr> HostState::remote_connection(std::string_view machine) const {
  auto connection = m_paired.with([&](const PairedMachines& machines) -> HostConnectionPtr {
    auto found = machines.find(machine);
    // An unknown machine, one without a connection and one whose connection has closed all give
    // the same error. Nothing is dialled here.
    if (found == machines.end() || !found->second.connection || found->second.connection->is_closed())
      return nullptr;
    return found->second.connection;
  });
  if (!connection) return not_connected_error();
  return connection;
}

CommandResult<HostConnectionPtr> HostState::connection_for(const std::optional<std::string>& host,
                                                           uint64_t serial) const {
  HostConnectionPtr connection;
  if (!host) {
    connection = live_local_connection();
  } else {
    auto remote = remote_connection(*host);
    if (remote) connection = std::move(remote).value();
  }
  // A route made on serial 4 gives a connection-lost error once the host is connected again as
  // serial 5, because the new connection knows nothing of the old stream.
  if (!connection || connection->serial() != serial) return connection_lost_error();
  return connection;
}

CommandResult<TerminalRegistration> HostState::register_terminal(const std::string& terminal_id,
                                                                 TerminalRoute route) {
  RouteTables& tables = m_shared->tables;
  // Read now, because the route is moved into the table before the stream is needed again.
  const uint64_t stream = route.stream;
  bool foreign = tables.routes.with([&](auto& routes) {
    auto existing = routes.find(terminal_id);
    // An id already routed to another host is refused before anything has changed, so a paired
    // machine's terminal cannot replace a local one.
    if (existing != routes.end() && existing->second.host != route.host) return true;
    tables.taken_over.with([&](auto& taken) { taken.erase(terminal_id); });
    std::optional<TerminalRoute> displaced;
    if (existing != routes.end()) {
      displaced = std::exchange(existing->second, std::move(route));
    } else {
      routes.emplace(terminal_id, std::move(route));
    }
    // An entry is stored even when nothing was displaced, since its presence is what marks the
    // registration as pending. Writing it under the route lock means the sink, which checks it
    // under the same lock, cannot see the new route without it.
    tables.displaced.with([&](auto& table) { table.insert_or_assign(stream, std::move(displaced)); });
    return false;
  });
  if (foreign) return foreign_terminal_error();
  return TerminalRegistration{m_shared, terminal_id, stream};
}

uint64_t HostState::add_output_channel(std::optional<std::string> host, ChannelPtr channel) {
  // fetch_add returns the old value: a counter at 7 gives stream 7 and stands at 8 afterwards. Two
  // callers at once therefore get different streams.
  const uint64_t stream = m_shared->next_stream.fetch_add(1);
  m_shared->channels.with([&](auto& table) {
    table.insert_or_assign(stream, OutputChannel{{}, std::move(host), std::move(channel), 0});
  });
  return stream;
}

CommandResult<TerminalRoute> HostState::terminal_route(std::string_view terminal_id,
                                                       std::string_view window) const {
  auto route = m_shared->tables.routes.with([&](const auto& routes) -> std::optional<TerminalRoute> {
    auto found = routes.find(terminal_id);
    // A terminal of another window gives the same error as an unknown id, so a window reaches only
    // its own terminals through here.
    if (found == routes.end() || found->second.window != window) return std::nullopt;
    return found->second;
  });
  if (!route) return session_not_found_error(terminal_id);
  return std::move(*route);
}

std::optional<WatchRoute> HostState::watch_route(std::string_view terminal_id,
                                                 std::string_view window) const {
  return m_shared->tables.watches.with([&](const auto& watches) -> std::optional<WatchRoute> {
    for (const auto& [stream, watch] : watches) {
      if (watch.terminal_id == terminal_id && watch.window == window) return watch;
    }
    return std::nullopt;
  });
}

CommandResult<std::pair<TerminalRoute, HostConnectionPtr>> HostState::route_connection(
    std::string_view terminal_id, std::string_view window) const {
  // The route is a copy and its lock is free again before the connection is looked up. Should the
  // connection be replaced in between, the serial check in connection_for notices.
  auto route = VELTO_TRY(terminal_route(terminal_id, window));
  auto connection = VELTO_TRY(connection_for(route.host, route.serial));
  return std::pair{std::move(route), std::move(connection)};
}

std::optional<WatchRoute> HostState::remove_watch_route(uint64_t stream) {
  return m_shared->tables.watches.with([&](auto& watches) -> std::optional<WatchRoute> {
    auto found = watches.find(stream);
    if (found == watches.end()) return std::nullopt;
    WatchRoute route = std::move(found->second);
    watches.erase(found);
    return route;
  });
}

std::optional<WatchRoute> HostState::take_watch_route(std::string_view terminal_id, std::string_view window) {
  return m_shared->tables.watches.with([&](auto& watches) -> std::optional<WatchRoute> {
    for (auto it = watches.begin(); it != watches.end(); ++it) {
      if (it->second.terminal_id == terminal_id && it->second.window == window) {
        WatchRoute route = std::move(it->second);
        // The entry is moved out before the erase, and the return follows at once because the
        // iterator is no longer valid. At most one watch is taken per call.
        watches.erase(it);
        return route;
      }
    }
    return std::nullopt;
  });
}

// The reference points into the table, so it may be used only while the caller holds the lock on
// the paired machines.
RemoteEntry& HostState::insert_remote_entry(PairedMachines& machines, std::string_view machine) {
  auto found = machines.find(machine);
  if (found != machines.end()) return found->second;
  return machines.emplace(std::string{machine}, RemoteEntry{}).first->second;
}

std::vector<ConnectedHost> HostState::connected_hosts() const {
  // The pointers are copied out, so callers can use the connections without a lock. The two locks
  // are taken one after the other, and a connection in the list may already be closed.
  std::vector<ConnectedHost> hosts = m_paired.with([](const PairedMachines& machines) {
    std::vector<ConnectedHost> found;
    for (const auto& [machine, entry] : machines) {
      if (entry.connection) found.push_back({machine, entry.connection});
    }
    return found;
  });
  if (auto local = m_local.with([](const HostConnectionPtr& slot) { return slot; })) {
    hosts.push_back({std::nullopt, std::move(local)});
  }
  return hosts;
}

void HostState::notify_connections_changed() const {
  // Call this with no table lock held: the callback may come from outside and may read the state.
  if (m_connections_changed) m_connections_changed();
}

// ---------------------------------------------------------------------------
// The end of a connection (on its reader thread)

namespace {

// Takes the entries of a guarded table that `matches` picks, in table order.
template <class Table, class Pred>
auto take_if(host::base::Guarded<Table>& guarded, Pred matches) {
  std::vector<std::pair<typename Table::key_type, typename Table::mapped_type>> taken;
  guarded.with([&](Table& table) {
    for (auto it = table.begin(); it != table.end();) {
      if (matches(*it)) {
        taken.emplace_back(it->first, std::move(it->second));
        // erase returns the next entry, so the iterator advances only in the other branch. Doing
        // both would skip an entry, or step past the end.
        it = table.erase(it);
      } else {
        ++it;
      }
    }
  });
  return taken;
}

}  // namespace

LossCallback HostState::loss_callback(std::weak_ptr<HostState> state, std::optional<std::string> host) {
  return [state = std::move(state), host = std::move(host)](uint64_t serial, bool lost) {
    // If the state is already gone, there are no slots left to clear and the callback does
    // nothing.
    if (auto alive = state.lock()) alive->on_connection_closed(host, serial, lost);
  };
}

// The slot is cleared only if it still holds this serial, but the table entries of the serial go
// in any case. If serial 5 ends late while the slot holds 6, connection 6 stays, and the terminals
// of 5 still get their exit.
void HostState::on_connection_closed(const std::optional<std::string>& host, uint64_t serial, bool lost) {
  bool current = false;
  HostConnectionPtr released;  // let go after the lock
  if (!host) {
    m_local.with([&](HostConnectionPtr& slot) {
      if (slot && slot->serial() == serial) {
        released = std::exchange(slot, nullptr);
        current = true;
      }
    });
  } else {
    bool changed = m_paired.with([&](PairedMachines& machines) {
      RemoteEntry& entry = insert_remote_entry(machines, *host);
      auto before = summarize(entry);
      if (entry.connection && entry.connection->serial() == serial) {
        released = std::exchange(entry.connection, nullptr);
        current = true;
      }
      return connections_differ(before, summarize(entry));
    });
    if (changed) notify_connections_changed();
  }

  const TerminalExit reason = lost ? TerminalExit::connection_lost() : TerminalExit::hung_up();
  RouteTables& tables = m_shared->tables;

  // Only the serial is compared, not the host, so serials must differ between all connections,
  // local and paired.
  auto of_this_connection = [&](const auto& entry) { return entry.second.serial == serial; };
  // The routes leave the table before any window is told, so a command sent in response to the
  // exit event no longer finds the ended terminal.
  auto routes = take_if(tables.routes, of_this_connection);
  for (const auto& [terminal_id, route] : routes) {
    forget_terminal(route.stream);
    emit_pty_exit(app(), route.window, terminal_id, reason);
  }
  auto watches = take_if(tables.watches, of_this_connection);
  for (const auto& [stream, watch] : watches) {
    forget_terminal(watch.stream);
    emit_pty_exit(app(), watch.window, watch.terminal_id, reason);
  }
  // The path watches of the connection end; their channels get nothing more.
  (void)take_if(m_shared->path_watches, of_this_connection);

  // The check of current keeps a connection that never filled the slot, or was already replaced,
  // from being logged as the loss of the host.
  if (lost && current && !host)
    host::base::log::target("velto_lib::hosts")->error("the connection to this machine's host was lost");
  if (current && host) {
    host::base::log::target("velto_lib::hosts")
        ->info("the connection to paired machine {} {}", *host, lost ? "was lost" : "was closed");
    // Written out at once, as the connection that was made: the log is read while Velto runs.
    host::base::log::flush();
  }
}

// ---------------------------------------------------------------------------
// This machine's connection

CommandResult<HostConnectionPtr> connection_for_host(HostState& state,
                                                     const std::optional<std::string>& host) {
  // Only this machine's host is connected on demand. A paired machine must already be connected,
  // or the caller gets an error.
  if (host) return state.remote_connection(*host);
  return connect_local_host(state);
}

namespace {
// A host sends its mark and its hello together, at once; a few seconds leave room for a loaded machine.
constexpr std::chrono::milliseconds k_greeting_limit{5000};
}  // namespace

void HostState::set_lane_finder(LaneFinder finder) {
  // connect_local_host reads the finder under the same mutex, so a change waits for a connect in
  // progress and applies to the next one.
  std::scoped_lock connecting{m_connect_mutex};
  m_lane_finder = std::move(finder);
}

namespace {

// The slot of the direct lane for a connection over `socket`, when this process's host may be the one it
// reached: both ends are then on the loopback, and the host knows the connection by the port it comes from.
std::shared_ptr<detail::LaneSlot> lane_slot_for(const HostState::LaneFinder& finder, int socket) {
  if (!finder) return nullptr;
  sockaddr_in local{};
  sockaddr_in remote{};
  socklen_t local_length = sizeof local;
  socklen_t remote_length = sizeof remote;
  // The family is checked because the calls also succeed on other kinds of socket, whose address
  // would make no sense as an IPv4 one. Without a slot the connection simply starts without the
  // lane.
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remote_length) != 0 ||
      local.sin_family != AF_INET || remote.sin_family != AF_INET)
    return nullptr;
  // Ports arrive in network byte order. Port 8080 is the bytes 1F 90, which a little-endian
  // machine reads as 36895 until ntohs turns it back.
  const uint16_t local_port = ntohs(local.sin_port);
  const uint16_t host_port = ntohs(remote.sin_port);
  // The finder and the ports are captured by value, so the slot can still run the lambda after
  // this function has returned.
  return std::make_shared<detail::LaneSlot>(
      [finder, local_port, host_port] { return finder(local_port, host_port); });
}

}  // namespace

CommandResult<HostConnectionPtr> connect_local_host(HostState& state) {
  // The first look avoids the mutex in the common case. The second is needed because another
  // caller may have connected while this one waited; without it both would dial.
  if (auto live = state.live_local_connection()) return live;
  std::scoped_lock connecting{state.m_connect_mutex};
  if (auto live = state.live_local_connection()) return live;

  auto host_not_started = [](std::string text) {
    return CommandError::make(AppCode::host_not_started, std::move(text));
  };
  // A recorded failure is reported again on each call, without a new dial.
  if (state.m_local_failure) return host_not_started(*state.m_local_failure);
  auto home = host::velto_home_dir(false);
  if (!home) return host_not_started(home.error());
  auto socket = host::dial_local_host(*home / host::endpoint_file_name);
  if (!socket) return host_not_started(socket.error().text());
  // The greeting is read under the connect lock: a host that took the call and then says nothing must not
  // hold up every later command that needs it. The bound is the socket's, so its duplicates share it; the
  // original stays open with the closer, through which it is lifted again.
  const int greeted_socket = socket.value().get();
  if (auto bounded = host::base::set_receive_timeout(greeted_socket, k_greeting_limit); !bounded)
    return CommandError::internal(bounded.error().text());

  auto io = socket_connection_io(std::move(socket).value());
  if (!io) return CommandError::internal(io.error().text());
  // Wrapped before the first read, so that bytes buffered beyond the greeting stay in the reader
  // that the connection goes on using.
  io->reader = buffered_reader(std::move(io->reader));
  const uint64_t serial = next_connection_serial();

  // Closes the streams before handing back the error. It may be used only until io is moved into
  // the new connection below.
  auto fail = [&](CommandError error) -> CommandResult<HostConnectionPtr> {
    io->close();
    return error;
  };
  // The order is fixed: the host's mark, the host's hello, then this side's hello. Nothing is sent
  // to a host whose greeting did not pass.
  if (auto marked = read_host_mark(*io->reader); !marked) return fail(std::move(marked).error());
  if (auto hello = read_and_check_host_hello(*io->reader, std::nullopt); !hello)
    return fail(std::move(hello).error());
  // A timeout of zero means no limit. If the five seconds stayed in force, a host that is merely
  // quiet would make the connection's reads fail.
  if (auto unbounded = host::base::set_receive_timeout(greeted_socket, std::chrono::milliseconds{0});
      !unbounded)
    return fail(CommandError::internal(unbounded.error().text()));
  if (auto sent = send_application_hello(*io->writer); !sent) return fail(std::move(sent).error());

  auto sink = make_host_event_sink(state.weak_from_this(), state.shared(), std::nullopt);
  auto lane = lane_slot_for(state.m_lane_finder, greeted_socket);
  auto connection = state.threads().start(std::move(io).value(), std::move(sink),
                                          HostState::loss_callback(state.weak_from_this(), std::nullopt),
                                          serial, std::move(lane));
  // The host reports program status from now on.
  if (auto posted = connection->post(wire::Request{wire::request::FollowStatus{}}); !posted) {
    connection->close();
    return std::move(posted).error();
  }

  HostConnectionPtr replaced;  // a closed one, let go after the lock
  // The slot is filled only now, so other callers do not see a half-greeted connection. The closed
  // one it replaces may report its end later; its serial no longer matches and the new connection
  // stays.
  state.m_local.with([&](HostConnectionPtr& slot) { replaced = std::exchange(slot, connection); });
  return connection;
}

}  // namespace velto::host_links
