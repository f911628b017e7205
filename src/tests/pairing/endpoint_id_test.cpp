/*
 * Checks the text forms of an endpoint id and the hex decoder. One fixed sample id is written as
 * hex and parsed back, then a table of variants of its hex and base32 forms shows which spellings
 * the parser takes. Variants that parse must give the same sample id, not just any id. The decoder
 * is tested on its own, with the exact messages of its errors.
 */
#include "src/pairing/endpoint_id.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velto::pairing {
namespace {

// The bytes run 1, 8, 15 and so on up to 31 * 7 + 1 = 218, so none wraps or repeats and a swapped
// or lost byte shows.
EndpointId sample_id() {
  EndpointId id;
  for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return id;
}

// sample_id() in RFC 4648 base32 without its padding.
constexpr std::string_view k_sample_base32 = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74GRWKJXIVJWC335ROM2PNA";

TEST(EndpointId, TextIsLowercaseHexAndParsesBack) {
  const EndpointId id = sample_id();
  const std::string text = endpoint_id_to_string(id);
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.substr(0, 6), "01080f");
  EXPECT_EQ(parse_endpoint_id(text), id);
}

TEST(EndpointId, ParsingTable) {
  const EndpointId id = sample_id();
  const std::string hex = endpoint_id_to_string(id);
  std::string upper_hex = hex;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string base32{k_sample_base32};
  std::string lower_base32 = base32;
  for (char& c : lower_base32) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  struct Case {
    std::string name;
    std::string text;
    bool parses;
  };
  // The near misses are built to fail for one reason each. The blank replaces a digit, so the
  // length stays 64. Cutting base32 to 51 characters leaves 255 bits, one too few for an id of
  // 256.
  const Case cases[] = {
      {"lowercase hex", hex, true},
      {"uppercase hex is no id", upper_hex, false},
      {"base32", base32, true},
      {"lowercase base32", lower_base32, true},
      {"hex with a blank", " " + hex.substr(1), false},
      {"not trimmed", " " + hex + " ", false},
      {"62 hex digits", hex.substr(0, 62), false},
      {"66 hex digits", hex + "00", false},
      {"base32 one character short", base32.substr(0, 51), false},
      {"base32 with padding", base32 + "====", false},
      {"base32 with a digit outside the alphabet", base32.substr(0, 51) + "1", false},
      {"empty", "", false},
      {"hex with a non-hex character", hex.substr(0, 63) + "g", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_endpoint_id(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses);
    if (parsed) {
      EXPECT_EQ(*parsed, id);
    }
  }
}

TEST(Hex, DecodesEitherCaseAndRefusesOddOrForeignText) {
  EXPECT_EQ(decode_hex("00aBff"), (std::vector<uint8_t>{0x00, 0xab, 0xff}));
  // Empty text is a valid encoding of no bytes, which differs from the empty optional of a
  // failure.
  EXPECT_EQ(decode_hex(""), std::vector<uint8_t>{});
  HexError error;
  // All three characters are valid digits, so only the odd length can be at fault.
  EXPECT_FALSE(decode_hex("abc", &error));
  EXPECT_EQ(error.message, "Odd number of digits");
  EXPECT_FALSE(decode_hex("zz", &error));
  EXPECT_EQ(error.message, "Invalid character 'z' at position 0");
}

}  // namespace
}  // namespace velto::pairing
