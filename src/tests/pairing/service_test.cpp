/*
 * Runs whole pairing services against a fake network inside one process and checks what their
 * callers see: when the endpoint exists, who holds the pairing window open, how errors read, and
 * how pairing, removal, discovery and shutdown end. Tests build one or two machines on the
 * fixture's network, enable the service, open the window through PairingState, then read state(),
 * the listener's events or the fake endpoint. Order matters: opening fails until enable() has
 * succeeded, and an endpoint needs an enabled service plus an open window or a paired machine.
 * Work that ends on task threads is polled or awaited; results that must hold when a call returns
 * are checked directly.
 */
#include "src/pairing/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "src/tests/pairing/fake_network.h"
#include "src/tests/pairing/pairing_test_support.h"

namespace velto::pairing {
namespace {

using namespace std::chrono_literals;
using testing::FakeEndpoint;
using testing::FakeNetwork;
using testing::RecordingListener;
using testing::TaskThreads;

// Polls `condition` until it holds or a bound passes.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
  // Fixed once before the loop, so a slow condition uses up the limit instead of stretching it.
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline: if the thread slept past the limit, a condition that came
  // true meanwhile still counts, and a limit of zero checks it exactly once.
  return condition();
}

// One machine with its pairing service on the fake network.
struct ServiceMachine {
  // The 300 s window outlasts the waits of these tests, so its timer does not interfere; the timer
  // test passes 1500 ms to see it run out. The dial test replaces the short timeouts with a long
  // dial.
  ServiceMachine(FakeNetwork& network, std::chrono::milliseconds window = 300s,
                 PairingTimeouts timeouts = testing::short_timeouts())
      : listener{std::make_shared<RecordingListener>()} {
    PairingService::Options options;
    options.timeouts = timeouts;
    options.window = window;
    // The service hands its background work to the lambda, which runs it on this machine's task
    // threads. The lambda keeps the address of this object; that holds because the unique_ptr
    // member and the declared destructor leave the struct neither copyable nor movable.
    service = PairingService::create(
        dir.path(), nullptr, listener, testing::fake_binder(network),
        [this](std::function<void()> task) { tasks.spawn(std::move(task)); }, options);
    state = std::make_unique<PairingState>(service);
  }
  // Shutting down first ends what the tasks still wait for, so that join() returns. Both happen
  // before any member goes, while the directory, the listener and the service are still there for
  // tasks that are finishing.
  ~ServiceMachine() {
    service->pairing_shutdown();
    tasks.join();
  }

  // Null while no endpoint runs, as the cast keeps null. The cast itself checks nothing: it relies
  // on the fake binder given to the service.
  std::shared_ptr<FakeEndpoint> endpoint() {
    return std::static_pointer_cast<FakeEndpoint>(service->current_endpoint());
  }
  // Needs a running endpoint, as the pointer is not checked: enable the service and open the
  // window, or have a machine paired, before asking.
  EndpointId id() { return service->current_endpoint()->id(); }
  std::string error_message(const PairingError& error) {
    return pairing_error_to_command_error(error).message();
  }

  // Declared first and so destroyed last: the service keeps its files here, and tests read the
  // paired list back from it.
  test::TempDir dir;
  std::shared_ptr<RecordingListener> listener;
  // Declared before the service and so destroyed after it, since the service's spawn callback
  // reaches this member.
  TaskThreads tasks;
  std::shared_ptr<PairingService> service;
  std::unique_ptr<PairingState> state;
};

class PairingServiceTest : public ::testing::Test {
 protected:
  // Shared by the machines of one test, which is how they find each other. GoogleTest builds a new
  // fixture for each test, so no endpoint carries over to the next.
  FakeNetwork m_network;
};

TEST_F(PairingServiceTest, RightAfterStartNothingRunsEvenWithPairedMachines) {
  ServiceMachine m{m_network};
  // Recorded straight into the core, without an exchange. A paired machine alone starts nothing:
  // the endpoint also needs enable().
  ASSERT_TRUE(m.service->core().record_peer("other", endpoint_id_filled(7)));
  auto view = m.service->state();
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->invitation);
  EXPECT_FALSE(view->closes_in_ms);
  EXPECT_TRUE(view->nearby.empty());
  EXPECT_EQ(view->machines.size(), 1u);
  EXPECT_FALSE(m.service->current_endpoint());
}

TEST_F(PairingServiceTest, WithoutPairedMachinesTheEndpointRunsOnlyWhileTheWindowIsOpen) {
  ServiceMachine m{m_network};
  // No relay is given. Enabling succeeds, yet with nobody paired and the window closed there is
  // nothing to run an endpoint for.
  ASSERT_TRUE(m.service->enable(std::nullopt));
  EXPECT_FALSE(m.service->current_endpoint());
  auto view = m.service->state();
  EXPECT_FALSE(view->invitation);
  EXPECT_FALSE(view->closes_in_ms);

  ASSERT_TRUE(m.state->set_pairing_open("main", true));
  auto endpoint = m.endpoint();
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->settings().protocols, (std::vector<std::string>{"velto/pair/1", "velto/host/1"}));
  EXPECT_FALSE(endpoint->settings().relay);
  EXPECT_TRUE(endpoint->settings().local_discovery);
  EXPECT_EQ(endpoint->settings().discovery_service, "velto");
  // The machine's name is announced only while the window is open: closing clears it below, and
  // that is checked before the endpoint itself has to be gone.
  EXPECT_EQ(endpoint->user_data(), this_machine_name());
  view = m.service->state();
  EXPECT_FALSE(view->invitation);  // no relay: nothing to invite through
  ASSERT_TRUE(view->closes_in_ms);
  // An upper bound rather than an equality, as time has passed since the opening: 300 s are 300000
  // ms at most.
  EXPECT_LE(*view->closes_in_ms, 300000u);

  ASSERT_TRUE(m.state->set_pairing_open("main", false));
  EXPECT_FALSE(endpoint->user_data());
  // The endpoint may close after the call has returned, so this polls. The test's own shared_ptr
  // keeps the object readable once the service has dropped it.
  EXPECT_TRUE(eventually([&] { return endpoint->is_closed(); }));
  EXPECT_FALSE(m.service->current_endpoint());
}

TEST_F(PairingServiceTest, WithAPairedMachineTheEndpointRunsAndFollowsTheRelay) {
  ServiceMachine m{m_network};
  // The window stays closed in this whole test, so the paired machine is what keeps the endpoint
  // running.
  ASSERT_TRUE(m.service->core().record_peer("other", endpoint_id_filled(7)));
  ASSERT_TRUE(m.service->enable("https://relay.example/"));
  auto first = m.endpoint();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->settings().relay, "https://relay.example/");
  // With a relay the invitation is the endpoint's id, and it is there although the window is
  // closed.
  EXPECT_EQ(m.service->state()->invitation, first->id());
  EXPECT_FALSE(m.service->state()->closes_in_ms);

  // The pointers are compared, not the ids: an endpoint rebuilt from the same key would have the
  // same id and still fail here.
  ASSERT_TRUE(m.service->enable("https://relay.example/"));
  EXPECT_EQ(m.endpoint(), first);

  ASSERT_TRUE(m.service->enable("https://other.example/"));
  // No polling: the old endpoint has to be closed by the time enable() returns with the new one.
  EXPECT_TRUE(first->is_closed());
  ASSERT_TRUE(m.endpoint());
  EXPECT_NE(m.endpoint(), first);
  EXPECT_EQ(m.endpoint()->settings().relay, "https://other.example/");
  // The key file keeps the id across builds.
  EXPECT_EQ(m.endpoint()->id(), first->id());

  // The relay's authorities are part of the relay: another file rebuilds the endpoint, the same keeps it,
  // and the windows hear of the endpoint they showed going.
  auto second = m.endpoint();
  // Taken just before the rebuild, so that a greater count afterwards can only come from it or
  // later.
  const auto changes = m.listener->events().size();
  ASSERT_TRUE(m.service->enable("https://other.example/", "/etc/velto/relay-ca.pem"));
  EXPECT_TRUE(second->is_closed());
  ASSERT_TRUE(m.endpoint());
  EXPECT_EQ(m.endpoint()->settings().relay_ca_file, "/etc/velto/relay-ca.pem");
  EXPECT_GT(m.listener->events().size(), changes);
  auto third = m.endpoint();
  ASSERT_TRUE(m.service->enable("https://other.example/", "/etc/velto/relay-ca.pem"));
  EXPECT_EQ(m.endpoint(), third);

  // The machine's destructor shuts the service down again, so a second shutdown has to be
  // accepted.
  m.service->pairing_shutdown();
  EXPECT_FALSE(m.service->current_endpoint());
  EXPECT_FALSE(m.service->state()->invitation);
}

TEST_F(PairingServiceTest, RelaysThatAreNoAddresses) {
  ServiceMachine m{m_network};
  for (std::string relay : {"not a url", "", "relay.example", "https://", "http:// x"}) {
    SCOPED_TRACE(relay);
    auto enabled = m.service->enable(relay);
    ASSERT_FALSE(enabled);
    const auto error = pairing_error_to_command_error(enabled.error());
    EXPECT_EQ(error.code(), "pairingUnreachable");
    EXPECT_EQ(error.message(),
              "Could not reach the other machine: " + relay + " is not the address of a relay");
  }
  // An address that promises no TLS is refused for what it is.
  auto plain = m.service->enable("http://relay.example/");
  ASSERT_FALSE(plain);
  EXPECT_EQ(
      pairing_error_to_command_error(plain.error()).message(),
      "Could not reach the other machine: http://relay.example/ is not the address of a relay: Velto reaches "
      "relays over TLS only, so the address starts with https://");
  // A port and a path after the host are accepted.
  EXPECT_TRUE(m.service->enable("https://relay.example:7842/path"));
}

TEST_F(PairingServiceTest, OpeningWhileDisabledIsOffAndLeavesTheWindowOut) {
  ServiceMachine m{m_network};
  // The service has not been enabled yet, so this has to fail without remembering "main" as a
  // window that wants pairing open.
  auto opened = m.state->set_pairing_open("main", true);
  ASSERT_FALSE(opened);
  EXPECT_EQ(pairing_error_to_command_error(opened.error()).code(), "pairingOff");
  EXPECT_EQ(pairing_error_to_command_error(opened.error()).message(),
            "Pairing is off: switch on the Remote feature");

  ASSERT_TRUE(m.service->enable(std::nullopt));
  ASSERT_TRUE(m.state->set_pairing_open("other", true));
  // "main" never made it into the set: its leaving closes nothing.
  ASSERT_TRUE(m.state->set_pairing_open("main", false));
  EXPECT_TRUE(m.service->state()->closes_in_ms);
}

TEST_F(PairingServiceTest, TheWindowStaysOpenUntilTheLastWindowLeaves) {
  ServiceMachine m{m_network};
  ASSERT_TRUE(m.service->enable(std::nullopt));
  // The names of the open windows form a set, and pairing closes when the last one leaves. With a
  // and b in it, closing a name that was never opened changes nothing, closing a leaves b and the
  // time still runs, and closing b ends it.
  ASSERT_TRUE(m.state->set_pairing_open("a", true));
  ASSERT_TRUE(m.state->set_pairing_open("b", true));
  ASSERT_TRUE(m.state->set_pairing_open("never opened", false));
  ASSERT_TRUE(m.state->set_pairing_open("a", false));
  EXPECT_TRUE(m.service->state()->closes_in_ms);
  // Held in a variable so that begin() and end() belong to the same list while the listener may
  // still be told more.
  const auto before = m.listener->events();
  const auto changes = std::count(before.begin(), before.end(), "changed");
  ASSERT_TRUE(m.state->set_pairing_open("b", false));
  EXPECT_FALSE(m.service->state()->closes_in_ms);
  auto events = m.listener->events();
  // Exactly one notice for the closing, not one for each thing that closing touches.
  EXPECT_EQ(std::count(events.begin(), events.end(), "changed"), changes + 1);
}

TEST_F(PairingServiceTest, TheWindowTimerClosesTheWindowAndOpeningAgainMovesIt) {
  ServiceMachine m{m_network, 1500ms};
  ASSERT_TRUE(m.service->enable(std::nullopt));
  ASSERT_TRUE(m.state->set_pairing_open("main", true));
  // A closed window reads as 0, so the comparisons below fail plainly instead of reading an empty
  // optional.
  auto closes_in = [&] { return m.service->state()->closes_in_ms.value_or(0); };
  // Lets more than 500 of the 1500 ms go by. Reopening puts the remaining time back near 1500,
  // clearly above the value under 1000 noted next.
  ASSERT_TRUE(eventually([&] { return closes_in() < 1000; }));
  const auto before = closes_in();
  // Taken before the reopening, so the span measured from here cannot come out shorter than the
  // second timer's run.
  const auto reopened = Clock::now();
  ASSERT_TRUE(m.state->set_pairing_open("main", true));
  EXPECT_GT(closes_in(), before);
  auto endpoint = m.endpoint();
  ASSERT_TRUE(eventually([&] { return !m.service->state()->closes_in_ms; }));
  // The first timer, due well before, was aborted: only the second closed the window.
  EXPECT_GE(Clock::now() - reopened, 1400ms);
  EXPECT_TRUE(eventually([&] { return endpoint->is_closed(); }));
}

TEST_F(PairingServiceTest, ClosingTheWindowAnswersWaitingQuestionsWithNo) {
  ServiceMachine m{m_network};
  ASSERT_TRUE(m.service->enable(std::nullopt));
  ASSERT_TRUE(m.state->set_pairing_open("main", true));
  // The question is registered directly under a fresh id, so no second machine and no exchange are
  // needed.
  auto slot = m.service->core().register_answer(m.service->core().next_request_id());
  // Waits on a thread of its own, because this one has to close the window meanwhile.
  auto answer = std::async(std::launch::async, [&] { return slot->wait(Clock::now() + 10s); });
  ASSERT_TRUE(m.state->set_pairing_open("main", false));
  EXPECT_FALSE(answer.get());
}

TEST_F(PairingServiceTest, RenamingTable) {
  ServiceMachine m{m_network};
  const EndpointId other = endpoint_id_filled(7);
  ASSERT_TRUE(m.service->core().record_peer("old", other));
  struct Case {
    std::string name;
    std::string id;
    std::string new_name;
    std::string code;  // empty: renamed
  };
  // The rows share one machine and run in order. "  new name " is stored as "new name", and the
  // last row gives that name again, which must succeed and leave the list as it is. The refused
  // rows come first and must not have changed the entry.
  const Case cases[] = {
      {"blank name", endpoint_id_to_string(other), "  ", "nameMissing"},
      {"unknown id", endpoint_id_to_string(endpoint_id_filled(8)), "x", "notPaired"},
      {"malformed id", "zz", "x", "notPaired"},
      {"id with blanks is not trimmed", " " + endpoint_id_to_string(other), "x", "notPaired"},
      {"renamed, trimmed", endpoint_id_to_string(other), "  new name ", ""},
      {"same name again", endpoint_id_to_string(other), "new name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto renamed = m.service->rename(c.id, c.new_name);
    if (c.code.empty()) {
      ASSERT_TRUE(renamed);
      // Read from the directory and not from the service, so the new name must have been written
      // by the time rename() returns.
      EXPECT_EQ(read_paired_machines(m.dir.path()).value(), (PairedList{{"new name", other}}));
      EXPECT_EQ(m.listener->events().back(), "changed");
    } else {
      ASSERT_FALSE(renamed);
      EXPECT_EQ(pairing_error_to_command_error(renamed.error()).code(), c.code);
    }
  }
  EXPECT_EQ(pairing_error_to_command_error(PairingError::name_missing()).message(), "A remote needs a name");
  EXPECT_EQ(pairing_error_to_command_error(PairingError::not_paired()).message(),
            "This machine is not paired with that machine (any more)");
}

TEST_F(PairingServiceTest, AnsweringAnUnknownQuestionChangesNothing) {
  ServiceMachine m{m_network};
  // No question 42 is registered, so this answer has nowhere to go and must be dropped quietly.
  m.service->answer(42, true);
  auto slot = m.service->core().register_answer(43);
  m.service->answer(43, true);
  // The deadline is already now, so wait() can only return an answer it holds: one given before
  // anybody waited is kept.
  EXPECT_TRUE(slot->wait(Clock::now()));
}

TEST_F(PairingServiceTest, TwoServicesPairThroughTheirEndpoints) {
  ServiceMachine responder{m_network}, initiator{m_network};
  ASSERT_TRUE(responder.service->enable(std::nullopt));
  ASSERT_TRUE(responder.state->set_pairing_open("main", true));
  ASSERT_TRUE(initiator.service->enable(std::nullopt));
  ASSERT_TRUE(initiator.state->set_pairing_open("main", true));
  // The responder is asked twice, first whether to take part and then about the check. Both
  // handlers answer from inside the callback, so a question must be able to take its answer before
  // the exchange starts waiting for it. They are set before pair() so that no callback meets a
  // half-set handler.
  responder.listener->on_asked = [&](const AskedRequest& r) { responder.service->answer(r.id, true); };
  responder.listener->on_request = [&](const PairRequest& r) { responder.service->answer(r.id, true); };

  // Blanks and a line break around a pasted invitation are accepted, unlike around the id given to
  // rename().
  const std::string invitation = "  " + endpoint_id_to_string(responder.id()) + "\n";
  std::string check;
  auto paired = initiator.service->pair(invitation, [&](const PairRequest& r) {
    check = r.check;
    initiator.service->answer(r.id, true);
  });
  ASSERT_TRUE(paired) << paired.error().debug();
  EXPECT_EQ(paired->endpoint_id, responder.id());
  // Both users must have been shown the same check, and the responder exactly once.
  EXPECT_EQ(responder.listener->checks(), std::vector<std::string>{check});
  // The responder finishes on its own thread, possibly after pair() has returned to the initiator,
  // hence the polling.
  EXPECT_TRUE(eventually([&] { return responder.service->paired_machines_snapshot()->size() == 1; }));
  EXPECT_EQ(responder.service->paired_machines_snapshot()->front().endpoint_id, initiator.id());
}

TEST_F(PairingServiceTest, PairingRefusalsBeforeAnyoneIsContacted) {
  ServiceMachine m{m_network};
  const std::string someone = endpoint_id_to_string(endpoint_id_filled(9));
  auto code_of = [&](std::string_view id) {
    // None of these attempts gets as far as a request, so the callback is left empty.
    auto paired = m.service->pair(id, {});
    return paired ? std::string{} : std::string{pairing_error_to_command_error(paired.error()).code()};
  };
  // The id is well formed, so the refusal can only come from the service being off.
  EXPECT_EQ(code_of(someone), "pairingOff");
  ASSERT_TRUE(m.service->enable(std::nullopt));
  ASSERT_TRUE(m.state->set_pairing_open("main", true));
  EXPECT_EQ(code_of("not an invitation"), "noInvitation");
  EXPECT_EQ(pairing_error_to_command_error(PairingError::no_invitation()).message(),
            "This is not an invitation. Copy it on the other machine and paste all of it");
  {
    // Stands for an exchange under way by holding the lock that pairings take. pair() must refuse
    // instead of waiting for it; the block's end releases the lock before the next attempt.
    std::unique_lock busy{m.service->core().pairing_lock()};
    EXPECT_EQ(code_of(someone), "pairingBusy");
  }
  EXPECT_EQ(pairing_error_to_command_error(PairingError::busy()).message(),
            "This machine is in another pairing: finish that one first");
  // Nobody has that id on the network.
  auto unreachable = m.service->pair(someone, {});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(pairing_error_to_command_error(unreachable.error()).message(),
            "Could not reach the other machine: the other machine was not reached");
}

// The user closes the pairing window while this machine still dials the other one: the command ends as
// declined at once rather than after the dial's limit.
TEST_F(PairingServiceTest, ClosingTheWindowCallsOffADialUnderWay) {
  PairingTimeouts timeouts = testing::short_timeouts();
  timeouts.dial = 60s;
  ServiceMachine m{m_network, 300s, timeouts};
  ASSERT_TRUE(m.service->enable(std::nullopt));
  ASSERT_TRUE(m.state->set_pairing_open("main", true));
  const EndpointId silent = endpoint_id_filled(9);
  // The network has to know the id as one that stays silent. An unknown id would end the attempt
  // as not reached and leave no dial to call off.
  m_network.add_silent(silent);
  auto paired =
      std::async(std::launch::async, [&] { return m.service->pair(endpoint_id_to_string(silent), {}); });
  // Closing before the dial has begun would take another path than the one tested here.
  ASSERT_TRUE(m_network.wait_for_silent_dial(10s));
  ASSERT_TRUE(m.state->set_pairing_open("main", false));
  // The dial has a minute left: only the notice can end it within this bound.
  ASSERT_EQ(paired.wait_for(30s), std::future_status::ready);
  auto result = paired.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, PairingErrorKind::declined);
}

TEST_F(PairingServiceTest, RemovingAMachineThatCannotBeReached) {
  ServiceMachine m{m_network};
  const EndpointId offline = endpoint_id_filled(9);
  ASSERT_TRUE(m.service->core().record_peer("offline", offline));
  ASSERT_TRUE(m.service->enable(std::nullopt));
  auto endpoint = m.endpoint();
  ASSERT_TRUE(endpoint);

  // The result has two layers: the outer one says that the removal worked, the inner bool whether
  // the other machine was told. Id 9 is not on the network, so the machine is removed here and the
  // inner value is false.
  auto removed = m.service->remove(endpoint_id_to_string(offline));
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_EQ(read_paired_machines(m.dir.path()).value(), PairedList{});
  // The whole list is compared without polling: the notices must be out, in this order, when
  // remove() returns.
  EXPECT_EQ(m.listener->events(),
            (std::vector<std::string>{"changed", "forgotten " + endpoint_id_to_string(offline), "changed"}));
  // The last paired machine went with the window closed: the endpoint stops.
  EXPECT_TRUE(eventually([&] { return endpoint->is_closed(); }));

  // Again, and with text that is no id: nothing to remove, nobody told.
  EXPECT_TRUE(m.service->remove(endpoint_id_to_string(offline)).value());
  // Both calls give true: with nothing on the list no machine is left untold, so false stays
  // reserved for a removed machine that did not hear of it.
  EXPECT_TRUE(m.service->remove("no id").value());
}

TEST_F(PairingServiceTest, RemovingTellsTheOtherMachineWhichForgetsThisOne) {
  ServiceMachine a{m_network}, b{m_network};
  ASSERT_TRUE(a.service->enable(std::nullopt));
  ASSERT_TRUE(a.state->set_pairing_open("main", true));
  ASSERT_TRUE(b.service->enable(std::nullopt));
  ASSERT_TRUE(b.state->set_pairing_open("main", true));
  // The windows were opened first because both ids need running endpoints. The pairing is then
  // written on each side directly, without an exchange.
  ASSERT_TRUE(a.service->core().record_peer("b", b.id()));
  ASSERT_TRUE(b.service->core().record_peer("a", a.id()));

  auto removed = a.service->remove(endpoint_id_to_string(b.id()));
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  // Not polled: the inner true above means that b has already dropped a. The notice to b's
  // listener may come later and is awaited.
  EXPECT_EQ(b.service->paired_machines_snapshot().value(), PairedList{});
  EXPECT_TRUE(b.listener->wait_for("forgotten " + endpoint_id_to_string(a.id())));
}

TEST_F(PairingServiceTest, HostConnectionsOfMachinesThatAreNotPairedAreRefused) {
  ServiceMachine m{m_network};
  ASSERT_TRUE(m.service->enable(std::nullopt));
  ASSERT_TRUE(m.state->set_pairing_open("main", true));
  // Id 5 was never recorded. The open pairing window makes no difference: host connections are for
  // paired machines only.
  auto link = m.endpoint()->receive_host_connection(endpoint_id_filled(5));
  ASSERT_TRUE(eventually([&] { return link->closed_by_peer().has_value(); }));
  EXPECT_EQ(link->closed_by_peer()->code, 1u);
  EXPECT_EQ(link->closed_by_peer()->reason, "refused");
}

TEST_F(PairingServiceTest, UnpairingCutsOffTheMachinesServedHostConnection) {
  ServiceMachine m{m_network};
  const EndpointId other = endpoint_id_filled(5);
  ASSERT_TRUE(m.service->core().record_peer("other", other));
  ASSERT_TRUE(m.service->enable(std::nullopt));
  std::promise<void> serving, release;
  auto released = release.get_future().share();
  // Stands in for serving a host: it reports that it has begun, then stays inside until released.
  // It must be set before the connection arrives. The shared future is copied into the handler,
  // and the wait is bounded so that the task ends in any case.
  m.endpoint()->m_serve_host = [&serving, released] {
    serving.set_value();
    released.wait_for(10s);
  };
  auto link = m.endpoint()->receive_host_connection(other);
  // The handler has to be running before the removal, or there would be no served connection to
  // cut off.
  ASSERT_EQ(serving.get_future().wait_for(10s), std::future_status::ready);

  // Only the outer result is checked: no machine runs under id 5, so whether it was told is not
  // the matter here.
  ASSERT_TRUE(m.service->remove(endpoint_id_to_string(other)));
  ASSERT_TRUE(eventually([&] { return link->closed_by_peer().has_value(); }));
  EXPECT_EQ(link->closed_by_peer()->code, 1u);
  // The code is the same as for a refused connection; the reason tells the two apart.
  EXPECT_EQ(link->closed_by_peer()->reason, "cut off");
  // Released only after the close was seen: cutting the connection off does not wait for the
  // handler to return.
  release.set_value();
}

TEST_F(PairingServiceTest, NearbyMachinesShowWhileTheWindowIsOpen) {
  ServiceMachine m{m_network};
  // Keeps the endpoint running while the window is closed, which the first discovery below needs.
  ASSERT_TRUE(m.service->core().record_peer("paired", endpoint_id_filled(1)));
  ASSERT_TRUE(m.service->enable(std::nullopt));
  auto endpoint = m.endpoint();
  const EndpointId low = endpoint_id_filled(2), high = endpoint_id_filled(3);
  auto nearby = [&] { return m.service->state()->nearby; };

  // Heard with the window closed: kept, but neither shown nor announced.
  endpoint->discover(Discovered{high, "zeta"});
  // The discovery is handled in its own time and a closed window shows nothing, so each try opens
  // the window, looks and closes it again.
  ASSERT_TRUE(eventually([&] {
    if (!m.state->set_pairing_open("main", true)) return false;
    const bool found = nearby().size() == 1;
    (void)m.state->set_pairing_open("main", false);
    return found;
  }));
  auto changes = [&] {
    auto events = m.listener->events();
    return std::count(events.begin(), events.end(), "changed");
  };

  ASSERT_TRUE(m.state->set_pairing_open("main", true));
  // Counted after the opening, whose own notice must not be taken for one about a nearby machine.
  auto before = changes();
  endpoint->discover(Discovered{low, "alpha"});
  endpoint->discover(Discovered{endpoint->id(), "me"});  // this machine's own record
  ASSERT_TRUE(eventually([&] { return nearby().size() == 2; }));
  // The order is not that of arrival: zeta was heard first and still comes second.
  EXPECT_EQ(nearby(), (std::vector<NearbyMachine>{{low, "alpha"}, {high, "zeta"}}));
  // One more notice for alpha and none for this machine's own record.
  EXPECT_TRUE(eventually([&] { return changes() == before + 1; }));

  endpoint->discover(Discovered{high, std::nullopt});  // closed its window: no name any more
  // The other way off the list: the record ran out instead of losing its name.
  endpoint->discover(Expired{low});
  EXPECT_TRUE(eventually([&] { return nearby().empty(); }));
}

TEST_F(PairingServiceTest, APairedMachineHeardOnTheNetworkIsToldAsFound) {
  ServiceMachine m{m_network};
  const EndpointId paired = endpoint_id_filled(1), stranger = endpoint_id_filled(2);
  ASSERT_TRUE(m.service->core().record_peer("paired", paired));
  ASSERT_TRUE(m.service->enable(std::nullopt));
  auto endpoint = m.endpoint();
  // Collects the ids from events such as "found" plus a blank and the id. The prefix has 6
  // characters, so substr(6) leaves the id, and rfind() from position 0 matches it only at the
  // start of the event.
  auto found = [&] {
    std::vector<std::string> told;
    for (const auto& event : m.listener->events())
      if (event.rfind("found ", 0) == 0) told.push_back(event.substr(6));
    return told;
  };
  // Heard without a name, as a paired machine that is not open for pairing announces itself; a machine that
  // is not paired, and this machine's own record, are no news.
  endpoint->discover(Discovered{stranger, std::nullopt});
  endpoint->discover(Discovered{endpoint->id(), std::nullopt});
  endpoint->discover(Discovered{paired, std::nullopt});
  ASSERT_TRUE(m.listener->wait_for("found "));
  // Gone quiet and heard again: found again.
  endpoint->discover(Expired{paired});
  endpoint->discover(Discovered{paired, std::nullopt});
  ASSERT_TRUE(eventually([&] { return found().size() == 2; }));
  // Comparing the whole list also shows that the stranger and this machine itself were not told as
  // found.
  EXPECT_EQ(found(), (std::vector<std::string>(2, endpoint_id_to_string(paired))));
}

TEST_F(PairingServiceTest, ShuttingDownDuringAnExchangeEndsIt) {
  ServiceMachine responder{m_network}, initiator{m_network};
  for (ServiceMachine* m : {&responder, &initiator}) {
    ASSERT_TRUE(m->service->enable(std::nullopt));
    ASSERT_TRUE(m->state->set_pairing_open("main", true));
  }
  // pair() returns only when the exchange is over, so it runs on a thread of its own.
  auto paired = std::async(
      std::launch::async, [&] { return initiator.service->pair(endpoint_id_to_string(responder.id()), {}); });
  // The responder's user is asked and does not answer; the application exits meanwhile.
  ASSERT_TRUE(responder.listener->wait_for("asked"));
  // Comes after the question is out, so that there is an exchange waiting to be ended.
  responder.service->pairing_shutdown();
  auto result = paired.get();
  ASSERT_FALSE(result);
  // To the initiator the other side's exit looks like a no, not like a machine that was not
  // reached.
  EXPECT_EQ(result.error().kind, PairingErrorKind::declined);
  EXPECT_TRUE(responder.listener->wait_for("ended"));
}

}  // namespace
}  // namespace velto::pairing
