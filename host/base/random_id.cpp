#include "host/base/random_id.h"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace velto::host::base {

// The simple (hyphen-free) text form of a random version-4 UUID.
std::string random_uuid_hex() {
  // randombytes_buf draws from the system's random source even where
  // sodium_init failed; initialising first only picks the fastest way.
  static const bool s_initialised = ::sodium_init() >= 0;
  (void)s_initialised;
  std::array<uint8_t, 16> bytes{};
  ::randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC variant
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

}  // namespace velto::host::base
