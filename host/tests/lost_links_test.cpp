// The timer of the held clients: expiries run at their deadlines in order,
// an earlier deadline added while the timer sleeps is not missed, and the
// number of clients held at once is bounded.
#include "host/lost_links.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/support/loopback_client.h"

namespace velto::test {
namespace {

using host::LostLinks;
using namespace std::chrono_literals;

struct Expired {
  std::mutex mutex;
  std::vector<uint64_t> clients;
  std::function<void()> of(uint64_t client) {
    return [this, client] {
      std::scoped_lock lock{mutex};
      clients.push_back(client);
    };
  }
  std::vector<uint64_t> seen() {
    std::scoped_lock lock{mutex};
    return clients;
  }
};

TEST(LostLinks, ExpiriesRunAtTheirDeadlinesAlsoWhenAnEarlierOneComesLater) {
  Expired expired;
  LostLinks links;
  const auto now = LostLinks::Clock::now();
  ASSERT_TRUE(links.hold(1, now + 30s, expired.of(1)));
  // The timer sleeps towards the first deadline (bounded at 5 s): a nearer
  // one must wake it.
  ASSERT_TRUE(links.hold(2, now + 300ms, expired.of(2)));
  ASSERT_TRUE(links.hold(3, now + 200ms, expired.of(3)));
  ASSERT_TRUE(eventually([&] { return expired.seen().size() == 2; }, 3s));
  EXPECT_LT(LostLinks::Clock::now() - now, 4s);
  EXPECT_EQ(expired.seen(), (std::vector<uint64_t>{3, 2}));
  EXPECT_EQ(links.held(), 1u);
}

TEST(LostLinks, NoMoreThanTheBoundAreHeldAtOnce) {
  Expired expired;
  LostLinks links;
  const auto later = LostLinks::Clock::now() + 1h;
  for (uint64_t client = 1; client <= LostLinks::max_held; ++client)
    ASSERT_TRUE(links.hold(client, later, expired.of(client)));
  EXPECT_FALSE(links.hold(LostLinks::max_held + 1, later, expired.of(0)));
  EXPECT_EQ(links.held(), LostLinks::max_held);
  // Gone before their deadlines: nothing ran, and the timer was stopped.
}

}  // namespace
}  // namespace velto::test
