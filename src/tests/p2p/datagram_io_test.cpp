// Datagrams with their destination, and answers from a chosen address, on
// loopback, where 127.0.0.2 is as much this machine's as 127.0.0.1: over an
// IPv4 socket and over a dual-stack one with IPv4 in mapped form.
#include "src/p2p/datagram_io.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "host/base/unique_fd.h"

namespace velto::p2p::detail {
namespace {

using host::base::UniqueFd;

// Takes the port in host order and converts it here, so callers pass numbers as port_of() returns
// them.
sockaddr_in v4_address(const char* text, uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  ::inet_pton(AF_INET, text, &out.sin_addr);
  return out;
}

// Tells which port the kernel chose for a socket bound to port 0. The IPv6 structure is the larger
// of the two, so it has room for either family's address.
uint16_t port_of(int fd) {
  sockaddr_in6 bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin6_port);  // the same place in both families
}

// A socket on every address, as an endpoint binds it.
UniqueFd any_address_socket(bool dual_stack) {
  UniqueFd fd = UniqueFd::adopt(::socket(dual_stack ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  if (dual_stack) {
    // Has to be cleared before the bind. Its default is a system setting, and while it is on, the
    // IPv6 socket gets no datagrams from the IPv4 peer.
    int zero = 0;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    // All zeros apart from the family means every address and a port of the kernel's choice.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return UniqueFd{};
  } else {
    sockaddr_in any = v4_address("0.0.0.0", 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return UniqueFd{};
  }
  return fd;
}

// Waits up to five seconds, so a lost datagram fails an assertion instead of leaving the receive
// after it blocked. A timeout (0) and an error (-1) both give false.
bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 5000) == 1;
}

TEST(DatagramIo, AnswersLeaveFromTheAddressTheQuestionCameTo) {
  for (bool dual_stack : {true, false}) {
    SCOPED_TRACE(dual_stack ? "a dual-stack socket" : "an IPv4 socket");
    UniqueFd server = any_address_socket(dual_stack);
    ASSERT_TRUE(server);
    // Done before the peer sends, so that the option is already on when the datagram arrives.
    ASSERT_TRUE(ask_for_destinations(server.get(), dual_stack));
    UniqueFd peer = UniqueFd::adopt(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in peer_at = v4_address("127.0.0.1", 0);
    ASSERT_EQ(::bind(peer.get(), reinterpret_cast<sockaddr*>(&peer_at), sizeof peer_at), 0);

    const sockaddr_in dialled = v4_address("127.0.0.2", port_of(server.get()));
    ASSERT_EQ(::sendto(peer.get(), "ask", 3, 0, reinterpret_cast<const sockaddr*>(&dialled), sizeof dialled),
              3);
    ASSERT_TRUE(readable(server.get()));
    std::array<uint8_t, 64> buffer{};
    auto datagram = receive_datagram(server.get(), buffer);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->size, 3u);
    // The same text is expected in both rounds: the dual-stack socket's mapped address has to be
    // shown as plain IPv4.
    EXPECT_EQ(to_text(datagram->from), "127.0.0.1:" + std::to_string(port_of(peer.get())));
    ASSERT_TRUE(datagram->to) << "no destination came with the datagram";
    // Only the address comes with the datagram, so the port reads 0.
    EXPECT_EQ(to_text(*datagram->to), "127.0.0.2:0");

    const uint8_t answer[] = {'o', 'k'};
    // The question's destination becomes the answer's source; left to the route, the answer would
    // come from 127.0.0.1.
    ASSERT_TRUE(send_datagram(server.get(), dual_stack, *datagram->to, datagram->from, answer));
    ASSERT_TRUE(readable(peer.get()));
    sockaddr_in source{};
    socklen_t length = sizeof source;
    // Larger than the answer, so a length of 2 shows that nothing followed "ok".
    char got[8];
    ASSERT_EQ(::recvfrom(peer.get(), got, sizeof got, 0, reinterpret_cast<sockaddr*>(&source), &length), 2);
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &source.sin_addr, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.2");
    EXPECT_EQ(ntohs(source.sin_port), port_of(server.get()));
  }
}

}  // namespace
}  // namespace velto::p2p::detail
