// The pairing handshake on an established pairing connection, both roles, and the unpairing exchange.
//
// Commit and reveal: the initiator sends pair with the SHA-256 commitment to its random number before it
// sees the responder's (offer), then reveals it; the responder checks the reveal against the commitment. Both
// sides then show their users the same six-digit code, computed from the protocol name, both endpoint ids
// and both random numbers, and each side's confirmed or declined decides. The peer's endpoint id is always
// the one the connection authenticated, never one that a message names.
//
// Each exchange runs on one thread of the blocking pool and may wait minutes for a user; the decision runs
// the local answer and the peer's answer on two helper threads that it joins before it returns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "src/pairing/core.h"
#include "src/pairing/link.h"
#include "src/pairing/messages.h"

namespace velto::pairing {

using Nonce = std::array<uint8_t, 32>;

// 32 bytes of the system's random source, or none when it cannot be read.
std::optional<Nonce> random_nonce();

// SHA-256 over "velto/pair/1", both ids and both nonces in this order; the digest's first four bytes
// (big-endian) modulo 1,000,000 as six digits.
std::string confirmation_code(const EndpointId& initiator, const EndpointId& responder,
                              std::span<const uint8_t> initiator_nonce,
                              std::span<const uint8_t> responder_nonce);

// Writes the message, finishes the send half and waits until the peer closes the connection or the limit
// passes (either is success).
host::base::IoStatus finish_with_message(PairingLink& link, const Message& message, Clock::duration limit);

// Follows the cancel notice for an initiator until the code is known: once it fires, the attached
// connection is closed, a stop is requested on `stop_token` (which a dial under way follows) and `fired`
// stays true.
class CancelWatch {
 public:
  explicit CancelWatch(CancelNotice& notice);
  void attach(std::shared_ptr<Closable> connection);
  bool fired() const;
  std::stop_token stop_token() const { return m_stop.get_token(); }
  // From here on the notice no longer closes anything (it still empties the answers).
  void stop();

 private:
  mutable std::mutex m_mutex;
  bool m_fired = false;
  bool m_stopped = false;
  std::shared_ptr<Closable> m_connection;
  std::stop_source m_stop;  // before the subscription, whose callback uses it
  CancelNotice::Subscription m_subscription;
};

enum class Role : uint8_t { initiator, responder };

// Both users' answers: the local one from `slot` (then written to the peer) and the peer's from the stream;
// the first no decides, else both yes. Ends the exchange by the role's rule and closes with 0 "done".
bool await_decision(PairingCore& core, PairingLink& link, AnswerSlot& slot, Role role);

struct InitiatorSide {
  EndpointId this_id{};
  std::string this_name;
  // Receives the code check once; a failing send is ignored.
  std::function<void(const PairRequest&)> on_request;
};

// The initiator's exchange from pair on, on a dialled connection; the caller holds `pairing_lock`.
PairingResult<PairedMachine> run_initiator(PairingCore& core, PairingLink& link, const InitiatorSide& side,
                                           CancelWatch& cancel);

struct ResponderSide {
  EndpointId this_id{};
  // Whether this machine is open for pairing now.
  std::function<bool()> is_open;
  // Runs after a machine was unpaired by its own request, to let the endpoint follow.
  std::function<void()> follow;
};

// The responder's exchange from the first message on (the stream is accepted): pair or unpair.
void run_responder(PairingCore& core, PairingLink& link, const ResponderSide& side);

// The remover's side of unpairing on a dialled connection: true when the other machine answered done.
bool tell_unpaired(PairingCore& core, PairingLink& link);

}  // namespace velto::pairing
