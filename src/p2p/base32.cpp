/*
 * Converts between bytes and text through a bit buffer that takes in 8 bits and gives out 5, or
 * the reverse. Decoding is strict, so that it accepts only what the encoder writes, apart from
 * letter case.
 */
#include "src/p2p/base32.h"

namespace velto::p2p {

namespace {

constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::optional<uint32_t> value_of(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto value = k_alphabet.find(c);
  if (value == std::string_view::npos) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

std::string base32_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    buffer = buffer << 8 | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(k_alphabet[(buffer >> bits) & 31]);
    }
  }
  // The leftover bits move to the top of a last character: the byte 255 gives 31 ('7') and then 3
  // bits shifted to 28 ('4').
  if (bits > 0) out.push_back(k_alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

std::optional<std::vector<uint8_t>> base32_decode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 5 / 8);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    auto value = value_of(c);
    if (!value) return std::nullopt;
    buffer = buffer << 5 | *value;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(buffer >> bits));
      // Keeps only the bits not yet written, so the final test sees just the padding: "74" leaves
      // 0, "75" leaves 1 and is refused.
      buffer &= (1u << bits) - 1;
    }
  }
  // The encoder pads the last byte's bits to a whole character: fewer than five bits, all zero.
  if (bits >= 5 || buffer != 0) return std::nullopt;
  return out;
}

}  // namespace velto::p2p
