#include "src/host_links/routing.h"

#include <variant>
#include <vector>

namespace velto::host_links {

namespace wire = host::wire;

std::optional<std::string> request_terminal_id(const wire::Request& request) {
  return std::visit(
      [](const auto& body) -> std::optional<std::string> {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, wire::request::PtySpawn>) {
          return body.options.terminal_id;
        } else if constexpr (requires { body.terminal_id; }) {
          return body.terminal_id;
        } else {
          return std::nullopt;
        }
      },
      request);
}

namespace {

CommandResult<HostConnectionPtr> terminal_connection(HostState& state, std::string_view window,
                                                     const wire::Request& request) {
  auto terminal_id = request_terminal_id(request);
  if (!terminal_id) return CommandError::internal("A request about no terminal took a terminal's route");
  auto routed = VELTO_TRY(state.route_connection(*terminal_id, window));
  return std::move(routed.second);
}

}  // namespace

CommandResult<wire::Response> ask_host(HostState& state, const std::optional<std::string>& host,
                                       wire::Request request) {
  auto connection = VELTO_TRY(connection_for_host(state, host));
  return connection->ask(std::move(request));
}

CommandResult<wire::Response> ask_terminal_host(HostState& state, std::string_view window,
                                                wire::Request request) {
  auto connection = VELTO_TRY(terminal_connection(state, window, request));
  return connection->ask(std::move(request));
}

CommandStatus post_to_terminal_host(HostState& state, std::string_view window, wire::Request request) {
  auto connection = VELTO_TRY(terminal_connection(state, window, request));
  return connection->post(std::move(request));
}

void disconnect_host(HostState& state, std::string_view machine) {
  HostConnectionPtr connection;
  std::shared_ptr<PeerHold> peer;
  bool was_there = state.with_paired_machines([&](PairedMachines& machines) {
    auto found = machines.find(machine);
    if (found == machines.end()) return false;
    RemoteEntry& entry = found->second;
    const bool present = summarize(entry).has_value();
    // A dial still under way finds the attempt changed and enters nothing.
    ++entry.attempt;
    entry.dialing = 0;
    connection = std::exchange(entry.connection, nullptr);
    peer = std::exchange(entry.peer, nullptr);
    return present;
  });
  if (connection) connection->close();
  if (peer) peer->hang_up();
  if (was_there) state.notify_connections_changed();
}

CommandStatus unwatch_path_blocking(HostState& state, uint64_t watch) {
  auto taken = state.shared()->path_watches.with([&](auto& watches) -> std::optional<PathWatch> {
    auto found = watches.find(watch);
    if (found == watches.end()) return std::nullopt;
    PathWatch entry = std::move(found->second);
    watches.erase(found);
    return entry;
  });
  if (!taken) return command_ok();
  auto connection = VELTO_TRY(state.connection_for(taken->host, taken->serial));
  return connection->post(wire::Request{wire::request::UnwatchPath{watch}});
}

void forget_window(HostState& state, std::string_view window) {
  RouteTables& tables = state.shared()->tables;
  std::vector<uint64_t> streams;
  tables.routes.with([&](auto& routes) {
    std::erase_if(routes, [&](const auto& entry) {
      if (entry.second.window != window) return false;
      streams.push_back(entry.second.stream);
      return true;
    });
  });
  tables.watches.with([&](auto& watches) {
    std::erase_if(watches, [&](const auto& entry) {
      if (entry.second.window != window) return false;
      streams.push_back(entry.second.stream);
      return true;
    });
  });
  tables.taken_over.with([&](auto& taken_over) {
    std::erase_if(taken_over, [&](const auto& entry) { return entry.second == window; });
  });
  for (uint64_t stream : streams) state.forget_terminal(stream);
  // Each watch holds a watcher on its host until it is released: a window's watches go with it.
  std::vector<uint64_t> path_watches;
  state.shared()->path_watches.with([&](const auto& watches) {
    for (const auto& [id, watch] : watches) {
      if (watch.window == window) path_watches.push_back(id);
    }
  });
  for (uint64_t id : path_watches) (void)unwatch_path_blocking(state, id);
  for (const auto& connected : state.connected_hosts()) {
    // A host that is gone has nothing of the window left anyway.
    (void)connected.connection->post(wire::Request{wire::request::WindowClosed{std::string{window}}});
  }
}

void close_all_connections(HostState& state) {
  std::vector<std::string> machines = state.with_paired_machines([](const PairedMachines& paired) {
    std::vector<std::string> ids;
    for (const auto& [machine, entry] : paired) ids.push_back(machine);
    return ids;
  });
  for (const std::string& machine : machines) disconnect_host(state, machine);
  if (auto local = state.live_local_connection()) local->close();
}

}  // namespace velto::host_links
