/*
 * Checks the two text forms of an endpoint id against one fixed id, and that public keys follow
 * from their secret keys. The id made of the bytes 0 to 31 is written out and compared with the
 * constants, then those constants and altered copies of them are parsed back.
 */
#include "src/p2p/endpoint_id.h"

#include <gtest/gtest.h>

namespace velto::p2p {
namespace {

// 32 bytes 00 01 .. 1f in both text forms.
constexpr std::string_view k_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// 32 bytes are 256 bits, which take 52 characters of 5 bits; the last 4 bits are unused and zero.
constexpr std::string_view k_base32 = "AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQTCQKRMFYYDENBWHA5DYPQ";

EndpointId counting_id() {
  EndpointId id;
  for (size_t i = 0; i < 32; ++i) id.bytes[i] = static_cast<uint8_t>(i);
  return id;
}

TEST(EndpointIdText, IsLowercaseHexadecimalOrBase32) {
  EXPECT_EQ(endpoint_id_to_string(counting_id()), k_hex);
  EXPECT_EQ(endpoint_id_to_base32(counting_id()), k_base32);
}

TEST(EndpointIdText, ParsesTheFormsItShould) {
  struct Case {
    std::string text;
    bool parses;
  };
  std::string upper_hex{k_hex};
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string lower_base32{k_base32};
  for (char& c : lower_base32) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The 51-character case holds 255 bits, one short of an id.
  const Case cases[] = {
      {std::string{k_hex}, true},
      {upper_hex, false},  // hexadecimal is lowercase only
      {std::string{k_base32}, true},
      {lower_base32, true},                       // base32 in either case
      {std::string{k_hex.substr(0, 62)}, false},  // too short, and no base32
      {std::string{k_hex} + "00", false},         // 66 digits: base32 of other than 32 bytes
      {std::string{k_base32.substr(0, 51)}, false},
      {std::string{k_base32} + "====", false},  // padding is not read
      {"", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_endpoint_id(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.text;
    // A text that parses against expectation has already failed above, so its value is not
    // compared as well.
    if (parsed && c.parses) {
      EXPECT_EQ(*parsed, counting_id()) << c.text;
    }
  }
}

TEST(EndpointKeys, PublicHalfIsStableAndDiffersBetweenKeys) {
  SecretKey a = generate_secret_key();
  SecretKey b = generate_secret_key();
  EXPECT_EQ(public_key_of(a), public_key_of(a));
  EXPECT_NE(public_key_of(a), public_key_of(b));
}

}  // namespace
}  // namespace velto::p2p
