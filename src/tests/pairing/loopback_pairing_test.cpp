// Two pairing services on real peer-to-peer endpoints over loopback: the whole handshake over QUIC, with the
// peers' ids as the TLS layer verified them, then unpairing, and the host connection of a machine that is
// not paired being refused; a relay whose certificate this machine does not trust.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "src/p2p/endpoint.h"
#include "src/pairing/peer_endpoint.h"
#include "src/pairing/service.h"
#include "src/tests/p2p/test_relay.h"
#include "src/tests/pairing/fake_network.h"
#include "src/tests/pairing/pairing_test_support.h"

namespace velto::pairing {
namespace {

using namespace std::chrono_literals;

// A machine on loopback. Its local discovery keeps to a service of its own, so that no machine learns
// another's addresses but the ones the test gives it.
struct LoopbackMachine {
  LoopbackMachine() : listener{std::make_shared<testing::RecordingListener>()} {
    static std::atomic<int> s_count{0};
    // The process id separates parallel test runs, the counter the machines within one run:
    // process 1234 names its first two "vp1234-0" and "vp1234-1".
    const std::string group = "vp" + std::to_string(::getpid()) + "-" + std::to_string(s_count++);
    // The binder is moved into the service and can run after this constructor has returned, so it
    // holds its own copy of `group`.
    auto binder = p2p_endpoint_binder({}, [group](p2p::EndpointConfig& config) {
      config.bind_address = "127.0.0.1";
      config.discovery_service = group;
      // Stays within 40000 to 59999 and so fits 16 bits: process 123456 gives 40000 + 3456 =
      // 43456. Machines of one process share this port, which leaves the group name to keep them
      // apart.
      config.discovery_port = static_cast<uint16_t>(40000 + ::getpid() % 20000);
    });
    PairingService::Options options;
    options.timeouts = testing::short_timeouts();
    service = PairingService::create(
        dir.path(), nullptr, listener, std::move(binder),
        [this](std::function<void()> task) { tasks.spawn(std::move(task)); }, options);
    state = std::make_unique<PairingState>(service);
  }
  ~LoopbackMachine() {
    // Shutdown comes before the join, and both while every member still exists, because running
    // tasks may still use the service, the listener and the directory.
    service->pairing_shutdown();
    tasks.join();
  }

  // Dereferences the current endpoint without a check, so `enable` must have succeeded first.
  p2p::Endpoint& network() { return *service->current_endpoint()->network_endpoint(); }
  EndpointId id() { return service->current_endpoint()->id(); }
  std::string address() { return "127.0.0.1:" + std::to_string(network().port()); }

  // Members are destroyed from the last to the first: `state` and `service` go before the task
  // threads, the listener and the directory they were built on.
  test::TempDir dir;
  std::shared_ptr<testing::RecordingListener> listener;
  testing::TaskThreads tasks;
  std::shared_ptr<PairingService> service;
  std::unique_ptr<PairingState> state;
};

TEST(LoopbackPairing, TwoMachinesPairOverQuicAndUnpairAgain) {
  LoopbackMachine a, b;
  for (LoopbackMachine* m : {&a, &b}) {
    ASSERT_TRUE(m->service->enable(std::nullopt));
    ASSERT_TRUE(m->state->set_pairing_open("main", true));
  }
  // The discovery groups differ, so each side is told by hand where the other one listens. The
  // ports are known only now that both endpoints are bound.
  a.network().add_address(b.id(), b.address());
  b.network().add_address(a.id(), a.address());
  // The machine that is called says yes to both of its questions, whether it wants to be asked at
  // all and whether the check matches, from within the callback that shows them.
  b.listener->on_asked = [&](const AskedRequest& r) { b.service->answer(r.id, true); };
  b.listener->on_request = [&](const PairRequest& r) { b.service->answer(r.id, true); };

  std::string code;
  // The caller gets its check through this callback and not through its listener. `code` is filled
  // before `pair` returns, since the exchange needs the answer given here.
  auto paired = a.service->pair(endpoint_id_to_string(b.id()), [&](const PairRequest& r) {
    code = r.check;
    a.service->answer(r.id, true);
  });
  ASSERT_TRUE(paired) << paired.error().debug();
  EXPECT_EQ(paired->endpoint_id, b.id());
  // One check was shown on the called side, and it equals the caller's. A second request or a
  // differing code would both fail here.
  EXPECT_EQ(b.listener->checks(), std::vector<std::string>{code});
  // The called side finishes on threads of its own, so its list is read only after its listener
  // has heard of the change and of the request's end.
  ASSERT_TRUE(b.listener->wait_for("changed"));
  ASSERT_TRUE(b.listener->wait_for("ended"));
  EXPECT_EQ(b.service->paired_machines_snapshot()->size(), 1u);
  EXPECT_EQ(b.service->paired_machines_snapshot()->front().endpoint_id, a.id());

  // The result has two layers: the outer one says that the removal ran without an error, the inner
  // bool that there was a machine to remove.
  auto removed = a.service->remove(endpoint_id_to_string(b.id()));
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  // Nobody calls `remove` on the second machine; it drops its entry because the first one told it,
  // and its event names the id of the machine that left.
  EXPECT_TRUE(b.listener->wait_for("forgotten " + endpoint_id_to_string(a.id())));
  EXPECT_EQ(b.service->paired_machines_snapshot().value(), PairedList{});
}

TEST(LoopbackPairing, AHostConnectionOfAMachineThatIsNotPairedIsRefused) {
  LoopbackMachine a, b;
  for (LoopbackMachine* m : {&a, &b}) {
    ASSERT_TRUE(m->service->enable(std::nullopt));
    ASSERT_TRUE(m->state->set_pairing_open("main", true));
  }
  // Dials the host protocol directly on the network endpoint, past the pairing service, with the
  // address in hand so that no lookup is needed.
  auto dialled = a.network().connect(p2p::PeerAddress{b.id(), std::nullopt, {b.address()}}, host_protocol,
                                     p2p::Clock::now() + 10s);
  // The dial itself succeeds. The refusal comes afterwards, as a close of the established
  // connection, which is why the test waits for it.
  ASSERT_TRUE(dialled) << dialled.error().message;
  ASSERT_TRUE((*dialled)->wait_closed(p2p::Clock::now() + 10s));
  const auto info = (*dialled)->close_info();
  ASSERT_TRUE(info);
  // `by_peer` tells the other machine's refusal from a close on this side.
  EXPECT_TRUE(info->by_peer);
  EXPECT_EQ(info->code, 1u);
  EXPECT_EQ(info->reason, "refused");
}

// A machine whose relay's certificate comes from an authority it was not told of: what the page shows for
// the invitation and for its use says so, and naming the authority's file in the setting mends it.
TEST(LoopbackPairing, ARelayThisMachineDoesNotTrustIsWhatThePageShowsUntilItsAuthorityIsGiven) {
  test::TempDir relay_dir;
  auto authority = test::make_authority(relay_dir.path(), {"localhost", "127.0.0.1"});
  ASSERT_TRUE(authority.made);
  test::TestRelay relay{"127.0.0.1", test::free_port(SOCK_STREAM), test::free_port(SOCK_DGRAM), authority};
  ASSERT_TRUE(relay.start()) << relay.log();
  // The discovery port is free-chosen like the relay's own, so the URL has to carry it.
  const std::string url = relay.url("localhost") + "?discovery=" + std::to_string(relay.discovery_port());
  LoopbackMachine a, b;
  ASSERT_TRUE(b.service->enable(std::nullopt));
  ASSERT_TRUE(b.state->set_pairing_open("main", true));
  // Only the first machine uses the relay, and it is enabled without an authority file, so the
  // relay's certificate cannot be verified.
  ASSERT_TRUE(a.service->enable(url));
  ASSERT_TRUE(a.state->set_pairing_open("main", true));

  const std::string untrusted = "this machine does not trust the certificate of localhost: ";
  // The windows hear of it ("pairing-changed") and read it then.
  size_t heard = a.listener->events().size();
  std::optional<PairingView> view;
  ASSERT_TRUE(test::wait_until(
      [&] {
        // The state is read only in reply to a new "changed", not on each poll. A problem that
        // turned up without an event would therefore let the wait run out.
        const auto events = a.listener->events();
        for (; heard < events.size(); ++heard)
          if (events[heard] == "changed") view = a.service->state().value();
        return view && view->relay_problem.has_value();
      },
      20s));
  EXPECT_TRUE(view->invitation);
  EXPECT_TRUE(view->relay_problem->starts_with(untrusted)) << *view->relay_problem;
  // The second machine's address was not given here, so the dial fails, and its error must carry
  // the same relay problem as the page.
  auto paired = a.service->pair(endpoint_id_to_string(b.id()), [](const PairRequest&) {});
  ASSERT_FALSE(paired);
  EXPECT_EQ(pairing_error_to_command_error(paired.error()).message(),
            "Could not reach the other machine: " + *view->relay_problem);

  // Enabling again with the authority's file replaces the settings of the running service; pairing
  // is then opened anew.
  ASSERT_TRUE(a.service->enable(url, authority.ca.string()));
  ASSERT_TRUE(a.state->set_pairing_open("main", true));
  ASSERT_TRUE(test::wait_until([&] { return a.network().relay_connected(); }, 20s)) << relay.log();
  EXPECT_FALSE(a.service->state()->relay_problem);

  // A relay that goes away is news for the windows too.
  heard = a.listener->events().size();
  view.reset();
  relay.kill();
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto events = a.listener->events();
        for (; heard < events.size(); ++heard)
          if (events[heard] == "changed") view = a.service->state().value();
        return view && view->relay_problem.has_value();
      },
      20s));
  EXPECT_EQ(*view->relay_problem,
            "the relay localhost:" + std::to_string(relay.port()) + " cannot be reached");
}

// A setting that is not empty wins, then a variable that is not empty, else there is no file. The
// third case has the setting "" and still yields "/etc/ssl/bundle.pem", so an empty text counts as
// not set.
TEST(RelayTrust, TheSettingsFileElseTheOneThatSslCertFileNames) {
  struct Case {
    std::optional<std::string> setting;
    const char* environment;  // none: unset
    std::optional<std::string> trusted;
  };
  const Case cases[] = {
      {"/etc/velto/relay-ca.pem", "/etc/ssl/bundle.pem", "/etc/velto/relay-ca.pem"},
      {std::nullopt, "/etc/ssl/bundle.pem", "/etc/ssl/bundle.pem"},
      {"", "/etc/ssl/bundle.pem", "/etc/ssl/bundle.pem"},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, nullptr, std::nullopt},
  };
  const char* before = std::getenv("SSL_CERT_FILE");
  // The value is copied, because the pointer from `getenv` may no longer hold once `setenv` or
  // `unsetenv` has run.
  const std::optional<std::string> saved = before ? std::optional<std::string>{before} : std::nullopt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment ? c.environment : "(unset)");
    if (c.environment)
      ::setenv("SSL_CERT_FILE", c.environment, 1);
    else
      ::unsetenv("SSL_CERT_FILE");
    EndpointSettings settings;
    settings.relay_ca_file = c.setting;
    EXPECT_EQ(relay_trust_file(settings), c.trusted);
  }
  // The environment belongs to the whole process, so later tests must find it as it was, including
  // the case where the variable did not exist.
  if (saved)
    ::setenv("SSL_CERT_FILE", saved->c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace velto::pairing
