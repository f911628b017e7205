// The address lists that any endpoint can send through the relay, and the
// addresses in them: a payload reads into at most 32 short lines, and every
// address that parses is written as a text that reads back as the same
// address (its interface included), so that two texts of one address never
// make two paths.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "src/p2p/net_address.h"
#include "src/p2p/relay_protocol.h"

namespace {

using namespace velto;
using fuzz::check;

void address_reads_back(std::string_view text) {
  auto address = p2p::detail::parse_net_address(text);
  if (!address) return;
  check(text.find('\0') == std::string_view::npos, "an address text with a zero byte is refused");
  check(address->port() != 0, "an address has a port");
  const std::string written = p2p::detail::to_text(*address);
  auto again = p2p::detail::parse_net_address(written);
  check(again.has_value(), "a written address reads back");
  check(*again == *address, "an address reads back as it was");
  check(p2p::detail::to_text(*again) == written, "an address's text is stable");
  check(address->is_v4() == (written.front() != '['), "an IPv4 address is written as such");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  address_reads_back(text);
  const std::vector<std::string> lines = p2p::relay::parse_addresses_payload(text);
  check(lines.size() <= 32, "an address list has at most 32 addresses");
  for (const std::string& line : lines) {
    check(!line.empty() && line.size() <= 64 && line.find('\n') == std::string::npos,
          "an address line is short and whole");
    address_reads_back(line);
  }
  return 0;
}
