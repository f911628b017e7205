// Endpoint ids of the peer-to-peer network: the 32-byte Ed25519 public key
// that names an endpoint, its text form (64 lowercase hexadecimal digits; the
// unpadded base32 form is read too), and the secret keys they come from.
//
// Plain values; any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::p2p {

struct EndpointId {
  std::array<uint8_t, 32> bytes{};
  auto operator<=>(const EndpointId&) const = default;  // bytewise
};

// The 32-byte Ed25519 seed whose public half is the endpoint id.
struct SecretKey {
  std::array<uint8_t, 32> bytes{};
  bool operator==(const SecretKey&) const = default;
};

// 64 lowercase hexadecimal digits.
std::string endpoint_id_to_string(const EndpointId& id);

// RFC 4648 base32 without padding, in upper case (52 characters).
std::string endpoint_id_to_base32(const EndpointId& id);

// Exactly 64 characters: lowercase hexadecimal only. Any other length: RFC
// 4648 base32 without padding, letters in either case. Either form must give
// exactly 32 bytes; anything else is no endpoint id.
std::optional<EndpointId> parse_endpoint_id(std::string_view text);

// A fresh key from the system's random source.
SecretKey generate_secret_key();

// The public half of `key`.
EndpointId public_key_of(const SecretKey& key);

}  // namespace velto::p2p
