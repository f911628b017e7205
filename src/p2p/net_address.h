// UDP addresses of the endpoint: IPv6 socket addresses, with IPv4 ones kept in
// their mapped form (::ffff:a.b.c.d), so that one dual-stack socket serves
// both families. Text form "a.b.c.d:port" for IPv4 and "[v6]:port" for IPv6,
// a link-local IPv6 address with its interface ("[fe80::1%eth0]:port").
//
// Addresses in 100::/64 (the discard prefix, never routed) stand for "through
// the relay to the endpoint numbered so": QUIC sees them as one more path.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::p2p::detail {

struct NetAddress {
  sockaddr_in6 sa{};

  bool operator==(const NetAddress& other) const;
  bool is_v4() const;
  uint16_t port() const;
  void set_port(uint16_t port);
};

std::optional<NetAddress> parse_net_address(std::string_view text);
std::string to_text(const NetAddress& address);
NetAddress from_v4(const sockaddr_in& address);
// The IPv4 form of a mapped address (for a socket of the IPv4 family).
std::optional<sockaddr_in> to_v4(const NetAddress& address);
// Whatever a socket call returned, as a NetAddress; none for other families.
std::optional<NetAddress> from_storage(const sockaddr_storage& storage);

// Relay paths: the relay peer's slot number in the synthetic address.
NetAddress relay_path_address(uint64_t slot);
std::optional<uint64_t> relay_slot_of(const NetAddress& address);

// This machine's addresses of every interface that is up: IPv4 and routable
// IPv6 first, link-local IPv6 (with its interface) next, loopback last.
struct InterfaceAddress {
  NetAddress address;  // port 0
  unsigned interface_index = 0;
  bool loopback = false;
};
std::vector<InterfaceAddress> interface_addresses();

}  // namespace velto::p2p::detail
