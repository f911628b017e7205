/*
 * Turns a socket address into the key its connections are counted under, and into log text. Both
 * functions unwrap an IPv4-mapped address, so it gets the same key and text as the plain IPv4 one.
 * The port appears in the text but not in the key.
 */
#include "relay/sources.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <cstring>

namespace velto::relay_server {

SourceKey source_of(const sockaddr_storage& address) {
  SourceKey out{};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    out[10] = out[11] = 0xff;
    std::memcpy(&out[12], &v4.sin_addr, 4);
    return out;
  }
  // Addresses of any other family share the all-zero key.
  if (address.ss_family != AF_INET6) return out;
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  std::memcpy(out.data(), &v6.sin6_addr, 16);
  // A mapped IPv4 address is one source; any other IPv6 address stands for its /64.
  if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) std::memset(&out[8], 0, 8);
  return out;
}

std::string address_text(const sockaddr_storage& address) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, ip, sizeof ip);
    return fmt::format("{}:{}", ip, ntohs(v4.sin_port));
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], ip, sizeof ip);
    return fmt::format("{}:{}", ip, ntohs(v6.sin6_port));
  }
  inet_ntop(AF_INET6, &v6.sin6_addr, ip, sizeof ip);
  return fmt::format("[{}]:{}", ip, ntohs(v6.sin6_port));
}

}  // namespace velto::relay_server
