// Datagrams of the endpoint's UDP socket together with the local address each
// one arrived at, and sends from a chosen local address. A socket bound to
// every address that answers with a plain send lets the kernel pick the
// source by the route, which on a machine with several addresses may not be
// the address the peer sent to; the peer then drops the answer. Answering from
// the address a datagram arrived at keeps each path whole.
//
// Plain calls on a descriptor the caller owns; the endpoint's loop thread
// makes them under the endpoint's lock. Addresses are in the mapped form of
// net_address.h whatever the socket's family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "src/p2p/net_address.h"

namespace velto::p2p::detail {

// Asks the kernel to tell each datagram's destination address; false when it
// cannot (then `Datagram::to` stays empty and answers go out as before).
bool ask_for_destinations(int fd, bool dual_stack);

struct Datagram {
  size_t size = 0;
  NetAddress from;
  std::optional<NetAddress> to;  // the local address it was sent to, port 0
};

// The next waiting datagram into `buffer`; none when nothing waits (the
// socket is non-blocking) or the sender's family is foreign.
std::optional<Datagram> receive_datagram(int fd, std::span<uint8_t> buffer);

// Whether an address names every address of the machine (a wildcard bind).
bool is_any_address(const NetAddress& address);

// Sends `data` to `to`, from `from` unless `from` is the wildcard, in which
// case the kernel picks. Returns whether the kernel took it.
bool send_datagram(int fd, bool dual_stack, const NetAddress& from, const NetAddress& to,
                   std::span<const uint8_t> data);

}  // namespace velto::p2p::detail
