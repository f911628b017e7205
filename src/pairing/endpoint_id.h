// Endpoint ids as the pairing code uses them: the networking layer's 32-byte Ed25519 public key with its
// text form (64 lowercase hexadecimal digits, the invitation that users copy) and its parser (that form, or
// unpadded base32 in either case), plus the hexadecimal helpers of the pairing messages and the key file.
//
// Plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/p2p/endpoint_id.h"

namespace velto::pairing {

using EndpointId = p2p::EndpointId;
using p2p::endpoint_id_to_string;
using p2p::parse_endpoint_id;

// An id whose 32 bytes are all `fill` (for tests and fixtures).
inline EndpointId endpoint_id_filled(uint8_t fill) {
  EndpointId id;
  id.bytes.fill(fill);
  return id;
}

// Two lowercase digits per byte.
std::string hex_lower(const uint8_t* bytes, size_t size);
template <size_t N>
std::string hex_lower(const std::array<uint8_t, N>& bytes) {
  return hex_lower(bytes.data(), N);
}

// Pairs of hexadecimal digits of either case; none for an odd length or any other character. The error
// text says what was wrong.
struct HexError {
  std::string message;
};
std::optional<std::vector<uint8_t>> decode_hex(std::string_view text, HexError* error = nullptr);

}  // namespace velto::pairing
