#include "src/p2p/base32.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace velto::p2p {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// The test vectors of RFC 4648 (section 10), without their padding: this form writes none and reads none.
struct Vector {
  std::string_view data;
  std::string_view text;
};
constexpr Vector k_rfc_vectors[] = {
    {"", ""},
    {"f", "MY"},
    {"fo", "MZXQ"},
    {"foo", "MZXW6"},
    {"foob", "MZXW6YQ"},
    {"fooba", "MZXW6YTB"},
    {"foobar", "MZXW6YTBOI"},
};

TEST(Base32, EncodesTheRfcVectors) {
  for (const Vector& v : k_rfc_vectors) {
    EXPECT_EQ(base32_encode(bytes_of(v.data)), v.text) << v.data;
  }
}

TEST(Base32, DecodesTheRfcVectorsInEitherCase) {
  for (const Vector& v : k_rfc_vectors) {
    std::string lower{v.text};
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(base32_decode(v.text), bytes_of(v.data)) << v.text;
    EXPECT_EQ(base32_decode(lower), bytes_of(v.data)) << lower;
  }
}

TEST(Base32, EncodesEveryByteValue) {
  // Bytes with the high bit set, and the alphabet's last letters: "7" is 31.
  EXPECT_EQ(base32_encode(std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff, 0xff}), "77777777");
  EXPECT_EQ(base32_encode(std::vector<uint8_t>{0x00}), "AA");
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(base32_decode(base32_encode(all)), all);
}

TEST(Base32, RefusesTextNoEncodingGives) {
  struct Case {
    std::string_view name;
    std::string_view text;
  };
  const Case cases[] = {
      {"padded as RFC 4648 writes it", "MY======"},
      {"padding alone", "========"},
      {"a digit outside the alphabet", "MZXW6YT1"},
      {"0 and 8 are not digits of it", "MZXW6Y08"},
      {"a blank", "MZXW 6YQ"},
      {"a byte outside ASCII", "MZXW6Y\xc3\x84"},
      // Lengths that no encoding has, each with a last character that carries no bit of a byte.
      {"one character", "A"},
      {"three characters", "MYA"},
      {"six characters", "MZXW6A"},
      {"the last character's unused bits set", "MZ"},
      {"the last character's unused bit set", "MZXW6YR"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(base32_decode(c.text).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace velto::p2p
