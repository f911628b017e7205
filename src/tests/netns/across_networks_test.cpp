// Two machines in home networks of their own, each behind a masquerading
// router, and a relay on the public network between them: pairing by
// invitation, a terminal of the other machine through the relay and then a
// direct path, an unpaired endpoint turned away, and a relay that goes away
// in the middle of a session: for a few seconds (the session goes on) and for
// good (the session ends, and the next dial works once it is back).
//
// Each machine is a pairing service with its endpoint bound inside its home's
// namespace, the real terminal host served to paired machines, and the
// application's host state dialling; the relay is the velto-relay program.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "src/tests/netns/machines.h"
#include "src/tests/p2p/test_relay.h"

namespace velto::test {
namespace {

class AcrossNetworks : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_lab.ready()) << m_lab.error();
    auto authority = make_authority(m_dir.path(), {k_relay_address});
    ASSERT_TRUE(authority.made);
    m_relay = std::make_unique<TestRelay>("::", 443, 7842, authority, m_lab.exec_in("pub"));
    ASSERT_TRUE(m_relay->start()) << m_relay->log();
    m_laptop = std::make_unique<Machine>(m_lab, "home1", authority.ca.string());
    m_desktop = std::make_unique<Machine>(m_lab, "home2", authority.ca.string());
    ASSERT_TRUE(m_laptop->start()) << m_relay->log();
    ASSERT_TRUE(m_desktop->start()) << m_relay->log();
  }
  void TearDown() override {
    m_laptop.reset();
    m_desktop.reset();
  }

  // The laptop pairs with the desktop by the invitation the desktop shows.
  void pair() { ASSERT_EQ(pair_by_invitation(*m_laptop, *m_desktop), ""); }

  NetLab m_lab;
  TempDir m_dir;
  std::unique_ptr<TestRelay> m_relay;
  std::unique_ptr<Machine> m_laptop;
  std::unique_ptr<Machine> m_desktop;
};

TEST_F(AcrossNetworks, PairedByInvitationATerminalOfTheOtherMachineGoesThroughTheRelayThenDirect) {
  ASSERT_NO_FATAL_FAILURE(pair());
  // Each home sees the other only as its router's public address.
  EXPECT_TRUE(eventually([&] { return m_laptop->network()->observed_address().has_value(); }));
  EXPECT_EQ(m_laptop->network()->observed_address().value_or("").rfind("198.51.100.2:", 0), 0u);

  const std::string desktop = m_desktop->id();
  auto info = m_laptop->connect(desktop);
  ASSERT_TRUE(info.ok()) << info.error().message();
  RemoteTerminal terminal{*m_laptop->hosts.state, desktop};
  ASSERT_TRUE(terminal.open());
  ASSERT_TRUE(terminal.type("echo across-$((40+2))\r"));
  EXPECT_TRUE(terminal.shows("across-42")) << terminal.screen();

  ASSERT_TRUE(eventually([&] { return m_laptop->ways(desktop).size() >= 2; }, 30s))
      << ::testing::PrintToString(m_laptop->ways(desktop));
  EXPECT_EQ(m_laptop->ways(desktop), (std::vector<std::string>{"relay", "direct"}));
  // The terminal goes on over the direct path.
  ASSERT_TRUE(terminal.type("echo direct-$((40+3))\r"));
  EXPECT_TRUE(terminal.shows("direct-43")) << terminal.screen();
  EXPECT_NE(m_relay->log().find("endpoint " + m_laptop->id() + " connected from 198.51.100.2:"),
            std::string::npos)
      << m_relay->log();
}

TEST_F(AcrossNetworks, AnEndpointThatIsNotPairedCannotReachAPairedHostThroughTheRelay) {
  ASSERT_NO_FATAL_FAILURE(pair());
  p2p::EndpointPtr stranger;
  ASSERT_TRUE(m_lab.run_in("home1", [&] {
    p2p::EndpointConfig config;
    config.secret_key = p2p::generate_secret_key();
    config.alpns = {std::string{pairing::host_protocol}};
    config.relay_url = k_relay_url;
    config.relay_trust_file = m_relay->authority().ca.string();
    auto bound = p2p::Endpoint::bind(std::move(config));
    if (bound) stranger = std::move(*bound);
  }));
  ASSERT_TRUE(stranger);
  ASSERT_TRUE(eventually([&] { return stranger->relay_connected(); }, 20s));
  auto dialled = stranger->connect(p2p::PeerAddress{m_desktop->network()->id(), k_relay_url, {}},
                                   pairing::host_protocol, p2p::Clock::now() + 20s);
  ASSERT_TRUE(dialled.ok()) << dialled.error().message;
  ASSERT_TRUE((*dialled)->wait_closed(p2p::Clock::now() + 20s));
  EXPECT_EQ((*dialled)->close_info(), (p2p::CloseInfo{true, true, 1, "refused"}));
  // The paired machine still gets in.
  EXPECT_TRUE(m_laptop->connect(m_desktop->id()).ok());
}

// Whether the laptop's window was told that a terminal of its ended with its lost connection.
bool lost_terminal(Machine& laptop, const RemoteTerminal& terminal) {
  for (const auto& event : laptop.hosts.app->events())
    if (event.name.find(terminal.terminal()) != std::string::npos &&
        event.payload.dump().find("connectionLost") != std::string::npos)
      return true;
  return false;
}

std::string events_of(Machine& laptop) {
  std::string names;
  for (const auto& event : laptop.hosts.app->events())
    names += event.name + " " + event.payload.dump() + "\n";
  return names;
}

TEST_F(AcrossNetworks, ARelayThatIsAwayForAFewSecondsLeavesTheSessionThroughItRunning) {
  ASSERT_TRUE(m_lab.let_direct_paths(false));
  ASSERT_NO_FATAL_FAILURE(pair());
  const std::string desktop = m_desktop->id();
  ASSERT_TRUE(m_laptop->connect(desktop).ok());
  RemoteTerminal terminal{*m_laptop->hosts.state, desktop};
  ASSERT_TRUE(terminal.open());
  ASSERT_TRUE(terminal.type("echo relayed-$((40+4))\r"));
  ASSERT_TRUE(terminal.shows("relayed-44")) << terminal.screen();
  EXPECT_EQ(m_laptop->ways(desktop), std::vector<std::string>{"relay"});

  m_relay->kill();
  ASSERT_TRUE(eventually(
      [&] { return !m_laptop->network()->relay_connected() && !m_desktop->network()->relay_connected(); },
      20s));
  // The outage itself: what a restarting relay or a short network blip costs.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(m_relay->start()) << m_relay->log();
  ASSERT_TRUE(eventually(
      [&] { return m_laptop->network()->relay_connected() && m_desktop->network()->relay_connected(); },
      20s));
  // The same connection and terminal go on, without a new dial.
  ASSERT_TRUE(terminal.type("echo still-$((40+6))\r"));
  EXPECT_TRUE(terminal.shows("still-46")) << terminal.screen();
  EXPECT_TRUE(m_laptop->hosts.state->remote_connection(desktop).ok());
  EXPECT_FALSE(lost_terminal(*m_laptop, terminal)) << events_of(*m_laptop);
}

TEST_F(AcrossNetworks, ARelayThatStaysAwayEndsTheSessionAndTheNextDialWorksWhenItIsBack) {
  ASSERT_TRUE(m_lab.let_direct_paths(false));
  ASSERT_NO_FATAL_FAILURE(pair());
  const std::string desktop = m_desktop->id();
  ASSERT_TRUE(m_laptop->connect(desktop).ok());
  RemoteTerminal terminal{*m_laptop->hosts.state, desktop};
  ASSERT_TRUE(terminal.open());
  ASSERT_TRUE(terminal.type("echo relayed-$((40+4))\r"));
  ASSERT_TRUE(terminal.shows("relayed-44")) << terminal.screen();

  m_relay->kill();
  // The terminal of the lost connection ends as lost once QUIC gives the
  // silent connection up (its idle timeout), and the machine is no longer connected.
  ASSERT_TRUE(eventually([&] { return lost_terminal(*m_laptop, terminal); }, 90s)) << events_of(*m_laptop);
  EXPECT_TRUE(eventually([&] { return !m_laptop->hosts.state->remote_connection(desktop).ok(); }));

  ASSERT_TRUE(m_relay->start()) << m_relay->log();
  ASSERT_TRUE(eventually(
      [&] { return m_laptop->network()->relay_connected() && m_desktop->network()->relay_connected(); },
      20s));
  auto again = m_laptop->connect(desktop);
  ASSERT_TRUE(again.ok()) << again.error().message();
  RemoteTerminal second{*m_laptop->hosts.state, desktop};
  ASSERT_TRUE(second.open());
  ASSERT_TRUE(second.type("echo back-$((40+5))\r"));
  EXPECT_TRUE(second.shows("back-45")) << second.screen();
}

// A link with IPv6 and nothing else: local discovery finds the other
// machine on the IPv6 group, and a dial by its id goes over IPv6.
TEST(OneIpv6Link, EndpointsFindEachOtherOnTheIpv6GroupAndDialById) {
  Lan6 lan;
  ASSERT_TRUE(lan.ready()) << lan.error();
  const std::string service = "v6t" + std::to_string(::getpid());
  auto bind_in = [&](const std::string& name) {
    p2p::EndpointPtr endpoint;
    lan.run_in(name, [&] {
      p2p::EndpointConfig config;
      config.secret_key = p2p::generate_secret_key();
      config.alpns = {"velto/test/1"};
      config.discovery_service = service;
      config.announce_interval = 200ms;
      config.record_lifetime = 3s;
      auto bound = p2p::Endpoint::bind(std::move(config));
      if (bound) endpoint = std::move(*bound);
    });
    return endpoint;
  };
  auto a = bind_in("a");
  auto b = bind_in("b");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->has_discovery() && b->has_discovery());
  auto events = a->subscribe_discovery();
  ASSERT_TRUE(events);

  const std::string b_address = "[fd00:7::b]:" + std::to_string(b->port());
  std::vector<std::string> heard;
  auto deadline = p2p::Clock::now() + 10s;
  while (p2p::Clock::now() < deadline) {
    auto event = events->next(deadline);
    if (!event) break;
    if (event->id == b->id() && event->kind == p2p::DiscoveryEvent::Kind::discovered) {
      heard = event->addresses;
      break;
    }
  }
  EXPECT_NE(std::find(heard.begin(), heard.end(), b_address), heard.end()) << ::testing::PrintToString(heard);
  // The address it was heard from is link-local, with this side's interface.
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front().rfind("[fe80::", 0), 0u) << heard.front();
  EXPECT_NE(heard.front().find('%'), std::string::npos) << heard.front();

  p2p::ConnectionPtr accepted;
  std::thread accepting{[&] {
    bool timed_out = false;
    if (auto incoming = b->accept_until(p2p::Clock::now() + 10s, timed_out))
      if (auto connection = incoming->accept(); connection.ok()) accepted = *connection;
  }};
  auto dialled =
      a->connect(p2p::PeerAddress{b->id(), std::nullopt, {}}, "velto/test/1", p2p::Clock::now() + 10s);
  accepting.join();
  ASSERT_TRUE(dialled.ok()) << dialled.error().message;
  EXPECT_EQ((*dialled)->remote_address().rfind("[f", 0), 0u) << (*dialled)->remote_address();
  EXPECT_EQ((*dialled)->path(), p2p::PathKind::direct);
}

}  // namespace
}  // namespace velto::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (auto why = velto::test::NetLab::unavailable()) {
    std::fprintf(stderr, "skipped: %s\n", why->c_str());
    return 77;
  }
  return RUN_ALL_TESTS();
}
