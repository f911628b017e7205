/*
 * Runs the pairing conversation over one link as blocking steps, with a time limit on each read.
 * The initiator sends pair, reads the offer and reveals its number; the responder reads pair, asks
 * its user, sends the offer and checks the reveal. Both then derive the code and meet in
 * await_decision, and the peer is recorded only after that returns yes. The core supplies time
 * limits, request ids and answer slots; a slot is where a user's answer arrives, and closing it
 * makes a waiting exchange read no.
 */
#include "src/pairing/handshake.h"

#include <fmt/format.h>
#include <sodium.h>

#include <condition_variable>
#include <thread>
#include <vector>

#include "host/base/log.h"

namespace velto::pairing {
namespace {

using host::base::IoError;
using host::base::IoStatus;

auto logger() {
  return host::base::log::target("velto_lib::pairing");
}

// sodium_init returns 0 the first time, 1 when the library was already initialised and -1 on
// failure, so zero or more means ready. The static runs it once, even with several threads
// calling, and a failure is remembered as well.
bool sodium_ready() {
  static const bool s_ready = ::sodium_init() >= 0;
  return s_ready;
}

// The deadline `limit` from now.
Clock::time_point within(Clock::duration limit) {
  return Clock::now() + limit;
}

void close_done(PairingLink& link) {
  link.close(close_done_code, close_done_reason);
}

IoStatus send_declined(PairingLink& link, Clock::duration limit) {
  return finish_with_message(link, message::Declined{}, limit);
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers and the code

std::optional<Nonce> random_nonce() {
  if (!sodium_ready()) return std::nullopt;
  Nonce nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  return nonce;
}

std::string confirmation_code(const EndpointId& initiator, const EndpointId& responder,
                              std::span<const uint8_t> initiator_nonce,
                              std::span<const uint8_t> responder_nonce) {
  // Both machines must feed the same bytes in the same order, or their users see different codes.
  // The initiator's values go first whichever side is computing.
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(pair_protocol.data()),
                            pair_protocol.size());
  crypto_hash_sha256_update(&state, initiator.bytes.data(), initiator.bytes.size());
  crypto_hash_sha256_update(&state, responder.bytes.data(), responder.bytes.size());
  crypto_hash_sha256_update(&state, initiator_nonce.data(), initiator_nonce.size());
  crypto_hash_sha256_update(&state, responder_nonce.data(), responder_nonce.size());
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  // Assembled by shifts, so the result does not depend on the machine's byte order. A digest
  // starting 00 0f 42 41 gives 1,000,001, whose remainder is 1, shown as "000001"; the padding
  // keeps the leading zeros.
  const uint32_t head = static_cast<uint32_t>(digest[0]) << 24 | static_cast<uint32_t>(digest[1]) << 16 |
                        static_cast<uint32_t>(digest[2]) << 8 | static_cast<uint32_t>(digest[3]);
  return fmt::format("{:06}", head % 1'000'000);
}

// Only a failed write or finish is reported. The wait gives the peer time to read the message
// before the caller goes on to let go of the connection.
IoStatus finish_with_message(PairingLink& link, const Message& message, Clock::duration limit) {
  VELTO_TRY_VOID(write_message(link.writer(), message));
  VELTO_TRY_VOID(link.finish());
  (void)link.wait_closed(within(limit));
  return host::base::io_ok();
}

// ---------------------------------------------------------------------------
// Cancel watch

CancelWatch::CancelWatch(CancelNotice& notice)
    : m_subscription{notice.subscribe([this] {
        // The connection is copied under the lock but closed after it is released, so a slow close
        // does not hold up attach, fired or stop.
        std::shared_ptr<Closable> connection;
        {
          std::scoped_lock lock{m_mutex};
          if (m_stopped) return;
          m_fired = true;
          connection = m_connection;
        }
        // Requested even with no connection attached yet: during a dial the stop token is the only
        // thing that can end the wait.
        m_stop.request_stop();
        if (connection) connection->close(close_done_code, close_done_reason);
      })} {}

void CancelWatch::attach(std::shared_ptr<Closable> connection) {
  bool fired = false;
  {
    std::scoped_lock lock{m_mutex};
    m_connection = connection;
    // Covers a notice that fired before there was a connection to close. The flag and the pointer
    // change under one mutex, so whichever of the callback and this method comes second sees what
    // the first one did.
    fired = m_fired && !m_stopped;
  }
  if (fired && connection) connection->close(close_done_code, close_done_reason);
}

bool CancelWatch::fired() const {
  std::scoped_lock lock{m_mutex};
  return m_fired;
}

// Leaves m_fired as it is: a cancellation that came before this call stays visible through
// fired(), while a later one returns early in the callback and does not set it.
void CancelWatch::stop() {
  std::scoped_lock lock{m_mutex};
  m_stopped = true;
  m_connection.reset();
}

// ---------------------------------------------------------------------------
// Decision

bool await_decision(PairingCore& core, PairingLink& link, AnswerSlot& slot, Role role) {
  const PairingTimeouts& limits = core.timeouts();
  // Shared with the two helper threads by reference. It is declared outside their block, so it
  // outlives them.
  struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> local;
    std::optional<bool> peer;
    bool decided = false;
  } answers;
  // Stores one side's answer, chosen by member pointer, and wakes the deciding thread below.
  auto settle = [&](std::optional<bool> Answers::*which, bool value) {
    {
      std::scoped_lock lock{answers.mutex};
      answers.*which = value;
    }
    answers.changed.notify_all();
  };

  bool yes = false;
  {
    std::jthread local{[&] {
      bool confirmed = slot.wait(within(limits.user_answer));
      {
        // A decision already made leaves a late local answer unsent.
        std::scoped_lock lock{answers.mutex};
        if (answers.decided) return;
      }
      // A yes that could not be written counts as no, since the peer has not heard it.
      if (!write_message(link.writer(),
                         confirmed ? Message{message::Confirmed{}} : Message{message::Declined{}}))
        confirmed = false;
      settle(&Answers::local, confirmed);
    }};
    std::jthread peer{[&] {
      // A timeout, a broken connection or any message other than confirmed counts as the peer's
      // no.
      auto answer = read_message_within(link.reader(), limits.peer_answer);
      settle(&Answers::peer, answer && answer->is<message::Confirmed>());
    }};

    std::unique_lock lock{answers.mutex};
    answers.changed.wait(lock, [&] {
      // An empty optional does not compare equal to false, so an answer still awaited does not end
      // the wait. One no is enough to go on; a yes has to wait for the other side.
      return answers.local == false || answers.peer == false || (answers.local && answers.peer);
    });
    // Set under the same mutex that the local helper checks before it writes, so an answer
    // arriving after a peer's no is not sent.
    answers.decided = true;
    yes = answers.local == true && answers.peer == true;
    // The helpers take this mutex to report their answers, so it must be free before the block's
    // end joins them.
    lock.unlock();
    if (!yes) {
      // Abandons whichever answer is still awaited: the slot reads as no, the read fails.
      slot.close();
      close_done(link);
    }
  }  // both helpers are joined here

  if (yes) {
    // The two sides pair up here: the initiator writes done and waits for the close, while the
    // responder reads done and then closes below, which ends that wait early.
    if (role == Role::initiator) {
      (void)write_message(link.writer(), message::Done{});
      (void)link.wait_closed(within(limits.last_word));
    } else {
      (void)read_message_within(link.reader(), limits.last_word);
    }
  }
  close_done(link);
  return yes;
}

// ---------------------------------------------------------------------------
// Initiator

PairingResult<PairedMachine> run_initiator(PairingCore& core, PairingLink& link, const InitiatorSide& side,
                                           CancelWatch& cancel) {
  const PairingTimeouts& limits = core.timeouts();
  auto unreachable = [](const IoError& error) { return PairingError::unreachable(error.text()); };

  // The notice may have fired before this exchange began, for instance during the dial.
  if (cancel.fired()) return PairingError::declined();
  auto nonce = random_nonce();
  if (!nonce) return PairingError::unreachable("no random number");
  const std::string commitment = commitment_of(nonce->data(), nonce->size());

  auto sent = write_message(link.writer(), message::Pair{side.this_name, commitment});
  // Checked before the write's own result, here and after the later steps: a cancellation closes
  // the connection and so makes the step fail, and it must be reported as declined and not as
  // unreachable.
  if (cancel.fired()) return PairingError::declined();
  if (!sent) return unreachable(sent.error());

  auto answer = read_message_within(link.reader(), limits.offer);
  if (cancel.fired()) return PairingError::declined();
  if (!answer) return unreachable(answer.error());
  if (answer->is<message::Declined>()) {
    close_done(link);
    return PairingError::declined();
  }
  const auto* offer = std::get_if<message::Offer>(&*answer);
  if (!offer) return PairingError::unreachable("no offer");
  auto peer_nonce = decode_hex(offer->nonce);
  if (!peer_nonce) return PairingError::unreachable("not a random number");
  std::string peer_name = peer_name_or_default(offer->name);

  auto revealed = write_message(link.writer(), message::Reveal{nonce_text(*nonce)});
  if (cancel.fired()) return PairingError::declined();
  if (!revealed) return unreachable(revealed.error());

  const EndpointId peer_id = link.peer_id();
  const std::string code = confirmation_code(side.this_id, peer_id, *nonce, *peer_nonce);
  // The number is not needed once the code is computed. sodium_memzero is used because a plain
  // fill of memory that is not read again may be optimised away.
  sodium_memzero(nonce->data(), nonce->size());

  // The code is known: from here a cancellation empties the answers, so the local answer reads as no.
  const uint64_t id = core.next_request_id();
  // The slot is registered before the watch stops, which leaves no gap. A later cancellation finds
  // the slot among the answers; an earlier one may have missed it but left fired() true, so the
  // slot is closed here.
  auto slot = core.register_answer(id);
  cancel.stop();
  if (cancel.fired()) slot->close();
  if (side.on_request) side.on_request(PairRequest{id, peer_name, code});

  const bool confirmed = await_decision(core, link, *slot, Role::initiator);
  // Done before the result is looked at, so a declined request is ended like a confirmed one.
  core.take_answer(id);
  core.listener().request_ended(id);
  if (!confirmed) return PairingError::declined();

  // A failed save returns its error from here, and the listener is not told of a change.
  auto recorded = VELTO_TRY(core.record_peer(std::move(peer_name), peer_id));
  core.listener().changed();
  return recorded;
}

// ---------------------------------------------------------------------------
// Responder

namespace {

// An unpair request of the peer: forget it here too and answer done, whatever became of the file.
void receive_unpair(PairingCore& core, PairingLink& link, const ResponderSide& side) {
  const EndpointId peer = link.peer_id();
  auto removed = core.paired().change([&](PairedList& list) {
    return std::erase_if(list, [&](const PairedMachine& m) { return m.endpoint_id == peer; }) > 0;
  });
  // True only when the change went through and an entry was erased; an unpair request from an
  // unknown machine is still answered but triggers nothing else.
  const bool forgotten = removed && *removed;
  if (forgotten) {
    core.forget_machine(peer);
    core.listener().changed();
  }
  (void)finish_with_message(link, message::Done{}, core.timeouts().last_word);
  // Runs last, after the reply was attempted, because it may act on the endpoint that carries this
  // connection.
  if (forgotten && side.follow) side.follow();
}

// The user's answer to the asked question, or no when the connection closes first.
bool wait_for_asked_answer(PairingLink& link, AnswerSlot& slot, Clock::time_point deadline) {
  // Turns a closed connection into a no without waiting for the deadline. When the user answers
  // first, the thread's destructor requests the stop, which ends wait_closed, and joins.
  std::jthread closing{[&](std::stop_token stop) {
    if (link.wait_closed(deadline, stop)) slot.close();
  }};
  return slot.wait(deadline);
}

}  // namespace

void run_responder(PairingCore& core, PairingLink& link, const ResponderSide& side) {
  const PairingTimeouts& limits = core.timeouts();
  auto first = read_message_within(link.reader(), limits.request);
  if (!first) return;
  // Handled ahead of the open check and the pairing lock, so a peer can unpair while this machine
  // is closed for pairing or busy with another.
  if (first->is<message::Unpair>()) return receive_unpair(core, link, side);
  const auto* pair = std::get_if<message::Pair>(&*first);
  if (!pair) return;

  if (!side.is_open || !side.is_open()) {
    (void)send_declined(link, limits.last_word);
    return;
  }
  // Held through the waits for the user, so a second peer is declined at once and does not queue
  // behind them.
  std::unique_lock exchange{core.pairing_lock(), std::try_to_lock};
  if (!exchange.owns_lock()) {
    (void)send_declined(link, limits.last_word);
    return;
  }

  const EndpointId peer_id = link.peer_id();
  std::string peer_name = peer_name_or_default(pair->name);
  const std::string commitment = pair->commitment;
  const uint64_t id = core.next_request_id();
  // Every way out from here removes the slot and ends the request once.
  auto end_request = [&] {
    core.take_answer(id);
    core.listener().request_ended(id);
  };

  auto asked = core.register_answer(id);
  core.listener().asked(AskedRequest{id, peer_name});
  const bool agreed = wait_for_asked_answer(link, *asked, within(limits.user_answer));
  // Asked again because the user may have taken minutes, and the machine may have stopped being
  // open meanwhile.
  if (!agreed || !side.is_open()) {
    end_request();
    // Released first, as sending the refusal can wait for the peer to close; another pairing may
    // start in that time.
    exchange.unlock();
    (void)send_declined(link, limits.last_word);
    return;
  }

  auto nonce = random_nonce();
  // This side's number leaves only now, when the peer's commitment is already fixed, so the peer
  // cannot choose its number to suit this one.
  if (!nonce || !write_message(link.writer(), message::Offer{this_machine_name(), nonce_text(*nonce)})) {
    end_request();
    return;
  }
  auto reveal = read_message_within(link.reader(), limits.reveal);
  const auto* revealed = reveal ? std::get_if<message::Reveal>(&*reveal) : nullptr;
  // Stays empty after a timeout, a different message or undecodable digits, so the single check
  // below covers them all.
  std::optional<std::vector<uint8_t>> peer_nonce;
  if (revealed) peer_nonce = decode_hex(revealed->nonce);
  if (!peer_nonce || commitment_of(peer_nonce->data(), peer_nonce->size()) != commitment) {
    // Not the random number committed to (or none at all): the peer misbehaves and is dropped unanswered.
    end_request();
    return;
  }

  // The peer is the initiator here, so its id and number go first, mirroring the call in
  // run_initiator.
  const std::string code = confirmation_code(peer_id, side.this_id, *peer_nonce, *nonce);
  sodium_memzero(nonce->data(), nonce->size());
  // The request id that carried the first question is used again for the code check.
  auto slot = core.register_answer(id);
  core.listener().request(PairRequest{id, peer_name, code});
  const bool confirmed = await_decision(core, link, *slot, Role::responder);
  end_request();
  if (!confirmed) return;

  // The exchange is over and the connection closed by now, so a failed save can no longer be told
  // to the peer and is only logged.
  if (auto recorded = core.record_peer(std::move(peer_name), peer_id)) {
    core.listener().changed();
  } else {
    logger()->error("a pairing could not be saved: {}", recorded.error().failure.text());
  }
}

// ---------------------------------------------------------------------------
// Unpairing

bool tell_unpaired(PairingCore& core, PairingLink& link) {
  // Stays false when the write fails, no answer comes in time or the answer is something else; the
  // connection is closed in each case.
  bool done = false;
  if (write_message(link.writer(), message::Unpair{})) {
    auto answer = read_message_within(link.reader(), core.timeouts().unpair_answer);
    done = answer && answer->is<message::Done>();
  }
  close_done(link);
  return done;
}

}  // namespace velto::pairing
