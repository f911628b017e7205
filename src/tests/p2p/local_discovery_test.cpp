// Local discovery: the announcement's wire form, and two endpoints finding
// each other over multicast when the machine lets multicast loop back.

#include "src/p2p/local_discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "host/base/unique_fd.h"

namespace velto::p2p {
namespace {

using namespace std::chrono_literals;

// The packet made here is reused by the refusal checks: another service's name, cuts at several
// lengths, and a port text swapped in place. Only the last part encodes again, without user data.
TEST(DiscoveryAnnouncement, RoundTripsAndIgnoresOtherServices) {
  detail::Announcement a;
  a.id = public_key_of(generate_secret_key());
  a.lifetime_seconds = 8;
  a.port = 40123;
  a.addresses = {"192.168.1.4:40123", "127.0.0.1:40123"};
  // User data of exactly k_max_user_data bytes must still round-trip, so the limit itself is an
  // allowed length.
  a.user_data = std::string(k_max_user_data, 'n');
  std::string packet = detail::encode_announcement(a, "velto");
  auto bytes = std::span{reinterpret_cast<const uint8_t*>(packet.data()), packet.size()};

  auto decoded = detail::decode_announcement(bytes, "velto");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->id, a.id);
  EXPECT_EQ(decoded->lifetime_seconds, 8u);
  EXPECT_EQ(decoded->port, 40123);
  EXPECT_EQ(decoded->addresses, a.addresses);
  EXPECT_EQ(decoded->user_data, a.user_data);

  EXPECT_FALSE(detail::decode_announcement(bytes, "other"));
  // The cuts run from an empty packet to one that lacks just its last byte, so a truncated
  // announcement is refused as a whole and never yields a partly filled result.
  for (size_t cut : {size_t{0}, size_t{11}, packet.size() / 2, packet.size() - 1})
    EXPECT_FALSE(detail::decode_announcement(bytes.first(cut), "velto")) << cut;

  // The port must be a whole number in range; the same length keeps the packet's framing intact.
  for (std::string_view port : {"99999", "4012x", "-4012", "+4012", " 4012"}) {
    std::string bad = packet;
    // The search text includes "port=" because 40123 also stands in both addresses. Adding 5 skips
    // the key, and the five characters after it are exchanged for five others, such as 40123 for
    // 4012x.
    bad.replace(bad.find("port=40123") + 5, 5, port);
    EXPECT_FALSE(
        detail::decode_announcement({reinterpret_cast<const uint8_t*>(bad.data()), bad.size()}, "velto"))
        << port;
  }

  // Data that was never set must decode as absent, which is a different result from a present but
  // empty string.
  a.user_data.reset();
  packet = detail::encode_announcement(a, "velto");
  decoded =
      detail::decode_announcement({reinterpret_cast<const uint8_t*>(packet.data()), packet.size()}, "velto");
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->user_data);
}

// Gives a port from 30000 to 49999, which fits uint16_t. Nothing is reserved, so another program
// may still hold it, and then multicast_loops fails to bind and the test that asked is skipped.
uint16_t test_port() {
  std::random_device random;
  return static_cast<uint16_t>(30000 + random() % 20000);
}

// Whether a datagram sent to the group comes back to this machine.
bool multicast_loops(uint16_t port) {
  // The descriptor closes when the function returns, so the probe no longer holds the port when
  // the endpoints bind it.
  auto fd = host::base::UniqueFd::adopt(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int one = 1;
  // Address reuse has to be set before bind to have an effect on it.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return false;
  ip_mreq membership{};
  inet_pton(AF_INET, "224.0.0.251", &membership.imr_multiaddr);
  if (setsockopt(fd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) return false;
  // Without a time limit, recv would block for good on a machine that does not loop multicast
  // back; after one second it fails and the answer is false.
  timeval timeout{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in group = any;
  group.sin_addr = membership.imr_multiaddr;
  if (::sendto(fd.get(), "probe", 5, 0, reinterpret_cast<sockaddr*>(&group), sizeof group) != 5) return false;
  char buffer[16];
  return ::recv(fd.get(), buffer, sizeof buffer, 0) == 5;
}

// Returns null when the bind fails. With an announcement every 200 ms and a record lifetime of 3
// s, about 15 announcements fall within one lifetime, and an expiry comes well inside the 10 s the
// test allows.
EndpointPtr bind_discovering(uint16_t port, const std::string& service) {
  EndpointConfig config;
  config.secret_key = generate_secret_key();
  config.alpns = {"velto/test/1"};
  config.discovery_service = service;
  config.discovery_port = port;
  config.announce_interval = 200ms;
  config.record_lifetime = 3s;
  auto endpoint = Endpoint::bind(std::move(config));
  return endpoint.ok() ? std::move(*endpoint) : nullptr;
}

TEST(LocalDiscovery, EndpointsFindEachOtherWithUserDataAndDialById) {
  uint16_t port = test_port();
  if (!multicast_loops(port)) GTEST_SKIP() << "multicast does not loop back on this machine";
  // The process id keeps test runs on one network apart, since announcements of another service
  // are ignored.
  std::string service = "vt" + std::to_string(::getpid());
  auto a = bind_discovering(port, service);
  auto b = bind_discovering(port, service);
  ASSERT_TRUE(a && b);
  if (!a->has_discovery() || !b->has_discovery()) GTEST_SKIP() << "no multicast group to join";
  auto events = a->subscribe_discovery();
  ASSERT_TRUE(events);
  ASSERT_TRUE(b->set_user_data("machine b"));

  auto deadline = Clock::now() + 10s;
  bool named = false;
  // An early event for b may come before its user data is known, so the loop goes on until one
  // carries the name. When next gives nothing the loop ends and the assertion below reports it.
  while (!named && Clock::now() < deadline) {
    auto event = events->next(deadline);
    if (!event) break;
    EXPECT_NE(event->id, a->id()) << "an endpoint does not discover itself";
    if (event->id == b->id() && event->kind == DiscoveryEvent::Kind::discovered &&
        event->user_data == "machine b")
      named = true;
  }
  ASSERT_TRUE(named);

  // The address book now knows where b is.
  auto dialed = a->connect(PeerAddress{b->id(), std::nullopt, {}}, "velto/test/1", Clock::now() + 10s);
  ASSERT_TRUE(dialed.ok()) << dialed.error().message;

  b->close();
  bool expired = false;
  deadline = Clock::now() + 10s;
  while (!expired && Clock::now() < deadline) {
    auto event = events->next(deadline);
    if (!event) break;
    // Other events may still arrive after b closes; they leave the flag false and the loop reads
    // on.
    expired = event->id == b->id() && event->kind == DiscoveryEvent::Kind::expired;
  }
  EXPECT_TRUE(expired);
  a->close();
  EXPECT_FALSE(events->next(Clock::now() + 1s));
  // An empty result from next could also mean that its second ran out, so ended() is what shows
  // that closing a finished the subscription.
  EXPECT_TRUE(events->ended());
}

}  // namespace
}  // namespace velto::p2p
