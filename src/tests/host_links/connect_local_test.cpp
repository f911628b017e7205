// Opening the connection to this machine's host: every way it can fail, with
// the code and text the window gets; one connection for concurrent first
// uses; the follow-up after the greeting; and what the loss of the
// connection does to the terminals routed over it.
#include <gtest/gtest.h>

#include <future>

#include "host/local_host.h"
#include "src/commands/pty.h"
#include "src/host_links/host_state.h"
#include "src/tests/host_links/hosts_test_support.h"
#include "tests/support/env_guard.h"
#include "tests/support/fake_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace velto::host_links {
namespace {

namespace wire = host::wire;
using namespace test::fake_host;
using test::eventually;

// Members are built in the order written and torn down in reverse: HOME already points into the
// temporary directory when m_hosts is built, and it still does while m_hosts is torn down. Moving
// m_hosts up would let it see the real home directory.
class ConnectLocalHost : public ::testing::Test {
 protected:
  // May be called again for another fake within one test: create_directories accepts a directory
  // that is already there, and the connection attempt that follows finds the port and token of the
  // fake given last.
  void point_at(const test::FakeHost& fake) {
    std::filesystem::create_directories(endpoint().parent_path());
    test::write_endpoint_file(endpoint(), fake.port(), fake.token());
  }
  // The test writes the file where a connection attempt will look for it, which works because HOME
  // is the temporary directory.
  std::filesystem::path endpoint() const { return m_home / ".velto" / "host.json"; }

  test::TempDir m_home;
  test::EnvGuard m_home_var{"HOME", m_home.path().string()};
  test::HostsFixture m_hosts;
};

// How far the greeting got decides the code. Without the right mark the answer is hostNotStarted;
// after the mark, a hang-up, a different message or broken JSON all end as connectFailed with one
// text; a readable hello can still be refused for its numbers, where 2, 2 gives hostTooOld and 5,
// 4 gives thisVeltoTooOld.
TEST_F(ConnectLocalHost, FailuresCarryTheirCodesAndTexts) {
  struct Case {
    std::string_view name;
    test::FakeHostScript script;
    std::string_view code;
    std::string_view message;
  };
  const std::string mark = test::host_mark_bytes();
  const Case cases[] = {
      {"something else answers on the port",
       {ExpectToken{}, SendBytes{"HTTP/1.1 400 Bad Request\r\n"}},
       "hostNotStarted",
       "what answers on the port is no Velto host"},
      {"the host hangs up after its mark",
       {ExpectToken{}, SendMark{}, HangUp{}},
       "connectFailed",
       "The Velto host did not introduce itself"},
      {"a reply instead of a hello",
       {ExpectToken{}, SendMark{}, SendJson{R"({"type":"reply","id":1,"reply":{"Ok":{"type":"done"}}})"}},
       "connectFailed",
       "The Velto host did not introduce itself"},
      {"an unreadable greeting",
       {ExpectToken{}, SendMark{}, SendJson{"{"}},
       "connectFailed",
       "The Velto host did not introduce itself"},
      {"a host too old",
       {ExpectToken{}, SendMark{}, SendHello{2, 2}},
       "hostTooOld",
       "Velto on this machine is too old for this Velto. Update it there."},
      {"a client too old",
       {ExpectToken{}, SendMark{}, SendHello{5, 4}},
       "thisVeltoTooOld",
       "Velto on the other machine is too new for this Velto. Update this Velto."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake plays each script, so the endpoint file has to be written again before the
    // attempt. The state, however, is shared by the whole loop: a failed attempt must leave no
    // live connection in it, or the next case would be handed that one instead of meeting its own
    // script.
    test::FakeHost fake{c.script};
    point_at(fake);
    auto connection = connect_local_host(*m_hosts.state);
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.error().code(), c.code);
    EXPECT_EQ(connection.error().message(), c.message);
    EXPECT_EQ(m_hosts.state->live_local_connection(), nullptr);
  }
}

TEST_F(ConnectLocalHost, AHostThatNeverFinishesItsMarkIsNotStarted) {
  // The first four bytes are a correct beginning of the mark, so nothing has been received that
  // proves a foreign program. That is why the text differs from the one for a wrong answer on the
  // port, while the code stays the same.
  test::FakeHost fake{
      {ExpectToken{}, SendBytes{test::host_mark_bytes().substr(0, 4)}, Pause{std::chrono::seconds{3}}}};
  point_at(fake);
  auto connection = connect_local_host(*m_hosts.state);
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().code(), "hostNotStarted");
  EXPECT_EQ(connection.error().message(), "the Velto host did not finish its answer");
}

// The greeting is read under the connect lock: a host that stays silent after its mark fails the attempt
// rather than hold up every command after it.
TEST_F(ConnectLocalHost, AHostSilentAfterItsMarkFailsTheAttempt) {
  // The script's pause is far longer than the 60 seconds the test waits. If the attempt ends in
  // time, it was ended by the connecting side's own limit and not by the fake finishing its
  // script.
  test::FakeHost fake{{ExpectToken{}, SendMark{}, Pause{std::chrono::minutes{5}}}};
  point_at(fake);
  // Connecting runs on another thread so that the wait for it can be bounded; called directly, an
  // attempt without a limit would hold the test for the whole pause.
  auto connecting = std::async(std::launch::async, [&] { return connect_local_host(*m_hosts.state); });
  ASSERT_EQ(connecting.wait_for(std::chrono::seconds{60}), std::future_status::ready);
  auto connection = connecting.get();
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().code(), "connectFailed");
  EXPECT_EQ(connection.error().message(), "The Velto host did not introduce itself");
  EXPECT_EQ(m_hosts.state->live_local_connection(), nullptr);
}

// The blocks share the code hostNotStarted but differ in how far the attempt gets. Their order
// matters: the second needs a home directory without an endpoint file, and the third writes one.
TEST_F(ConnectLocalHost, NoHostStarted) {
  {
    SCOPED_TRACE("the host could not be opened at start");
    // This state is separate from the fixture's, because the reason for the failed start is handed
    // over at creation. It comes back word for word as the message of the later error.
    auto state = HostState::create(m_hosts.app, "Address already in use");
    auto connection = connect_local_host(*state);
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.error().to_json(),
              (nlohmann::ordered_json{{"code", "hostNotStarted"}, {"message", "Address already in use"}}));
  }
  {
    SCOPED_TRACE("no endpoint file");
    auto connection = connect_local_host(*m_hosts.state);
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.error().code(), "hostNotStarted");
    EXPECT_NE(connection.error().message().find("host.json"), std::string::npos)
        << connection.error().message();
  }
  {
    SCOPED_TRACE("nothing listens on the port");
    std::filesystem::create_directories(endpoint().parent_path());
    // With no listener on the port nobody reads the token, so any text will do. The endpoint file
    // itself is present here, which sets this case apart from the one before.
    test::write_endpoint_file(endpoint(), test::unused_loopback_port(), "token");
    auto connection = connect_local_host(*m_hosts.state);
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.error().code(), "hostNotStarted");
  }
}

TEST_F(ConnectLocalHost, GreetsAndAsksForProgramStatus) {
  test::LocalPeerListener listener{m_home.path()};
  auto connection = connect_local_host(*m_hosts.state);
  ASSERT_TRUE(connection.ok()) << connection.error().message();
  auto peer = listener.next_peer();
  ASSERT_TRUE(peer);
  // Taking the next message of whatever kind, instead of asking for a post, shows that the status
  // follow-up comes first after the greeting and that nothing else slips in before it.
  auto first = peer->next_message();
  ASSERT_TRUE(first);
  auto* post = std::get_if<wire::client_json::Post>(&*first);
  ASSERT_NE(post, nullptr);
  EXPECT_TRUE(std::holds_alternative<wire::request::FollowStatus>(post->request));
  EXPECT_EQ(m_hosts.state->live_local_connection(), *connection);
}

TEST_F(ConnectLocalHost, ConcurrentFirstUsesOpenOneConnection) {
  test::LocalPeerListener listener{m_home.path()};
  std::vector<std::future<CommandResult<HostConnectionPtr>>> attempts;
  // The attempts run on threads of their own with no connection open yet, so several can find none
  // at the same time. One of them has to open it and the others have to come back with the same
  // pointer.
  for (int i = 0; i < 6; ++i) {
    attempts.push_back(std::async(std::launch::async, [&] { return connect_local_host(*m_hosts.state); }));
  }
  std::vector<HostConnectionPtr> connections;
  for (auto& attempt : attempts) {
    auto connection = attempt.get();
    ASSERT_TRUE(connection.ok());
    connections.push_back(*connection);
  }
  for (const auto& connection : connections) EXPECT_EQ(connection, connections.front());
  // Equal pointers alone would not rule out surplus sockets that were opened and then dropped, so
  // the listener's count is checked too. It is read after every attempt has returned, when no
  // further one can arrive.
  EXPECT_EQ(listener.accepted(), 1u);
}

// Starts each test with an open connection and the test holding the host's end of it. The listener
// is a member, so it exists before SetUp connects, and the base class has already set HOME by
// then.
class LocalConnectionLoss : public ConnectLocalHost {
 protected:
  void SetUp() override {
    auto connection = connect_local_host(*m_hosts.state);
    ASSERT_TRUE(connection.ok());
    m_connection = *connection;
    // The connection is complete before the test takes the peer, so the listener must have
    // answered the greeting by itself; a greeting left to the test would block the call above.
    auto peer = m_listener.next_peer();
    ASSERT_TRUE(peer);
    m_peer.emplace(std::move(*peer));
    // Taken off the stream here, so that a test reading the peer's messages begins with its own.
    ASSERT_TRUE(m_peer->next_post());  // followStatus
  }

  // A route and a watch over the connection, as spawn and watch leave them.
  void route_terminals() {
    // Both entries carry the serial of m_connection, which is what ties them to its loss. T1
    // belongs to window main and T2 to second, so the two exit events can be told apart by
    // terminal and by window.
    auto registration = m_hosts.state->register_terminal(
        "T1", TerminalRoute{"main", std::nullopt, m_connection->serial(),
                            m_hosts.state->add_output_channel(std::nullopt, m_channel)});
    ASSERT_TRUE(registration.ok());
    registration->commit();
    const uint64_t watched = m_hosts.state->add_output_channel(std::nullopt, m_channel);
    m_hosts.state->shared()->tables.watches.with([&](auto& watches) {
      // The channel's id is used twice, as the key of the table and inside the watch itself, so
      // the two must agree.
      watches.emplace(watched, WatchRoute{"T2", "second", std::nullopt, m_connection->serial(), watched});
    });
  }

  test::LocalPeerListener m_listener{m_home.path()};
  std::shared_ptr<test::RecordingChannel> m_channel = std::make_shared<test::RecordingChannel>(1);
  HostConnectionPtr m_connection;
  std::optional<test::PeerHost> m_peer;
};

TEST_F(LocalConnectionLoss, EndsEveryRouteWithConnectionLost) {
  route_terminals();
  test::LogCapture log;
  m_peer->hang_up();

  auto lost_lines = [&] {
    size_t lines = 0;
    for (const auto& record : log.records())
      if (record.text == "the connection to this machine's host was lost") ++lines;
    return lines;
  };
  // The loss is handled on the reader thread: wait for all of it, not only
  // its first visible part.
  ASSERT_TRUE(eventually([&] {
    // Each part is awaited, the log line and the emptied channel table included, since the events
    // can be visible while the reader thread is still at work. The checks below then look at a
    // finished state, and a failure names the part that is wrong.
    return m_hosts.app->events_named("pty-exit:T1").size() == 1 &&
           m_hosts.app->events_named("pty-exit:T2").size() == 1 && lost_lines() == 1 &&
           m_hosts.state->shared()->channels.with([](const auto& table) { return table.empty(); });
  }));
  auto exits = m_hosts.app->events_named("pty-exit:T1");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].window, "main");
  EXPECT_EQ(exits[0].payload, nlohmann::ordered_json::parse(R"({"reason":{"kind":"connectionLost"}})"));
  EXPECT_EQ(m_hosts.app->events_named("pty-exit:T2")[0].window, "second");
  // Losing this machine's host is told to the windows through the exits of their terminals; the
  // event about changed host connections stays out.
  EXPECT_TRUE(m_hosts.app->events_named("host-connections-changed").empty());
  EXPECT_FALSE(m_hosts.state->terminal_route("T1", "main").ok());
  EXPECT_TRUE(m_hosts.state->shared()->channels.with([](const auto& table) { return table.empty(); }));
  EXPECT_EQ(lost_lines(), 1u);
}

TEST_F(LocalConnectionLoss, ClosingEndsTheRoutesAsHungUp) {
  route_terminals();
  // Closing from this side takes the same way to the routes as a loss, but the reason reads hungUp
  // instead of connectionLost. The exit may come from another thread, hence the wait for the
  // event.
  m_connection->close();
  auto exit = m_hosts.app->wait_for_event("pty-exit:T1");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload, nlohmann::ordered_json::parse(R"({"reason":{"kind":"hungUp"}})"));
}

TEST_F(LocalConnectionLoss, TheNextCommandOpensANewConnectionButOldRoutesStayLost) {
  // A route of the lost connection's serial, as a command racing the loss
  // could leave it behind.
  const uint64_t old_serial = m_connection->serial();
  test::LogCapture log;
  m_peer->hang_up();
  // The loss is handled on the reader thread, and it ends the routes of the lost serial after it let go of
  // the connection: the route below is made only once the loss is handled whole (its log line comes last), so
  // that it is one the loss left behind, not one the loss then ended.
  ASSERT_TRUE(eventually([&] {
    for (const auto& record : log.records())
      if (record.text == "the connection to this machine's host was lost") return true;
    return false;
  }));
  ASSERT_EQ(m_hosts.state->live_local_connection(), nullptr);
  // The stream number 99 has no output channel behind it, as this test adds none. What counts is
  // the old serial together with the missing host name, which means this machine.
  auto registration =
      m_hosts.state->register_terminal("T9", TerminalRoute{"main", std::nullopt, old_serial, 99});
  ASSERT_TRUE(registration.ok());
  registration->commit();

  auto reopened = connect_local_host(*m_hosts.state);
  ASSERT_TRUE(reopened.ok());
  EXPECT_NE((*reopened)->serial(), old_serial);
  ASSERT_TRUE(m_listener.next_peer());

  // A live connection to the same host exists again, yet the write must fail. Were the route
  // matched by host alone, the input would travel over the new connection to a terminal this route
  // was never set up for.
  auto written = commands::pty_write(*m_hosts.state, "main", "T9", "ls\r");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), connection_lost_error());
}

}  // namespace
}  // namespace velto::host_links
