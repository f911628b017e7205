// Local-discovery announcements, as any program on the network may send them:
// a packet either is none of ours or reads into an announcement that, written
// again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "src/p2p/local_discovery.h"

namespace {

using namespace velto;
using fuzz::check;

constexpr std::string_view service = "velto";

bool same(const p2p::detail::Announcement& a, const p2p::detail::Announcement& b) {
  return a.id == b.id && a.lifetime_seconds == b.lifetime_seconds && a.port == b.port &&
         a.addresses == b.addresses && a.user_data == b.user_data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto announcement = p2p::detail::decode_announcement(std::span<const uint8_t>{data, size}, service);
  if (!announcement) return 0;
  const std::string packet = p2p::detail::encode_announcement(*announcement, service);
  auto again = p2p::detail::decode_announcement(
      std::span<const uint8_t>{reinterpret_cast<const uint8_t*>(packet.data()), packet.size()}, service);
  check(again.has_value(), "a written announcement reads back");
  check(same(*announcement, *again), "an announcement reads back as it was");
  return 0;
}
