// Dialling a paired machine's host end to end: a real terminal host served
// to paired machines over a loopback peer-to-peer endpoint, as the serving
// side of pairing does, and the application's HostState dialling it.

#include "src/host_links/remote_connect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "src/host_links/routing.h"
#include "src/pairing/messages.h"
#include "src/pairing/peer_endpoint.h"
#include "src/tests/host_links/hosts_test_support.h"
#include "src/tests/p2p/test_relay.h"
#include "tests/support/test_host.h"

namespace velto::test {
namespace {

using namespace std::chrono_literals;
using host_links::AppCode;

p2p::EndpointPtr bind_loopback() {
  p2p::EndpointConfig config;
  config.secret_key = p2p::generate_secret_key();
  config.alpns = {"velto/pair/1", "velto/host/1"};
  config.bind_address = "127.0.0.1";
  auto endpoint = p2p::Endpoint::bind(std::move(config));
  EXPECT_TRUE(endpoint.ok());
  return endpoint.ok() ? std::move(*endpoint) : nullptr;
}

// The other machine: its host served, as the pairing service serves it, to
// the machines it counts as paired; the others refused with code 1.
class ServingMachine {
 public:
  ServingMachine() : m_endpoint{bind_loopback()} {
    m_accepting = std::thread{[this] { accept_loop(); }};
  }
  ~ServingMachine() {
    m_endpoint->close();
    m_accepting.join();
  }

  p2p::Endpoint& endpoint() { return *m_endpoint; }
  void pair_with(const p2p::EndpointId& id) {
    std::scoped_lock lock{m_mutex};
    m_paired.insert(id);
  }
  void forget_all() {
    std::scoped_lock lock{m_mutex};
    m_paired.clear();
  }
  size_t connections_seen() const { return m_seen.load(); }
  std::optional<p2p::CloseInfo> last_close() {
    std::scoped_lock lock{m_mutex};
    return m_last_close;
  }

 private:
  void accept_loop() {
    std::vector<std::thread> served;
    while (auto incoming = m_endpoint->accept()) {
      auto connection = incoming->accept();
      if (!connection) continue;
      ++m_seen;
      served.emplace_back([this, connection = std::move(connection).value()] { serve(connection); });
    }
    for (auto& thread : served) thread.join();
  }

  void serve(const p2p::ConnectionPtr& connection) {
    connection->on_closed([this](const p2p::CloseInfo& info) {
      std::scoped_lock lock{m_mutex};
      m_last_close = info;
    });
    bool paired = false;
    {
      std::scoped_lock lock{m_mutex};
      paired = m_paired.contains(connection->remote_id());
    }
    if (!paired) {
      connection->close(pairing::close_refused_code, pairing::close_refused_reason);
      return;
    }
    (void)m_serve(*connection, connection->remote_id());
    connection->close(pairing::close_done_code, pairing::close_done_reason);
  }

  TestHost m_host;
  // What the pairing service runs for a paired machine's host connection.
  pairing::HostServing m_serve = pairing::serve_host_on_stream(m_host.shared_core());
  p2p::EndpointPtr m_endpoint;
  std::mutex m_mutex;
  std::set<p2p::EndpointId> m_paired;
  std::optional<p2p::CloseInfo> m_last_close;
  std::atomic<size_t> m_seen{0};
  std::thread m_accepting;
};

class FakePairing final : public host_links::PairingAccess {
 public:
  std::optional<Running> running_endpoint() override {
    std::scoped_lock lock{mutex};
    return running;
  }
  host_links::CommandResult<std::vector<host_links::PairedMachineRecord>> paired_machines() override {
    std::scoped_lock lock{mutex};
    if (load_error) return host_links::CommandError::internal(*load_error);
    return machines;
  }

  std::mutex mutex;
  std::optional<Running> running;
  std::vector<host_links::PairedMachineRecord> machines;
  std::optional<std::string> load_error;
};

class RemoteConnect : public testing::Test {
 public:
  void SetUp() override {
    dialer = bind_loopback();
    ASSERT_TRUE(dialer);
    app = std::make_shared<RecordingApp>();
    state = host_links::HostState::create(app, std::nullopt);
    pairing.running = host_links::PairingAccess::Running{dialer, std::nullopt};
    dialer->add_address(other.endpoint().id(), "127.0.0.1:" + std::to_string(other.endpoint().port()));
    id = p2p::endpoint_id_to_string(other.endpoint().id());
  }
  void TearDown() override {
    if (state) host_links::close_all_connections(*state);
  }

  void pair_both_ways() {
    other.pair_with(dialer->id());
    pairing.machines = {{"far machine", other.endpoint().id()}};
  }

  host_links::CommandResult<host_links::HostInfo> connect(std::chrono::milliseconds limit = 20s) {
    return host_links::connect_remote_host(*state, pairing, id, host_links::RemoteDialOptions{limit});
  }

  std::optional<host_links::RemoteState> summary() {
    return state->with_paired_machines(
        [&](host_links::PairedMachines& machines) -> std::optional<host_links::RemoteState> {
          auto found = machines.find(id);
          if (found == machines.end()) return std::nullopt;
          return host_links::summarize(found->second);
        });
  }

  ServingMachine other;
  p2p::EndpointPtr dialer;
  std::shared_ptr<RecordingApp> app;
  std::shared_ptr<host_links::HostState> state;
  FakePairing pairing;
  std::string id;
};

TEST_F(RemoteConnect, ReachesTheRealHostAndRegistersTheConnection) {
  pair_both_ways();
  auto info = connect();
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->os, host::wire::HostHello{}.os);

  auto connection = state->remote_connection(id);
  ASSERT_TRUE(connection.ok());
  // The other machine's host itself answers.
  auto session = (*connection)->ask(host::wire::Request{host::wire::request::GetSession{"t"}});
  ASSERT_FALSE(session.ok());
  EXPECT_TRUE(session.error().is(host::wire::HostErrorCode::session_not_found)) << session.error().message();
  auto now = summary();
  ASSERT_TRUE(now && now->connected);
  EXPECT_EQ(now->way, host_links::Way::direct);
  EXPECT_FALSE(app->events_named("host-connections-changed").empty());

  // Connected already: the same connection, whichever form of the id, and no new dial.
  const std::string base32 = p2p::endpoint_id_to_base32(other.endpoint().id());
  auto again = host_links::connect_remote_host(*state, pairing, base32);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(other.connections_seen(), 1u);
  EXPECT_EQ(state->remote_connection(id).value()->serial(), (*connection)->serial());

  // Hanging up tells the other machine so.
  host_links::disconnect_host(*state, id);
  ASSERT_TRUE(eventually([&] { return other.last_close().has_value(); }));
  EXPECT_EQ(other.last_close(), (p2p::CloseInfo{true, true, 0, "hung up"}));
  EXPECT_TRUE(eventually([&] { return !summary().has_value(); }));
}

TEST_F(RemoteConnect, ConcurrentDialsOfOneMachineDialOnce) {
  pair_both_ways();
  auto first = std::async(std::launch::async, [&] { return connect(); });
  auto second = std::async(std::launch::async, [&] { return connect(); });
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(second.get().ok());
  EXPECT_EQ(other.connections_seen(), 1u);
}

TEST_F(RemoteConnect, RefusalsBeforeAndFromTheOtherMachine) {
  struct Case {
    std::string what;
    std::function<void(RemoteConnect&)> arrange;
    AppCode code;
    std::string message;
    size_t dials;
  };
  const Case cases[] = {
      {"pairing off", [](RemoteConnect& t) { t.pairing.running.reset(); }, AppCode::pairing_off,
       "Pairing is off: switch on the Remote feature", 0},
      {"not in this machine's file", [](RemoteConnect& t) { t.other.pair_with(t.dialer->id()); },
       AppCode::not_paired, "This machine is not paired with that machine (any more)", 0},
      {"file unreadable", [](RemoteConnect& t) { t.pairing.load_error = "paired.json: broken"; },
       AppCode::internal, "paired.json: broken", 0},
      {"the other machine no longer lists this one",
       [](RemoteConnect& t) {
         t.pairing.machines = {{"far machine", t.other.endpoint().id()}};
       },
       AppCode::not_paired, "far machine is not paired with this machine any more", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pairing.running = host_links::PairingAccess::Running{dialer, std::nullopt};
    pairing.machines.clear();
    pairing.load_error.reset();
    other.forget_all();
    size_t seen_before = other.connections_seen();
    c.arrange(*this);
    auto info = connect();
    ASSERT_FALSE(info.ok());
    EXPECT_TRUE(info.error().is(c.code)) << info.error().code();
    EXPECT_EQ(info.error().message(), c.message);
    EXPECT_EQ(other.connections_seen() - seen_before, c.dials);
    EXPECT_FALSE(summary().has_value()) << "no connection and no dial are left behind";
  }
}

TEST_F(RemoteConnect, MachineThatDoesNotAnswerIsUnreachable) {
  pair_both_ways();
  other.endpoint().close();
  auto info = connect(600ms);
  ASSERT_FALSE(info.ok());
  EXPECT_TRUE(info.error().is(AppCode::connect_failed)) << info.error().code();
  EXPECT_EQ(info.error().message(),
            "Could not reach far machine: Velto must run there and be reachable (no answer in time)");
  EXPECT_FALSE(summary().has_value());
}

TEST_F(RemoteConnect, ARelayThisMachineDoesNotTrustIsWhatTheFailedConnectionSays) {
  pair_both_ways();
  TempDir relay_dir;
  auto authority = make_authority(relay_dir.path(), {"localhost"});
  ASSERT_TRUE(authority.made);
  TestRelay relay{"127.0.0.1", free_port(SOCK_STREAM), free_port(SOCK_DGRAM), authority};
  ASSERT_TRUE(relay.start()) << relay.log();
  // A dialler that knows the machine only through a relay whose authority it was not told of.
  p2p::EndpointConfig config;
  config.secret_key = p2p::generate_secret_key();
  config.alpns = {"velto/pair/1", "velto/host/1"};
  config.bind_address = "127.0.0.1";
  config.relay_url = relay.url("localhost");
  auto relayed = p2p::Endpoint::bind(std::move(config));
  ASSERT_TRUE(relayed.ok());
  ASSERT_TRUE(eventually([&] { return (*relayed)->relay_problem().has_value(); }));
  other.pair_with((*relayed)->id());
  pairing.running = host_links::PairingAccess::Running{*relayed, relay.url("localhost")};
  auto info = connect(1500ms);
  ASSERT_FALSE(info.ok());
  EXPECT_TRUE(info.error().is(AppCode::connect_failed)) << info.error().code();
  EXPECT_EQ(info.error().message(), "Could not reach far machine: " + *(*relayed)->relay_problem());
  EXPECT_TRUE(info.error().message().starts_with(
      "Could not reach far machine: this machine does not trust the certificate of localhost: "));
}

TEST_F(RemoteConnect, AMachineFoundOnTheNetworkOnlyAfterTheDialStartedIsReachedWithinTheLimit) {
  // A dialler that has not learned the machine's address yet, as just after a start.
  dialer = bind_loopback();
  ASSERT_TRUE(dialer);
  pairing.running = host_links::PairingAccess::Running{dialer, std::nullopt};
  pair_both_ways();
  auto attempt = std::async(std::launch::async, [&] { return connect(20s); });
  ASSERT_EQ(attempt.wait_for(300ms), std::future_status::timeout);
  dialer->add_address(other.endpoint().id(), "127.0.0.1:" + std::to_string(other.endpoint().port()));
  ASSERT_EQ(attempt.wait_for(15s), std::future_status::ready);
  auto info = attempt.get();
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_TRUE(state->remote_connection(id).ok());

  // Never found: the dial ends at its limit, saying so.
  auto never = bind_loopback();
  ASSERT_TRUE(never);
  pairing.running = host_links::PairingAccess::Running{never, std::nullopt};
  host_links::disconnect_host(*state, id);
  auto late = connect(400ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(),
            "Could not reach far machine: Velto must run there and be reachable (no answer in time)");
}

TEST_F(RemoteConnect, DisconnectWhileDiallingHangsTheDialUp) {
  pair_both_ways();
  other.endpoint().close();  // nobody answers: the dial waits for the network
  auto attempt = std::async(std::launch::async, [&] { return connect(20s); });
  ASSERT_TRUE(eventually([&] {
    auto now = summary();
    return now && !now->connected;
  }));
  // Let the attempt reach its network wait.
  ASSERT_TRUE(eventually([&] {
    return state->with_paired_machines([&](host_links::PairedMachines& m) { return m[id].peer != nullptr; });
  }));
  host_links::disconnect_host(*state, id);
  ASSERT_EQ(attempt.wait_for(5s), std::future_status::ready);
  auto info = attempt.get();
  ASSERT_FALSE(info.ok());
  EXPECT_TRUE(info.error().is(AppCode::hung_up)) << info.error().code();
  EXPECT_EQ(info.error().message(), "The connection was hung up");
  EXPECT_FALSE(state->remote_connection(id).ok());
  EXPECT_FALSE(summary().has_value());
}

}  // namespace
}  // namespace velto::test
