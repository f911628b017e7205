// The host state's routes: registrations that the host has not accepted yet
// and their rollback, terminals routed to another machine, routes of other
// windows, connections replaced under a route, and the summaries of paired
// machines with the end of their connections.
#include "src/host_links/host_state.h"

#include <gtest/gtest.h>

#include "src/host_links/routing.h"
#include "src/tests/host_links/hosts_test_support.h"

namespace velto::host_links {
namespace {

namespace wire = host::wire;
using test::eventually;

// Exercises the tables alone: no machine is connected, and the host names and the serial 1 in the
// routes have no connection behind them.
class RouteTablesTest : public ::testing::Test {
 protected:
  // Two routes for one terminal usually differ only in the stream, so the tests tell by its number
  // which registration is in force.
  TerminalRoute route(uint64_t stream, std::optional<std::string> host = std::nullopt,
                      std::string window = "main") {
    return TerminalRoute{std::move(window), std::move(host), 1, stream};
  }
  // Looks the terminal up by id alone, whereas terminal_route() also wants the right window.
  // Returns a copy, or nothing if there is no route.
  std::optional<TerminalRoute> current(std::string_view terminal_id) {
    return state().shared()->tables.routes.with([&](const auto& routes) -> std::optional<TerminalRoute> {
      auto found = routes.find(terminal_id);
      if (found == routes.end()) return std::nullopt;
      return found->second;
    });
  }
  HostState& state() { return *m_hosts.state; }

  test::HostsFixture m_hosts;
};

// The braces matter: a registration that leaves its scope uncommitted undoes itself. The stream in
// force goes from 1 to 2, back to 1, then to 3, which is committed and stays.
TEST_F(RouteTablesTest, ARegistrationOfTheSameHostReplacesAndRollsBack) {
  {
    auto first = state().register_terminal("T", route(1));
    ASSERT_TRUE(first.ok());
    first->commit();
  }
  {
    auto replacing = state().register_terminal("T", route(2));
    ASSERT_TRUE(replacing.ok());
    // A route is in force from its registration on, before any commit.
    EXPECT_EQ(current("T")->stream, 2u);
  }  // dropped uncommitted
  EXPECT_EQ(current("T")->stream, 1u);
  {
    auto replacing = state().register_terminal("T", route(3));
    ASSERT_TRUE(replacing.ok());
    replacing->commit();
  }
  EXPECT_EQ(current("T")->stream, 3u);
  // The displaced table keeps what a pending registration would restore, so it must be empty once
  // none is pending.
  EXPECT_TRUE(state().shared()->tables.displaced.with([](const auto& table) { return table.empty(); }));
}

// There was no earlier route to restore, so the rollback has to erase the entry.
TEST_F(RouteTablesTest, ANewTerminalRolledBackLeavesNoRoute) {
  { auto registration = state().register_terminal("T", route(1)); }
  EXPECT_FALSE(current("T"));
}

// An id in use on another machine cannot be claimed for this one. The refusal comes at
// registration, before anything is displaced.
TEST_F(RouteTablesTest, AnIdRoutedToAnotherMachineIsRefusedAndKept) {
  {
    auto remote = state().register_terminal("T", route(1, "laptop"));
    ASSERT_TRUE(remote.ok());
    remote->commit();
  }
  auto local = state().register_terminal("T", route(2));
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error(), foreign_terminal_error());
  // Compares the whole route, so host, window and stream must all be unchanged.
  EXPECT_EQ(current("T"), route(1, "laptop"));
}

TEST_F(RouteTablesTest, TwoPendingRegistrationsUndoneInTurnRestoreTheFirst) {
  {
    auto a = state().register_terminal("T", route(1));
    ASSERT_TRUE(a.ok());
    a->commit();
  }
  // Held in optionals so that the test can end them in the order it wants; plain locals would be
  // destroyed in reverse order. Stream 2 displaces 1, then stream 3 displaces 2.
  std::optional<TerminalRegistration> b{std::move(state().register_terminal("T", route(2)).value())};
  std::optional<TerminalRegistration> c{std::move(state().register_terminal("T", route(3)).value())};
  b.reset();  // C displaced B: B's rollback must leave C's route but make it restore A
  EXPECT_EQ(current("T")->stream, 3u);
  // Restoring what it displaced itself would bring back stream 2, whose registration is already
  // undone. The route must go back to 1.
  c.reset();
  EXPECT_EQ(current("T")->stream, 1u);
}

// Otherwise the terminal would be both routed and taken over, and it would be unclear which entry
// holds.
TEST_F(RouteTablesTest, RegisteringATakenOverTerminalTakesItBack) {
  state().shared()->tables.taken_over.with([](auto& taken) { taken.emplace("T", "main"); });
  auto registration = state().register_terminal("T", route(1));
  ASSERT_TRUE(registration.ok());
  registration->commit();
  EXPECT_TRUE(state().shared()->tables.taken_over.with([](const auto& taken) { return taken.empty(); }));
}

// The answer has the same code and words as for a terminal that does not exist, so the other
// window does not learn that T is in use. The owner still finds it.
TEST_F(RouteTablesTest, AnotherWindowsTerminalIsNotFound) {
  auto registration = state().register_terminal("T", route(1, std::nullopt, "main"));
  ASSERT_TRUE(registration.ok());
  registration->commit();
  auto seen = state().terminal_route("T", "win-2");
  ASSERT_FALSE(seen.ok());
  EXPECT_EQ(seen.error().to_json(),
            (nlohmann::ordered_json{{"code", "sessionNotFound"}, {"message", "No session runs under T"}}));
  EXPECT_TRUE(state().terminal_route("T", "main").ok());
}

TEST_F(RouteTablesTest, StreamIdsNeverRepeat) {
  auto channel = std::make_shared<test::RecordingChannel>(1);
  const uint64_t a = state().add_output_channel(std::nullopt, channel);
  // The first stream is forgotten before the second is added, so reuse of a freed number would
  // show. With reuse, a late event for the old stream would hit the new one.
  state().forget_terminal(a);
  const uint64_t b = state().add_output_channel(std::nullopt, channel);
  EXPECT_NE(a, b);
}

// A table of pairs for the comparison that decides whether two summaries count as a change.
// Sharing has three values: unset differs from true just as false does.
TEST(RemoteStates, WhenTwoSummariesDiffer) {
  // A default summary means connecting, as the JSON in the next test shows.
  const RemoteState connecting{};
  const RemoteState connected{true, true, {"bash", "zsh"}, Way::direct};
  // Copies the connected summary and changes the copy, so each case built with it differs in one
  // respect only.
  auto with = [&](auto change) {
    RemoteState changed = connected;
    change(changed);
    return changed;
  };
  struct Case {
    std::string_view name;
    std::optional<RemoteState> before, after;
    bool differ;
  };
  const Case cases[] = {
      {"both absent", std::nullopt, std::nullopt, false},
      {"one absent", std::nullopt, connecting, true},
      {"connecting, then connected", connecting, connected, true},
      {"both connecting", connecting, connecting, false},
      {"the same", connected, connected, false},
      {"sharing changed", connected, with([](auto& s) { s.status_shared = false; }), true},
      {"sharing learnt", with([](auto& s) { s.status_shared.reset(); }), connected, true},
      {"the way changed", connected, with([](auto& s) { s.way = Way::relay; }), true},
      {"a profile more", connected, with([](auto& s) { s.profiles.push_back("fish"); }), true},
      {"a profile renamed", connected, with([](auto& s) { s.profiles[1] = "fish"; }), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(connections_differ(c.before, c.after), c.differ);
  }
}

// While connecting, the status is the only field written. Once connected, sharing that is not yet
// known is written as null and not left out.
TEST(RemoteStates, AsTheWindowsSeeThem) {
  EXPECT_EQ(RemoteState{}.to_json().dump(), R"({"status":"connecting"})");
  EXPECT_EQ(nlohmann::ordered_json::parse(
                R"({"status":"connected","statusShared":null,"profiles":["bash"],"way":"relay"})"),
            (RemoteState{true, std::nullopt, {"bash"}, Way::relay}.to_json()));
}

// Here machines are really connected through test peers, so the routes and watches below carry the
// serial of a live connection unless a test replaces it.
class PairedConnections : public ::testing::Test {
 protected:
  HostState& state() { return *m_hosts.state; }

  test::HostsFixture m_hosts;
};

TEST_F(PairedConnections, ANotConnectedMachine) {
  auto connection = state().remote_connection("laptop");
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error(), not_connected_error());
}

// A serial ties a route to one connection. After "laptop" is connected again, the old serial must
// give the lost error and not the newer connection, which the route was never made for.
TEST_F(PairedConnections, ARouteOverAReplacedConnectionIsLost) {
  auto first = test::connect_paired_peer(state(), "laptop");
  // Read before the second connect puts another connection in this one's place.
  const uint64_t old_serial = first.connection->serial();
  auto second = test::connect_paired_peer(state(), "laptop");  // the dial entered a newer one
  auto lost = state().connection_for("laptop", old_serial);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error(), connection_lost_error());
  EXPECT_TRUE(state().connection_for("laptop", second.connection->serial()).ok());
}

TEST_F(PairedConnections, DisconnectEndsTheTerminalsAsHungUpAndTellsTheWindows) {
  auto peer = test::connect_paired_peer(state(), "laptop");
  auto registration =
      state().register_terminal("R1", TerminalRoute{"main", "laptop", peer.connection->serial(),
                                                    state().add_output_channel("laptop", nullptr)});
  ASSERT_TRUE(registration.ok());
  registration->commit();
  // The test gives up its own hold on the connection, so that it does not keep it alive through
  // the disconnect.
  peer.connection.reset();

  // Ending the connection from this side gives the reason "hungUp"; the next test gets
  // "connectionLost" when the other side goes.
  disconnect_host(state(), "laptop");
  auto exit = m_hosts.app->wait_for_event("pty-exit:R1");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload, nlohmann::ordered_json::parse(R"({"reason":{"kind":"hungUp"}})"));
  EXPECT_EQ(m_hosts.app->events_named("host-connections-changed").size(), 1u);
  EXPECT_FALSE(state().remote_connection("laptop").ok());
}

TEST_F(PairedConnections, TheHostDyingEndsTheTerminalsAsLost) {
  auto peer = test::connect_paired_peer(state(), "laptop");
  auto registration =
      state().register_terminal("R1", TerminalRoute{"main", "laptop", peer.connection->serial(),
                                                    state().add_output_channel("laptop", nullptr)});
  ASSERT_TRUE(registration.ok());
  registration->commit();

  // The host goes away without any call on this side, so the end is noticed in the background and
  // has to be waited for.
  peer.host.hang_up();
  auto exit = m_hosts.app->wait_for_event("pty-exit:R1");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload, nlohmann::ordered_json::parse(R"({"reason":{"kind":"connectionLost"}})"));
  // The change may be told after the exit event, so it is polled for. Comparing with 1 also
  // requires that no second one came first.
  ASSERT_TRUE(eventually([&] { return m_hosts.app->events_named("host-connections-changed").size() == 1; }));
}

// There is no entry to remove, so the windows must not be told of a change.
TEST_F(PairedConnections, DisconnectingAnUnknownMachineSignalsNothing) {
  disconnect_host(state(), "nobody");
  EXPECT_TRUE(m_hosts.app->events().empty());
}

TEST_F(PairedConnections, ConnectedHostsListPairedMachinesFirst) {
  auto a = test::connect_paired_peer(state(), "a-machine");
  auto b = test::connect_paired_peer(state(), "b-machine");
  auto hosts = state().connected_hosts();
  // Only the two peers are listed, in the order of their names, as this test connects no host for
  // this machine.
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].host, "a-machine");
  EXPECT_EQ(hosts[1].host, "b-machine");
}

TEST_F(PairedConnections, PathWatchesEndWithTheirConnection) {
  auto peer = test::connect_paired_peer(state(), "laptop");
  auto channel = std::make_shared<test::RecordingChannel>(4);
  // Entered straight into the table, under the live connection's serial, so that the loss of the
  // connection applies to it.
  state().shared()->path_watches.with([&](auto& watches) {
    watches.emplace(5, PathWatch{"R1", "laptop", channel, peer.connection->serial()});
  });
  peer.host.hang_up();
  ASSERT_TRUE(eventually([&] {
    return state().shared()->path_watches.with([](const auto& watches) { return watches.empty(); });
  }));
  // An unknown watch is already ended.
  EXPECT_TRUE(unwatch_path_blocking(state(), 5).ok());
  // The watch ends silently: a message on this channel would mean that the path had changed.
  EXPECT_TRUE(channel->json_messages().empty());
}

TEST_F(PairedConnections, UnwatchingAPathTellsItsHost) {
  auto peer = test::connect_paired_peer(state(), "laptop");
  state().shared()->path_watches.with([&](auto& watches) {
    // A null channel will do, as the path never changes here; only the request to the host
    // matters.
    watches.emplace(5, PathWatch{"R1", "laptop", nullptr, peer.connection->serial()});
  });
  ASSERT_TRUE(unwatch_path_blocking(state(), 5).ok());
  auto post = peer.host.next_post();
  ASSERT_TRUE(post);
  EXPECT_EQ(std::get<wire::request::UnwatchPath>(*post).watch, 5u);
}

// Each kind of entry of "closing" has to go: route R1, watch R3, taken-over R4 and path watch 7.
// Beside them R2, R5 and path watch 8 belong to "staying" and must survive, so that a cleanup
// which removes too much fails as well.
TEST_F(PairedConnections, AClosedWindowLeavesNoRouteAndEveryHostHearsOfIt) {
  auto a = test::connect_paired_peer(state(), "a-machine");
  auto b = test::connect_paired_peer(state(), "b-machine");
  auto channel = std::make_shared<test::RecordingChannel>(1);
  // A failed ASSERT inside the lambda returns from the lambda only; the test itself goes on to its
  // later checks.
  auto enter = [&](std::string terminal, std::string window) {
    auto registration =
        state().register_terminal(terminal, TerminalRoute{window, "a-machine", a.connection->serial(),
                                                          state().add_output_channel("a-machine", channel)});
    ASSERT_TRUE(registration.ok());
    registration->commit();
  };
  enter("R1", "closing");
  enter("R2", "staying");
  const uint64_t watched = state().add_output_channel("b-machine", channel);
  state().shared()->tables.watches.with([&](auto& watches) {
    watches.emplace(watched, WatchRoute{"R3", "closing", "b-machine", b.connection->serial(), watched});
  });
  state().shared()->tables.taken_over.with([](auto& taken_over) {
    taken_over.emplace("R4", "closing");
    taken_over.emplace("R5", "staying");
  });
  state().shared()->path_watches.with([&](auto& watches) {
    // The last field names the window that set the watch. It is filled in here because the two
    // watches share host, channel and serial, and only the window tells them apart.
    watches.emplace(7, PathWatch{"R1", "a-machine", channel, a.connection->serial(), "closing"});
    watches.emplace(8, PathWatch{"R2", "a-machine", channel, a.connection->serial(), "staying"});
  });

  forget_window(state(), "closing");
  EXPECT_FALSE(state().terminal_route("R1", "closing").ok());
  EXPECT_TRUE(state().terminal_route("R2", "staying").ok());
  EXPECT_FALSE(state().watch_route("R3", "closing"));
  // Three streams were added, for R1, R2 and R3; only the one of R2 keeps its channel.
  EXPECT_EQ(state().shared()->channels.with([](const auto& table) { return table.size(); }), 1u);
  EXPECT_EQ(state().shared()->tables.taken_over.with([](const auto& taken_over) { return taken_over; }),
            (std::map<std::string, std::string, std::less<>>{{"R5", "staying"}}));
  EXPECT_EQ(state().shared()->path_watches.with([](const auto& watches) { return watches.count(8); }), 1u);
  // Together with the count above, a size of 1 shows that watch 8 stayed and watch 7 went.
  EXPECT_EQ(state().shared()->path_watches.with([](const auto& watches) { return watches.size(); }), 1u);
  // The closed window's watch is released on its host before the host hears that the window went.
  auto released = a.host.next_post();
  ASSERT_TRUE(released);
  EXPECT_EQ(std::get<wire::request::UnwatchPath>(*released).watch, 7u);
  // b-machine had only a watched terminal for that window, and still gets the message. On
  // a-machine it is the second post, after the release read above.
  for (auto* host : {&a.host, &b.host}) {
    auto post = host->next_post();
    ASSERT_TRUE(post);
    EXPECT_EQ(std::get<wire::request::WindowClosed>(*post).window, "closing");
  }
  // Forgetting a window is silent: neither R1 nor the watch on R3 sends an end to a window that is
  // gone.
  EXPECT_TRUE(m_hosts.app->events().empty());
}

}  // namespace
}  // namespace velto::host_links
