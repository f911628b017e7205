/*
 * Turns socket addresses of either family into one IPv6-shaped value, and that value into text and
 * back. from_storage and from_v4 take what the system hands over, parse_net_address takes text
 * from other endpoints, and to_v4 and to_text go the other way. The conversions keep one rule that
 * operator== relies on: an interface scope stays on link-local addresses alone, so one address
 * does not appear as two. A second group packs a relay peer's number into an address and reads it
 * back. There is no shared state; failure comes back as an empty optional or an empty list.
 */
#include "src/p2p/net_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <charconv>
#include <cstring>

namespace velto::p2p::detail {

namespace {

constexpr uint8_t k_relay_prefix[8] = {0x01, 0x00, 0, 0, 0, 0, 0, 0};

// Takes decimal digits up to the end of the text. Empty text, a sign, trailing characters, 0 and
// 65536 are refused, and `port` is then left as it was.
bool parse_port(std::string_view text, uint16_t& port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

// Flow information takes no part in the comparison. Ports are compared in network order, which is
// enough for equality.
bool NetAddress::operator==(const NetAddress& other) const {
  return std::memcmp(&sa.sin6_addr, &other.sa.sin6_addr, sizeof sa.sin6_addr) == 0 &&
         sa.sin6_port == other.sa.sin6_port && sa.sin6_scope_id == other.sa.sin6_scope_id;
}

bool NetAddress::is_v4() const {
  return IN6_IS_ADDR_V4MAPPED(&sa.sin6_addr);
}
uint16_t NetAddress::port() const {
  return ntohs(sa.sin6_port);
}
void NetAddress::set_port(uint16_t port) {
  sa.sin6_port = htons(port);
}

NetAddress from_v4(const sockaddr_in& address) {
  NetAddress out;
  out.sa.sin6_family = AF_INET6;
  out.sa.sin6_port = address.sin_port;
  out.sa.sin6_addr.s6_addr[10] = 0xff;
  out.sa.sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&out.sa.sin6_addr.s6_addr[12], &address.sin_addr, 4);
  return out;
}

std::optional<sockaddr_in> to_v4(const NetAddress& address) {
  if (!address.is_v4()) return std::nullopt;
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = address.sa.sin6_port;
  std::memcpy(&out.sin_addr, &address.sa.sin6_addr.s6_addr[12], 4);
  return out;
}

std::optional<NetAddress> from_storage(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) return from_v4(reinterpret_cast<const sockaddr_in&>(storage));
  if (storage.ss_family != AF_INET6) return std::nullopt;
  NetAddress out;
  out.sa = reinterpret_cast<const sockaddr_in6&>(storage);
  out.sa.sin6_flowinfo = 0;
  // The same routable address may be reported with or without an interface number, and the two
  // would compare unequal.
  if (!IN6_IS_ADDR_LINKLOCAL(&out.sa.sin6_addr)) out.sa.sin6_scope_id = 0;
  return out;
}

std::optional<NetAddress> parse_net_address(std::string_view text) {
  // The system's parsers read up to a zero byte: what follows it would go
  // unread, and two texts would stand for one address.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  uint16_t port = 0;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // Refuses "[::1]", which has no port. For "[::1]:" the port text is empty and parse_port
    // refuses it.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    if (!parse_port(text.substr(close + 2), port)) return std::nullopt;
    std::string host{text.substr(1, close - 1)};
    unsigned scope = 0;
    // From "[fe80::1%eth0]:4433" the host is "fe80::1%eth0", which splits into "fe80::1" and
    // "eth0". The suffix is tried as an interface name first and as a number second, because
    // to_text writes the number when the name cannot be found.
    if (auto percent = host.find('%'); percent != std::string::npos) {
      std::string name = host.substr(percent + 1);
      host.resize(percent);
      scope = if_nametoindex(name.c_str());
      if (scope == 0) {
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), scope);
        if (ec != std::errc{} || end != name.data() + name.size() || name.empty()) return std::nullopt;
      }
    }
    NetAddress out;
    out.sa.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, host.c_str(), &out.sa.sin6_addr) != 1) return std::nullopt;
    // Only a link-local address names an interface (as from_storage keeps
    // it); on any other the name would make a second path to one address.
    if (scope != 0 && !IN6_IS_ADDR_LINKLOCAL(&out.sa.sin6_addr)) return std::nullopt;
    out.sa.sin6_scope_id = scope;
    out.set_port(port);
    return out;
  }
  // The last colon splits host and port. An IPv6 address without brackets, such as "fe80::1:80",
  // leaves "fe80::1" as the host, which the IPv4 parser refuses.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos || !parse_port(text.substr(colon + 1), port)) return std::nullopt;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  if (inet_pton(AF_INET, std::string{text.substr(0, colon)}.c_str(), &v4.sin_addr) != 1) return std::nullopt;
  v4.sin_port = htons(port);
  return from_v4(v4);
}

std::string to_text(const NetAddress& address) {
  if (auto v4 = to_v4(address)) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &v4->sin_addr, ip, sizeof ip);
    return std::string{ip} + ":" + std::to_string(address.port());
  }
  char ip[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &address.sa.sin6_addr, ip, sizeof ip);
  std::string host = ip;
  if (address.sa.sin6_scope_id != 0) {
    char name[IF_NAMESIZE] = {};
    host += "%";
    host += if_indextoname(address.sa.sin6_scope_id, name) ? std::string{name}
                                                           : std::to_string(address.sa.sin6_scope_id);
  }
  return "[" + host + "]:" + std::to_string(address.port());
}

// The slot fills the last eight bytes, highest byte first: slot 258 puts 1 in byte 14 and 2 in
// byte 15, giving 100::102. relay_slot_of reads them back as 1 << 8 | 2 and ignores the port.
NetAddress relay_path_address(uint64_t slot) {
  NetAddress out;
  out.sa.sin6_family = AF_INET6;
  std::memcpy(out.sa.sin6_addr.s6_addr, k_relay_prefix, 8);
  for (int i = 0; i < 8; ++i) out.sa.sin6_addr.s6_addr[15 - i] = static_cast<uint8_t>(slot >> (8 * i));
  out.set_port(1);
  return out;
}

std::optional<uint64_t> relay_slot_of(const NetAddress& address) {
  if (std::memcmp(address.sa.sin6_addr.s6_addr, k_relay_prefix, 8) != 0) return std::nullopt;
  uint64_t slot = 0;
  for (int i = 8; i < 16; ++i) slot = slot << 8 | address.sa.sin6_addr.s6_addr[i];
  return slot;
}

// Gives one entry per address, so an interface may appear several times. A failed getifaddrs looks
// the same as a machine without addresses.
std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> routable, link_local, loopback;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // getifaddrs may list an interface that has no address, with a null pointer.
    if (!it->ifa_addr || !(it->ifa_flags & IFF_UP)) continue;
    InterfaceAddress entry;
    entry.interface_index = if_nametoindex(it->ifa_name);
    entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
    if (it->ifa_addr->sa_family == AF_INET) {
      entry.address = from_v4(*reinterpret_cast<sockaddr_in*>(it->ifa_addr));
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      entry.address.sa = *reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
      entry.address.sa.sin6_flowinfo = 0;
      if (!IN6_IS_ADDR_LINKLOCAL(&entry.address.sa.sin6_addr)) entry.address.sa.sin6_scope_id = 0;
    } else {
      continue;
    }
    entry.address.set_port(0);
    if (entry.loopback)
      loopback.push_back(entry);
    else if (!entry.address.is_v4() && IN6_IS_ADDR_LINKLOCAL(&entry.address.sa.sin6_addr))
      link_local.push_back(entry);
    else
      routable.push_back(entry);
  }
  // The entries hold copies, so the list can go before they are returned.
  freeifaddrs(list);
  routable.insert(routable.end(), link_local.begin(), link_local.end());
  routable.insert(routable.end(), loopback.begin(), loopback.end());
  return routable;
}

}  // namespace velto::p2p::detail
