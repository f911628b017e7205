/*
 * Converts bytes to lowercase hexadecimal text and back; decoding is all or nothing, so an odd
 * length or one bad character rejects the whole text.
 */
#include "src/pairing/endpoint_id.h"

#include <fmt/format.h>

namespace velto::pairing {
namespace {

constexpr std::string_view k_hex_digits = "0123456789abcdef";

// Returns -1 for a character that is no digit; real values run from 0 to 15, so the caller only
// tests for below zero.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_lower(const uint8_t* bytes, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(k_hex_digits[bytes[i] >> 4]);
    out.push_back(k_hex_digits[bytes[i] & 0x0f]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> decode_hex(std::string_view text, HexError* error) {
  if (text.size() % 2 != 0) {
    if (error) error->message = "Odd number of digits";
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) {
      if (error) {
        // Names the first offender of the pair: for "4g" high is 4 and low is -1, so the text
        // reports 'g' at position 1.
        const size_t at = high < 0 ? i : i + 1;
        error->message = fmt::format("Invalid character '{}' at position {}", text[at], at);
      }
      return std::nullopt;
    }
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

}  // namespace velto::pairing
