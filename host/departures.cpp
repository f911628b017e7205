#include "host/departures.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "host/wire/events.h"

namespace velto::host {

namespace {

bool orphans(const Departure& departure, const Owner& owner) {
  if (const auto* window = std::get_if<ClientWindow>(&owner)) return departure_matches(departure, *window);
  const auto* machine = std::get_if<MachineDeparted>(&departure);
  return machine && std::get<MachineOwner>(owner).machine == machine->machine;
}

void record_tombstone(SessionTable& table, const Departure& departure) {
  if (const auto* closed = std::get_if<WindowClosed>(&departure)) {
    table.closed_windows.insert(closed->window);
  } else if (const auto* client = std::get_if<ClientDeparted>(&departure)) {
    table.departed_clients.insert(client->client);
    // Its client id now covers them.
    std::erase_if(table.closed_windows,
                  [&](const ClientWindow& window) { return window.client == client->client; });
  } else {
    table.departed_machines.insert(std::get<MachineDeparted>(departure).machine);
  }
}

// Whether the departure takes the attached slot: a held shower stays until
// its hold ends, or its machine departs.
bool takes_shower(const Departure& departure, const Attachment& shower) {
  if (const auto* machine = std::get_if<MachineDeparted>(&departure))
    return shower.awaiting_return && shower.machine == machine->machine;
  const auto* client = std::get_if<ClientDeparted>(&departure);
  if (client && client->keeps_shown) return false;
  return departure_matches(departure, shower.client_window());
}

// Removes the departed party from a terminal it does not own. Returns whether
// the terminal lost its shower, which changes the session list.
bool prune(Terminal& terminal, TerminalState& state, const Departure& departure) {
  auto matches = [&](const ClientWindow& window) { return departure_matches(departure, window); };
  if (state.displaced_owner && matches(*state.displaced_owner)) state.displaced_owner.reset();
  std::erase_if(state.followers, [&](const Follower& follower) { return matches(follower.window); });
  auto leaving =
      std::stable_partition(state.watchers.begin(), state.watchers.end(),
                            [&](const Attachment& watcher) { return !matches(watcher.client_window()); });
  std::vector<Attachment> gone_watchers{std::make_move_iterator(leaving),
                                        std::make_move_iterator(state.watchers.end())};
  state.watchers.erase(leaving, state.watchers.end());
  for (const auto& watcher : gone_watchers) notify_watcher(watcher);
  std::erase_if(state.readers, [&](const ReaderEntry& reader) { return matches(reader.window); });
  bool lost_shower = false;
  if (state.attached && takes_shower(departure, *state.attached)) {
    std::optional<Attachment> shower = take_attached_slot(terminal, state);
    notify_watcher(*shower);
    lost_shower = true;
  } else if (state.attached && matches(state.attached->client_window())) {
    // Held: nothing reaches the client any more, and the output pump must
    // not wait for its acknowledgements.
    state.attached->awaiting_return = true;
    state.attached->slot->close();
  }
  publish_session_state(terminal, state);
  return lost_shower;
}

// Departure thread: ends the terminals the departure orphaned.
void end_orphans(std::vector<SessionEntry> orphaned, const Departure& departure) {
  auto leaves_silently = [&](const ClientWindow& window) { return departure_matches(departure, window); };
  for (auto& entry : orphaned) {
    {
      auto state = entry.terminal->lock();
      end_terminal(*entry.terminal, *state, leaves_silently);
    }
    release_session_entry(std::move(entry));
  }
}

}  // namespace

bool departure_matches(const Departure& departure, const ClientWindow& window) {
  if (const auto* closed = std::get_if<WindowClosed>(&departure)) return closed->window == window;
  if (const auto* client = std::get_if<ClientDeparted>(&departure)) return client->client == window.client;
  return false;
}

void session_departure(HostCore& core, const Departure& departure) {
  if (const auto* client = std::get_if<ClientDeparted>(&departure))
    core.session_listeners.with([&](auto& listeners) { listeners.erase(client->client); });

  bool list_changed = false;
  const bool any_orphaned = core.sessions.with([&](SessionTable& table) {
    record_tombstone(table, departure);
    std::vector<std::string> orphan_ids;
    for (auto& [id, entry] : table.terminals) {
      auto state = entry.terminal->lock();
      if (orphans(departure, state->owner))
        orphan_ids.push_back(id);
      else if (prune(*entry.terminal, *state, departure))
        list_changed = true;
    }
    if (orphan_ids.empty()) return false;
    std::vector<SessionEntry> orphaned;
    for (const auto& id : orphan_ids) orphaned.push_back(*remove_session_entry(table, id));
    // Registered before the table's lock is released: whoever empties the
    // table after this (the application's exit) finds the thread to wait for.
    core.departure_threads.start([orphaned = std::move(orphaned), departure]() mutable {
      end_orphans(std::move(orphaned), departure);
    });
    return true;
  });

  if (any_orphaned || list_changed) notify_sessions_changed(core.session_listeners);
}

void lost_client_departure(HostCore& core, uint64_t client) {
  const auto grace = core.config().paired_grace;
  const bool held =
      grace.count() > 0 && core.lost_links.hold(client, LostLinks::Clock::now() + grace, [&core, client] {
        session_departure(core, ClientDeparted{client});
      });
  session_departure(core, ClientDeparted{client, held});
}

void end_host_sessions(HostCore& core) {
  core.departure_threads.join_all();
  std::vector<SessionEntry> taken = core.sessions.with([](SessionTable& table) {
    std::vector<SessionEntry> all;
    for (auto& [id, entry] : table.terminals) all.push_back(std::move(entry));
    table.terminals.clear();
    return all;
  });
  // A departure that took its terminals out between the first wait and the
  // emptying has registered its thread under the table's lock; with the table
  // empty no further one can start.
  core.departure_threads.join_all();
  const auto nobody_leaves_silently = [](const ClientWindow&) { return false; };
  for (auto& entry : taken) {
    {
      auto state = entry.terminal->lock();
      end_terminal(*entry.terminal, *state, nobody_leaves_silently);
    }
    release_session_entry(std::move(entry));
  }
}

}  // namespace velto::host
