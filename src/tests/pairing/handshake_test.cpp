/*
 * Runs the pairing and unpairing exchanges between two machines in one process, joined by a socket
 * pair. The messages go in a fixed order: the initiator sends a commitment to its nonce, the
 * responder answers with an offer, and the initiator then reveals the nonce. Both users then
 * confirm a six-digit code before either side records the other. Some tests run both real sides,
 * with the responder on a thread of its own, while others play one side by hand to stay silent or
 * break the order. Results are read from the returned value, the stored lists and the listeners'
 * event logs, once the responder thread has been joined.
 */
#include "src/pairing/handshake.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "src/tests/pairing/pairing_test_support.h"
#include "src/tests/pairing/socket_link.h"

namespace velto::pairing {
namespace {

using testing::Machine;
using testing::SocketLink;

TEST(ConfirmationCode, HashesProtocolIdsAndNoncesInOrder) {
  const EndpointId a = endpoint_id_filled(1), b = endpoint_id_filled(2);
  const std::vector<uint8_t> n1(32, 3), n2(32, 4);
  // Read as one big-endian number, 2a 20 5b ab is 706763691, and its last six decimal digits are
  // the code.
  EXPECT_EQ(confirmation_code(a, b, n1, n2), "763691");  // digest 2a 20 5b ab
  // Swapping the ids or the nonces changes the code, so both sides must pass them in the same role
  // order rather than as "mine" and "theirs".
  EXPECT_NE(confirmation_code(b, a, n1, n2), "763691");
  EXPECT_NE(confirmation_code(a, b, n2, n1), "763691");
  // A peer nonce of another length enters with the length it has.
  EXPECT_EQ(confirmation_code(a, b, n1, std::vector<uint8_t>(5, 4)), "470383");
}

// Holds one pair of machines and the link between them. Tests that need the real code on only one
// side use the other end of the link directly.
class HandshakeTest : public ::testing::Test {
 protected:
  HandshakeTest() : m_initiator{0x11}, m_responder{0x22} {
    auto [i, r] = SocketLink::pair(m_initiator.id, m_responder.id);
    m_initiator_link = i;
    m_responder_link = r;
  }

  // Runs both sides; the responder is open unless `open` says otherwise.
  PairingResult<PairedMachine> exchange(bool open = true) {
    // Each side blocks on messages from the other, so they cannot share a thread. The responder
    // gets its own and the initiator runs on the test's.
    std::thread responder{[&] {
      run_responder(*m_responder.core, *m_responder_link,
                    ResponderSide{m_responder.id, [open] { return open; }, [this] { ++m_follows; }});
    }};
    CancelWatch cancel{m_initiator.core->cancel_notice()};
    // Ties the link to the watch. Tests that build their own CancelWatch leave this out, so only
    // exchanges run through here cover a notice acting on an attached link.
    cancel.attach(m_initiator_link);
    auto result = run_initiator(*m_initiator.core, *m_initiator_link,
                                InitiatorSide{m_initiator.id, "initiator box",
                                              [this](const PairRequest& r) {
                                                // Plays the initiator's user: notes the code for
                                                // comparison and answers through the slot of that
                                                // request id. The slot may be gone already, so it is
                                                // tested before use.
                                                m_initiator_check = r.check;
                                                if (auto slot = m_initiator.core->take_answer(r.id))
                                                  slot->give(m_initiator_confirms);
                                              }},
                                cancel);
    // Joined before returning, so the responder's list, events and m_follows are final when the
    // test looks at them.
    responder.join();
    return result;
  }

  Machine m_initiator;
  Machine m_responder;
  std::shared_ptr<SocketLink> m_initiator_link;
  std::shared_ptr<SocketLink> m_responder_link;
  bool m_initiator_confirms = true;
  std::string m_initiator_check;
  // Atomic because the responder's thread raises it. It counts calls of the last callback in
  // ResponderSide, which the unpairing tests expect only when a listed machine is forgotten.
  std::atomic<int> m_follows{0};
};

TEST_F(HandshakeTest, BothConfirmTheSameCodeAndRecordEachOther) {
  testing::answer_all(m_responder, true, true);
  auto paired = exchange();
  ASSERT_TRUE(paired) << paired.error().debug();
  // Both machines run in this process, so the responder introduces itself by the real name of this
  // one; the initiator's name is the one passed in by exchange().
  EXPECT_EQ(paired->name, this_machine_name());
  EXPECT_EQ(paired->endpoint_id, m_responder.id);

  ASSERT_EQ(m_responder.listener->checks().size(), 1u);
  // Both users must have seen the same digits, since comparing them is the whole point of the
  // code.
  EXPECT_EQ(m_responder.listener->checks()[0], m_initiator_check);
  EXPECT_EQ(m_initiator_check.size(), 6u);

  EXPECT_EQ(m_responder.core->paired_machines_snapshot().value(),
            (PairedList{{"initiator box", m_initiator.id}}));
  // The initiator's list is read from its file rather than from memory, which proves that the
  // pairing was written to disk.
  EXPECT_EQ(read_paired_machines(m_initiator.dir.path()).value(),
            (PairedList{{this_machine_name(), m_responder.id}}));
  // One request id for everything the responder's user saw, ended once.
  EXPECT_EQ(
      m_responder.listener->events(),
      (std::vector<std::string>{"asked 1 initiator box", "request 1 initiator box", "ended 1", "changed"}));
  // The initiator's listener gets no "asked" or "request", because its code goes to the callback
  // in InitiatorSide instead.
  EXPECT_EQ(m_initiator.listener->events(), (std::vector<std::string>{"ended 1", "changed"}));
  ASSERT_TRUE(m_initiator_link->closed_here());
  EXPECT_EQ(m_initiator_link->closed_here()->reason, "done");
  EXPECT_EQ(m_initiator_link->closed_here()->code, 0u);
}

TEST_F(HandshakeTest, PairingAgainKeepsTheStoredNameAndDoesNotRewriteTheFile) {
  ASSERT_TRUE(m_initiator.core->record_peer("named by me", m_responder.id));
  // Taken after the first record and before the exchange, so any rewrite by the exchange would
  // show as a later time.
  const auto before = std::filesystem::last_write_time(m_initiator.dir / "paired.json");
  testing::answer_all(m_responder, true, true);
  auto paired = exchange();
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->name, "named by me");
  EXPECT_EQ(std::filesystem::last_write_time(m_initiator.dir / "paired.json"), before);
  // Listeners are told of a change even though the stored list stayed as it was.
  EXPECT_EQ(m_initiator.listener->events().back(), "changed");
}

// Each row has one answer of no at a different point of the exchange. The initiator must see the
// same error kind for all of them, and neither side may keep a record.
TEST_F(HandshakeTest, RefusalsReadAsDeclined) {
  struct Case {
    std::string name;
    bool open;
    bool asked;
    bool responder_check;
    bool initiator_check;
  };
  const Case cases[] = {
      {"not open for pairing", false, true, true, true},
      {"responder's user refuses the request", true, false, true, true},
      {"responder's user declines the code", true, true, false, true},
      {"initiator's user declines the code", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh machines for each row: the lists start empty and request ids start again at 1, which
    // the "ended 1" count below relies on.
    Machine initiator{0x11}, responder{0x22};
    auto [i, r] = SocketLink::pair(initiator.id, responder.id);
    testing::answer_all(responder, c.asked, c.responder_check);
    // `r` is a structured binding, which lambdas could not capture directly before C++20, so it is
    // copied into a capture of its own. The copy also shares ownership of the link with the
    // thread.
    std::thread responding{[&, r = r] {
      run_responder(*responder.core, *r, ResponderSide{responder.id, [&] { return c.open; }, {}});
    }};
    CancelWatch cancel{initiator.core->cancel_notice()};
    auto result =
        run_initiator(*initiator.core, *i,
                      InitiatorSide{initiator.id, "i",
                                    [&](const PairRequest& request) {
                                      initiator.core->take_answer(request.id)->give(c.initiator_check);
                                    }},
                      cancel);
    responding.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PairingErrorKind::declined);
    EXPECT_EQ(responder.core->paired_machines_snapshot().value(), PairedList{});
    EXPECT_EQ(initiator.core->paired_machines_snapshot().value(), PairedList{});
    auto events = responder.listener->events();
    if (c.open) {
      // Whatever happened after the question, it was ended exactly once.
      EXPECT_EQ(std::count(events.begin(), events.end(), "ended 1"), 1);
    } else {
      // A machine that is not open refuses without troubling its user, so there is no question to
      // end either.
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(HandshakeTest, AResponderInAnotherExchangeDeclines) {
  // Held until the test ends. The responder must therefore decline as soon as it finds the lock
  // taken; if it waited for it, exchange() would not return.
  std::unique_lock busy{m_responder.core->pairing_lock()};
  testing::answer_all(m_responder, true, true);
  auto result = exchange();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, PairingErrorKind::declined);
  // The user is not asked about a request that cannot go ahead.
  EXPECT_TRUE(m_responder.listener->events().empty());
}

TEST_F(HandshakeTest, AnUnansweredQuestionDeclinesAfterTheUsersTime) {
  // Nobody answers the responder's first question; its 2 s run out before the initiator's 3 s for the offer.
  auto result = exchange();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, PairingErrorKind::declined);
  // There is no "request" event, as the exchange ended before there was a code to show, but the
  // question is still ended so that it does not stay on screen.
  EXPECT_EQ(m_responder.listener->events(), (std::vector<std::string>{"asked 1 initiator box", "ended 1"}));
}

TEST_F(HandshakeTest, NoOfferInTimeIsUnreachable) {
  // A peer that takes the pair request and says nothing.
  std::thread silent{[&] { (void)read_message(m_responder_link->reader()); }};
  // The silent thread ends after one message, but the fixture still holds its end of the link. The
  // initiator thus meets silence and not a closed connection, and has to run into its own time
  // limit.
  CancelWatch cancel{m_initiator.core->cancel_notice()};
  auto result =
      run_initiator(*m_initiator.core, *m_initiator_link, InitiatorSide{m_initiator.id, "i", {}}, cancel);
  silent.join();
  ASSERT_FALSE(result);
  // Differs from a refusal: no answer at all is reported as unreachable, an answer of no as
  // declined.
  EXPECT_EQ(result.error().kind, PairingErrorKind::unreachable);
  EXPECT_EQ(pairing_error_to_command_error(result.error()).message(),
            "Could not reach the other machine: no answer in time");
}

TEST_F(HandshakeTest, AWrongRevealEndsTheResponderWithoutAnAnswer) {
  testing::answer_all(m_responder, true, true);
  std::thread responder{[&] {
    run_responder(*m_responder.core, *m_responder_link,
                  ResponderSide{m_responder.id, [] { return true; }, {}});
  }};
  // An initiator that commits to one number and reveals another.
  auto committed = random_nonce().value();
  // Two independent random numbers of 32 bytes, so the reveal does not match the commitment.
  auto revealed = random_nonce().value();
  auto& link = *m_initiator_link;
  ASSERT_TRUE(write_message(link.writer(), message::Pair{"cheat", commitment_of(committed.data(), 32)}));
  // The offer comes before the reveal because the responder must fix its own number while it knows
  // only the commitment. It also waits for the user's yes, which answer_all gives.
  auto offer = read_message_within(link.reader(), std::chrono::seconds{2});
  ASSERT_TRUE(offer && offer->is<message::Offer>());
  ASSERT_TRUE(write_message(link.writer(), message::Reveal{nonce_text(revealed)}));
  // The responder drops the connection unanswered: the next read ends without a message.
  EXPECT_FALSE(read_message_within(link.reader(), std::chrono::seconds{2}));
  responder.join();
  // The responder's user accepted the request but was not shown a code: the mismatch is found
  // before that step.
  EXPECT_EQ(m_responder.listener->events(), (std::vector<std::string>{"asked 1 cheat", "ended 1"}));
  EXPECT_EQ(m_responder.core->paired_machines_snapshot().value(), PairedList{});
}

TEST_F(HandshakeTest, ARevealInUppercaseDigitsIsNotTheCommittedNumber) {
  testing::answer_all(m_responder, true, true);
  std::thread responder{[&] {
    run_responder(*m_responder.core, *m_responder_link,
                  ResponderSide{m_responder.id, [] { return true; }, {}});
  }};
  Nonce nonce{};
  // A fixed number gives the same commitment on each run, so the outcome does not depend on which
  // digits chance brings.
  nonce.fill(0xab);
  auto& link = *m_initiator_link;
  std::string commitment = commitment_of(nonce.data(), 32);
  // Here it is the commitment that is sent in uppercase, while the number revealed is the right
  // one. The responder compares the digits as text, so a difference in case alone counts as a
  // mismatch.
  for (char& c : commitment) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(write_message(link.writer(), message::Pair{"x", commitment}));
  ASSERT_TRUE(read_message_within(link.reader(), std::chrono::seconds{2}));
  ASSERT_TRUE(write_message(link.writer(), message::Reveal{nonce_text(nonce)}));
  responder.join();
  // No code was shown, so the exchange stopped at the reveal.
  EXPECT_TRUE(m_responder.listener->checks().empty());
}

TEST_F(HandshakeTest, TheCancelNoticeBeforeTheCodeDeclines) {
  // The responder's user is slow; meanwhile this machine's pairing window closes.
  m_responder.listener->on_asked = [&](const AskedRequest&) { m_initiator.core->empty_pending_answers(); };
  auto result = exchange();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, PairingErrorKind::declined);
  // The initiator must close the link itself, so that the responder is not left waiting for a
  // reveal.
  EXPECT_TRUE(m_initiator_link->closed_here());
}

TEST_F(HandshakeTest, TheCancelNoticeAfterTheCodeReadsAsNo) {
  testing::answer_all(m_responder, true, true);
  std::thread responder{[&] {
    run_responder(*m_responder.core, *m_responder_link,
                  ResponderSide{m_responder.id, [] { return true; }, {}});
  }};
  CancelWatch cancel{m_initiator.core->cancel_notice()};
  // The callback empties the pending answers instead of giving one. The initiator's own question
  // thus ends without an answer, which has to count as no although the responder's user says yes
  // to everything.
  auto result =
      run_initiator(*m_initiator.core, *m_initiator_link,
                    InitiatorSide{m_initiator.id, "i",
                                  [&](const PairRequest&) { m_initiator.core->empty_pending_answers(); }},
                    cancel);
  responder.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, PairingErrorKind::declined);
  // The responder's user confirmed, yet nothing may be recorded there: one yes is not enough
  // without the other side's.
  EXPECT_EQ(m_responder.core->paired_machines_snapshot().value(), PairedList{});
}

TEST_F(HandshakeTest, UnpairingForgetsOnBothSidesOfTheExchange) {
  // Only the responder has a record here, so what the test watches is the effect of the unpair
  // message on the machine that receives it.
  ASSERT_TRUE(m_responder.core->record_peer("initiator", m_initiator.id));
  // The callback that says whether pairing is open is left empty: forgetting a peer must work
  // without consulting it.
  std::thread responder{[&] {
    run_responder(*m_responder.core, *m_responder_link,
                  ResponderSide{m_responder.id, {}, [this] { ++m_follows; }});
  }};
  EXPECT_TRUE(tell_unpaired(*m_initiator.core, *m_initiator_link));
  responder.join();
  EXPECT_EQ(m_responder.core->paired_machines_snapshot().value(), PairedList{});
  // The forgotten machine is reported by its id, not its stored name, and before the general
  // "changed".
  EXPECT_EQ(m_responder.listener->events(),
            (std::vector<std::string>{"forgotten " + endpoint_id_to_string(m_initiator.id), "changed"}));
  EXPECT_EQ(m_follows.load(), 1);
}

// The sender gets the same success as for a listed machine, so it can finish its own side, while
// the responder has nothing to remove and reports no event.
TEST_F(HandshakeTest, AnUnpairOfAnUnlistedMachineIsAnsweredDoneAllTheSame) {
  std::thread responder{[&] {
    run_responder(*m_responder.core, *m_responder_link,
                  ResponderSide{m_responder.id, {}, [this] { ++m_follows; }});
  }};
  EXPECT_TRUE(tell_unpaired(*m_initiator.core, *m_initiator_link));
  responder.join();
  EXPECT_TRUE(m_responder.listener->events().empty());
  EXPECT_EQ(m_follows.load(), 0);
}

TEST_F(HandshakeTest, UnpairingWithoutAnAnswerIsFalse) {
  // Takes the message and sends nothing back. tell_unpaired() must then give up and return false
  // rather than block for good or report success.
  std::thread silent{[&] { (void)read_message(m_responder_link->reader()); }};
  EXPECT_FALSE(tell_unpaired(*m_initiator.core, *m_initiator_link));
  silent.join();
}

}  // namespace
}  // namespace velto::pairing
