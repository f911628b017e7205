// The book of addresses that peers announced over the relay: how much it
// keeps, and for how long.

#include "src/p2p/announced_addresses.h"

#include <gtest/gtest.h>

#include <string>

namespace velto::p2p::detail {
namespace {

using namespace std::chrono_literals;
using Clock = AnnouncedAddresses::Clock;

EndpointId id_of(uint8_t n) {
  EndpointId id{};
  id.bytes[0] = n;
  id.bytes[1] = static_cast<uint8_t>(n >> 8);
  return id;
}

std::vector<NetAddress> addresses(int count, int first_port = 1000) {
  std::vector<NetAddress> out;
  for (int i = 0; i < count; ++i)
    out.push_back(*parse_net_address("192.0.2.1:" + std::to_string(first_port + i)));
  return out;
}

TEST(AnnouncedAddresses, KeepsAFewAddressesOfAFewPeersForAFewMinutes) {
  const auto t0 = Clock::now();
  AnnouncedAddresses book;
  // One peer's flood is cut to the first few, without repeats or relay paths.
  auto many = addresses(3);
  many.push_back(many.front());
  many.push_back(relay_path_address(4));
  auto more = addresses(20, 2000);
  many.insert(many.end(), more.begin(), more.end());
  book.keep(id_of(1), many, t0);
  auto kept = book.of(id_of(1), t0);
  ASSERT_EQ(kept.size(), AnnouncedAddresses::k_per_peer);
  EXPECT_EQ(kept[0], addresses(1)[0]);
  EXPECT_EQ(kept[3], more[0]);
  for (const auto& address : kept) EXPECT_FALSE(relay_slot_of(address));

  // A newer announcement replaces the older.
  book.keep(id_of(1), addresses(1, 3000), t0 + 1s);
  EXPECT_EQ(book.of(id_of(1), t0 + 1s), addresses(1, 3000));

  // Many peers: the one heard longest ago goes first.
  for (int n = 2; n <= static_cast<int>(AnnouncedAddresses::k_peers) + 1; ++n)
    book.keep(id_of(static_cast<uint8_t>(n)), addresses(1), t0 + 1s + std::chrono::milliseconds{n});
  EXPECT_EQ(book.size(), AnnouncedAddresses::k_peers);
  EXPECT_TRUE(book.of(id_of(1), t0 + 2s).empty());
  EXPECT_FALSE(book.of(id_of(2), t0 + 2s).empty());

  // Old announcements are not used, and pruning forgets them.
  const auto later = t0 + 1s + AnnouncedAddresses::k_lifetime + 1s;
  EXPECT_TRUE(book.of(id_of(2), later).empty());
  book.keep(id_of(99), addresses(1), later);
  book.prune(later);
  EXPECT_EQ(book.size(), 1u);
  EXPECT_FALSE(book.of(id_of(99), later).empty());
}

}  // namespace
}  // namespace velto::p2p::detail
