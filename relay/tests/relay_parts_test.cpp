// The relay's pure parts: the allow-list's text, how sources are counted, and
// how the connection caps fit the descriptors the relay may open.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "relay/allow_list.h"
#include "relay/options.h"
#include "relay/sources.h"
#include "src/p2p/endpoint_id.h"

namespace velto::relay_server {
namespace {

// Each row is parsed on its own; the keys are generated afresh on each run, so the texts are built
// from them instead of being fixed strings.
TEST(RelayAllowList, ReadsIdsInEitherFormAndNamesTheLineThatIsNone) {
  const p2p::EndpointId a = p2p::public_key_of(p2p::generate_secret_key());
  const p2p::EndpointId b = p2p::public_key_of(p2p::generate_secret_key());
  const std::string hex_a = p2p::endpoint_id_to_string(a), base32_b = p2p::endpoint_id_to_base32(b);
  struct Case {
    const char* name;
    std::string text;
    // Distinct ids, not lines: the row that gives the same id twice expects 1.
    size_t ids;         // when it reads
    const char* error;  // else
  };
  const Case cases[] = {
      {"empty", "", 0, nullptr},
      {"one id", hex_a + "\n", 1, nullptr},
      {"comments, blank lines, spaces and CRLF", "# mine\r\n\n  " + hex_a + "  \r\n\t\n", 1, nullptr},
      {"hexadecimal and base32, no final newline", hex_a + "\n" + base32_b, 2, nullptr},
      {"the same id twice", hex_a + "\n" + hex_a + "\n", 1, nullptr},
      {"a typo", "# mine\n" + hex_a.substr(1) + "\n", 0, "line 2 is not an endpoint id"},
      {"upper-case hexadecimal is no id of ours", "\n\n" + std::string(64, 'A') + "\n", 0,
       "line 3 is not an endpoint id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = parse_allow_list(c.text);
    // An ASSERT, because a text that unexpectedly fails to parse would otherwise have its error
    // compared with a null c.error below.
    ASSERT_EQ(list.ok(), c.error == nullptr) << (list.ok() ? "" : list.error());
    if (list.ok())
      EXPECT_EQ(list->size(), c.ids);
    else
      EXPECT_EQ(list.error(), c.error);
  }
  // The table checks only how many ids were read. This checks that the hexadecimal and the base32
  // form both decode to the original key bytes.
  auto both = parse_allow_list(hex_a + "\n" + base32_b + "\n");
  ASSERT_TRUE(both.ok());
  EXPECT_TRUE(both->contains(a.bytes));
  EXPECT_TRUE(both->contains(b.bytes));
  // A file that cannot be read has to be an error, distinct from the empty text above, which
  // parses to a list of no ids.
  EXPECT_FALSE(read_allow_list("/nonexistent/allowed").ok());
}

sockaddr_storage address(const char* text, uint16_t port) {
  sockaddr_storage out{};
  if (std::strchr(text, ':') == nullptr) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    inet_pton(AF_INET, text, &v4.sin_addr);
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    inet_pton(AF_INET6, text, &v6.sin6_addr);
  }
  return out;
}

TEST(RelaySources, AnIpv4AddressIsOneSourceAndAnIpv6SourceIsItsSlash64) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    bool same;
  };
  const Case cases[] = {
      {"one IPv4 address, two ports", "192.0.2.7", "192.0.2.7", true},
      {"two IPv4 addresses", "192.0.2.7", "192.0.2.8", false},
      {"IPv4 and its mapped form (a dual-stack listener)", "192.0.2.7", "::ffff:192.0.2.7", true},
      {"two mapped IPv4 addresses", "::ffff:192.0.2.7", "::ffff:192.0.2.8", false},
      {"two addresses of one IPv6 /64", "2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"neighbouring IPv6 /64s", "2001:db8:1:2::1", "2001:db8:1:3::1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ports always differ, so each row expected to match also shows that the port stays out of
    // the key. For 2001:db8:1:2::1 and its /64 neighbour, the last 8 bytes are zeroed and the keys
    // meet; 2001:db8:1:3::1 differs in byte 7, which is kept.
    EXPECT_EQ(source_of(address(c.first, 1000)) == source_of(address(c.second, 2000)), c.same);
  }
  // A mapped address is logged without brackets, like plain IPv4; only true IPv6 needs them to set
  // the port apart.
  EXPECT_EQ(address_text(address("::ffff:192.0.2.7", 443)), "192.0.2.7:443");
  EXPECT_EQ(address_text(address("2001:db8::1", 443)), "[2001:db8::1]:443");
}

// In the lowered rows with room to share, the expected caps add up to the descriptors less 32,
// split three to one: 1024 - 32 = 992 gives 744 endpoints and 248 greetings, and 64 - 32 = 32
// gives 24 and 8. With 16 descriptors nothing is left to split, and each cap stops at 1.
TEST(RelayOptions, ConnectionCapsFitTheDescriptorsTheRelayMayOpen) {
  struct Case {
    const char* name;
    uint64_t descriptors;
    size_t endpoints, greetings;  // as given
    bool lowered;
    size_t fitted_endpoints, fitted_greetings;
  };
  const Case cases[] = {
      {"room enough", 65536, 1024, 256, false, 1024, 256},
      {"just enough", 1024 + 256 + 32, 1024, 256, false, 1024, 256},
      {"the usual soft limit", 1024, 1024, 256, true, 744, 248},
      {"very few", 64, 1024, 256, true, 24, 8},
      {"fewer than the relay keeps", 16, 1024, 256, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.max_endpoints = c.endpoints;
    options.max_greetings = c.greetings;
    // The call changes the options in place and returns whether it lowered them, so the caps are
    // read only after it.
    EXPECT_EQ(fit_to_descriptors(options, c.descriptors), c.lowered);
    EXPECT_EQ(options.max_endpoints, c.fitted_endpoints);
    EXPECT_EQ(options.max_greetings, c.fitted_greetings);
    // The per-source caps keep their defaults going in, so they must come down with the totals: in
    // the last row neither may exceed 1.
    EXPECT_LE(options.max_endpoints_per_source, options.max_endpoints);
    EXPECT_LE(options.max_greetings_per_source, options.max_greetings);
  }
}

}  // namespace
}  // namespace velto::relay_server
