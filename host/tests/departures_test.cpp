// Departures of windows, clients and machines: which terminals end, which
// only lose the departed party, and the notices either sends.
#include "host/departures.h"

#include <gtest/gtest.h>

#include "host/host_core.h"
#include "host/tests/sink_probe.h"

namespace velto::test {
namespace {

using host::ClientWindow;
using host::Departure;
using host::HostCore;
using host::MachineOwner;
using host::Terminal;
using host::TerminalState;

// Each test gets its own core, with the probes desk and laptop as clients 1 and 2 and a listener
// for changes of the session list. The helpers write straight into the session table and the
// terminal states, so a departure finds its terminals without a shell being started.
class Departures : public ::testing::Test {
 protected:
  Departures() {
    listen();
  }
  // Runs before the members are destroyed, so no departure thread is left at work on the core or
  // the probes when they go.
  ~Departures() override { core.departure_threads.join_all(); }

  // Enters a running terminal owned as given.
  std::shared_ptr<Terminal> add(std::string id, host::Owner owner) {
    // The owner is set before the terminal enters the table, so a departure that looks through the
    // table can match it from the first moment.
    TerminalState state;
    state.owner = std::move(owner);
    auto terminal = std::make_shared<Terminal>(id, wire::ShellProfile{}, std::move(state));
    core.sessions.with([&](host::SessionTable& table) { table.terminals[id] = host::SessionEntry{nullptr, terminal}; });
    return terminal;
  }

  // Who shows the terminal is held twice, as the attachment in the locked state and as a client id
  // on the terminal itself. Both are set here under one lock, and the tests check that a departure
  // clears both.
  static void show(Terminal& terminal, SinkProbe& client, std::string window, uint64_t stream) {
    auto state = terminal.lock();
    state->attached = host::new_attachment(client.entry, client.window(window), stream);
    terminal.set_attached_client(client.entry.client_id);
    host::add_follower(*state, {client.window(window), client.entry.sink});
  }

  // A watching window stands in three lists: watchers with its stream, readers with its name and
  // machine, and followers for the views. A departure has to take it out of all three.
  static void watch(Terminal& terminal, SinkProbe& client, std::string window, uint64_t stream) {
    auto state = terminal.lock();
    state->watchers.push_back(host::new_attachment(client.entry, client.window(window), stream));
    state->readers.push_back({client.window(window), client.entry.name, client.entry.machine});
    host::add_follower(*state, {client.window(window), client.entry.sink});
  }

  bool runs(const std::string& id) {
    return core.sessions.with([&](host::SessionTable& table) { return table.terminals.contains(id); });
  }

  void listen() {
    core.session_listeners.with([&](auto& table) { table.emplace(listener.entry.client_id, listener.entry.sink); });
  }
  // Empties the listener's events, so a second call would count only the notices sent after the
  // first.
  size_t list_notices() { return events_of<wire::event::SessionsChanged>(listener.drain()).size(); }

  HostCore core{host::HostConfig{}};
  // An id apart from those of the departing clients, so the departures under test do not take this
  // listener away.
  SinkProbe listener{99};
  SinkProbe desk{1};
  SinkProbe laptop{2};
};

// One window appears in every role at once: it owns "owned", and it shows, watches and is the
// displaced owner of "sibling". Only ownership may end a terminal; the other roles are just
// cleared.
TEST_F(Departures, ClosedWindowEndsOnlyTheTerminalsItOwns) {
  auto owned = add("owned", desk.window("main"));
  auto sibling = add("sibling", desk.window("second"));
  show(*owned, desk, "main", 1);
  show(*sibling, desk, "main", 2);  // the closing window shows a terminal of its sibling window
  watch(*sibling, desk, "main", 3);
  {
    auto state = sibling->lock();
    state->displaced_owner = desk.window("main");
  }
  // A follower from another client stays behind to receive the view after the departure. Its
  // events are drained next, so that the count below starts from zero.
  host::add_follower(*sibling->lock(), {laptop.window("w"), laptop.entry.sink});
  laptop.drain();

  host::session_departure(core, host::WindowClosed{desk.window("main")});
  // Terminals may still be ending on these threads when session_departure returns, so the checks
  // wait for them.
  core.departure_threads.join_all();

  EXPECT_FALSE(runs("owned"));
  // The table has let go of the terminal, but the pointer held by this test keeps it alive to be
  // asked.
  EXPECT_TRUE(owned->is_closing());
  EXPECT_TRUE(runs("sibling"));
  {
    auto state = sibling->lock();
    EXPECT_FALSE(state->attached);
    EXPECT_EQ(sibling->attached_client(), 0u);
    EXPECT_TRUE(state->watchers.empty());
    EXPECT_TRUE(state->readers.empty());
    EXPECT_FALSE(state->displaced_owner);
    ASSERT_EQ(state->followers.size(), 1u);
    EXPECT_EQ(state->followers[0].window, laptop.window("w"));
  }
  // The closed window asked for nothing, so it hears that its streams ended,
  // but gets no last view of the terminal it owned.
  auto to_desk = desk.drain();
  EXPECT_TRUE(events_of<wire::event::PtySessionState>(to_desk).empty());
  std::vector<uint64_t> ended;
  for (const auto& event : events_of<wire::event::PtyStreamEnded>(to_desk)) ended.push_back(event.stream);
  // Stream 1 belongs to one terminal, 2 and 3 to the other. Sorting keeps the check free of the
  // order in which they are ended.
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<uint64_t>{1, 2, 3}));
  // The remaining follower sees the sibling shown by nobody.
  auto views = events_of<wire::event::PtySessionState>(laptop.drain());
  // The window left several roles of this terminal, yet the follower gets a single view with all
  // the changes in it.
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(wire::encode(views[0].view.shown), wire::encode(wire::Shown{wire::shown::Nobody{false}}));
  EXPECT_EQ(list_notices(), 1u);

  auto tombstones = core.sessions.with([](host::SessionTable& table) { return table.closed_windows; });
  EXPECT_EQ(tombstones, (std::set<ClientWindow>{desk.window("main")}));
}

// The departed client watches from window "other" and owns through "main", so the match has to go
// by client id and not by one window.
TEST_F(Departures, DepartedClientEndsItsTerminalsAndLeavesWatchedOnes) {
  auto mine = add("mine", desk.window("main"));
  auto watched = add("watched", laptop.window("w"));
  show(*mine, desk, "main", 1);
  show(*watched, laptop, "w", 2);
  watch(*watched, desk, "other", 3);
  // Following "mine" from another client is what lets the laptop receive the last view of a
  // terminal that ends.
  host::add_follower(*mine->lock(), {laptop.window("w"), laptop.entry.sink});
  laptop.drain();
  uint64_t version_before = watched->lock()->version;

  // Leaves a closed-window record of client 1 first, although no terminal knows that window. The
  // departure of the whole client must then remove the record again.
  host::session_departure(core, host::WindowClosed{desk.window("gone")});
  host::session_departure(core, host::ClientDeparted{1});
  core.departure_threads.join_all();

  EXPECT_FALSE(runs("mine"));
  EXPECT_TRUE(runs("watched"));
  {
    auto state = watched->lock();
    EXPECT_TRUE(state->watchers.empty());
    EXPECT_TRUE(state->readers.empty());
    EXPECT_GT(state->version, version_before);
  }
  auto to_laptop = laptop.drain();
  auto views = events_of<wire::event::PtySessionState>(to_laptop);
  bool saw_end_of_mine = false, saw_watched_without_readers = false;
  for (const auto& event : views) {
    // Later views overwrite the flags, so the last view of each terminal decides. Closing "gone"
    // may already have sent a view of "watched" that still lists its reader.
    if (event.view.terminal_id == "mine") saw_end_of_mine = event.view.ended.has_value();
    if (event.view.terminal_id == "watched") saw_watched_without_readers = event.view.readers.empty();
  }
  EXPECT_TRUE(saw_end_of_mine);
  EXPECT_TRUE(saw_watched_without_readers);
  // The client's id now covers its closed windows.
  auto tables = core.sessions.with([](host::SessionTable& table) {
    return std::pair{table.closed_windows, table.departed_clients};
  });
  EXPECT_TRUE(tables.first.empty());
  EXPECT_EQ(tables.second, (std::set<uint64_t>{1}));
}

TEST_F(Departures, MachineDepartureEndsTheTerminalsOfThatMachine) {
  SinkProbe far{3, "m1", "far"};
  auto theirs = add("theirs", MachineOwner{"m1"});
  // The same kind of owner with another machine's name, to show that the name is compared and not
  // just the kind.
  auto others = add("others", MachineOwner{"m2"});
  auto local = add("local", desk.window("main"));
  show(*local, far, "w", 4);  // a machine's client only watches: that is its connection's business

  host::session_departure(core, host::MachineDeparted{"m1"});
  core.departure_threads.join_all();

  EXPECT_FALSE(runs("theirs"));
  EXPECT_TRUE(runs("others"));
  EXPECT_TRUE(runs("local"));
  // Client 3 comes from m1 but has not itself departed, so it stays attached.
  EXPECT_EQ(local->attached_client(), 3u);
  EXPECT_EQ(list_notices(), 1u);
  auto machines = core.sessions.with([](host::SessionTable& table) { return table.departed_machines; });
  EXPECT_TRUE(machines.contains("m1"));
}

// A departure without a match still counts: each of the two sends the follower a view and raises
// the version, while the session list stays as it was and gives no notice.
TEST_F(Departures, MatchingNothingStillRecordsAndRenewsVersions) {
  auto terminal = add("t", desk.window("main"));
  show(*terminal, desk, "main", 1);
  uint64_t before = terminal->lock()->version;
  desk.drain();

  host::session_departure(core, host::WindowClosed{laptop.window("x")});
  host::session_departure(core, host::WindowClosed{laptop.window("x")});

  EXPECT_GT(terminal->lock()->version, before);
  EXPECT_EQ(events_of<wire::event::PtySessionState>(desk.drain()).size(), 2u);
  EXPECT_EQ(list_notices(), 0u);
  auto closed = core.sessions.with([](host::SessionTable& table) { return table.closed_windows; });
  EXPECT_EQ(closed.size(), 1u) << "a window closed twice is recorded once";
}

// Client 7 goes first, so it must be out of the listeners by the time client 1 causes a change.
// The single notice at the end also shows that the departure of client 7, which owned nothing,
// sent none.
TEST_F(Departures, DepartingClientIsNoLongerAListener) {
  SinkProbe leaving{7};
  core.session_listeners.with([&](auto& table) { table.emplace(7, leaving.entry.sink); });
  add("t", desk.window("main"));
  host::session_departure(core, host::ClientDeparted{7});
  host::session_departure(core, host::ClientDeparted{1});  // orphans "t": the list changes
  core.departure_threads.join_all();
  EXPECT_TRUE(events_of<wire::event::SessionsChanged>(leaving.drain()).empty());
  EXPECT_EQ(list_notices(), 1u);
}

}  // namespace
}  // namespace velto::test
