/*
 * Turns endpoint ids into text and back, and makes the Ed25519 keys behind them with libsodium.
 * parse_endpoint_id picks the text form by length alone, then checks for 32 bytes whichever
 * decoder ran.
 */
#include "src/p2p/endpoint_id.h"

#include <sodium.h>

#include <vector>

#include "src/p2p/base32.h"

namespace velto::p2p {

namespace {

constexpr std::string_view k_hex = "0123456789abcdef";

std::optional<std::vector<uint8_t>> decode_lower_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    auto hi = k_hex.find(text[i]);
    auto lo = k_hex.find(text[i + 1]);
    if (hi == std::string_view::npos || lo == std::string_view::npos) return std::nullopt;
    // Two digits make one byte, high half first: "4f" gives hi 4 and lo 15, so 4 << 4 | 15 = 79.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace

std::string endpoint_id_to_string(const EndpointId& id) {
  std::string text;
  text.reserve(64);
  for (uint8_t b : id.bytes) {
    text.push_back(k_hex[b >> 4]);
    text.push_back(k_hex[b & 0xf]);
  }
  return text;
}

std::string endpoint_id_to_base32(const EndpointId& id) {
  return base32_encode(id.bytes);
}

std::optional<EndpointId> parse_endpoint_id(std::string_view text) {
  std::optional<std::vector<uint8_t>> bytes;
  // 32 bytes take 64 hexadecimal digits but 52 base32 characters, so length tells the forms apart;
  // a bad 64-character text is not tried again as base32.
  if (text.size() == 64) {
    bytes = decode_lower_hex(text);
  } else {
    bytes = base32_decode(text);
  }
  if (!bytes || bytes->size() != 32) return std::nullopt;
  EndpointId id;
  std::copy(bytes->begin(), bytes->end(), id.bytes.begin());
  return id;
}

SecretKey generate_secret_key() {
  if (sodium_init() < 0) std::abort();
  SecretKey key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  return key;
}

EndpointId public_key_of(const SecretKey& key) {
  if (sodium_init() < 0) std::abort();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, key.bytes.data());
  // libsodium's secret key contains the seed, so this stack copy is wiped before returning.
  sodium_memzero(sk, sizeof sk);
  EndpointId id;
  std::copy(std::begin(pk), std::end(pk), id.bytes.begin());
  return id;
}

}  // namespace velto::p2p
