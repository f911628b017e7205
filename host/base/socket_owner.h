// Who holds the other end of a TCP connection between two sockets of this
// machine: the user id of the socket that connected to us. A server on
// loopback uses it to serve its own user only, before the connection costs it
// anything.
//
// The answer comes from the kernel's socket diagnostics (one netlink query for
// exactly that connection); where netlink is not to be had, from the
// connection tables in /proc/net/tcp and /proc/net/tcp6. Anything that cannot
// be told for certain is an error, never a guess: a peer that has already
// closed its socket, a socket in TIME_WAIT, an entry that names no live socket.
//
// Stateless; any thread may call it. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "host/base/io_error.h"

namespace velto::host::base {

// One end of a TCP connection: an address in its IPv6 form (IPv4 as
// ::ffff:a.b.c.d) and a port.
struct TcpEnd {
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;
  bool operator==(const TcpEnd&) const = default;
};

// A connection seen from the peer's socket: `local` is the peer's own end,
// `remote` is ours.
struct PeerConnection {
  TcpEnd local;
  TcpEnd remote;
  bool ipv4 = true;  // both ends are IPv4 addresses
};

// The connection of a connected TCP socket, seen from the socket at its other
// end.
IoResult<PeerConnection> peer_connection_of(int connected_fd);

// The user id of the socket at the other end of `connected_fd`, which must be
// a TCP connection between two sockets of this machine (and network
// namespace).
IoResult<uid_t> peer_socket_owner(int connected_fd);

// The two ways of finding it, for tests and for each other's fallback.
IoResult<uid_t> owner_by_sock_diag(const PeerConnection& connection);
IoResult<uid_t> owner_by_proc_tables(const PeerConnection& connection);

// Looks the connection up in the text of one /proc/net/tcp or tcp6 table.
// Not found (or found without a live socket) is an error.
IoResult<uid_t> owner_in_proc_table(std::string_view table, bool ipv6_table,
                                    const PeerConnection& connection);

}  // namespace velto::host::base
