// What endpoints and a relay server say to each other. Pure codec, shared by
// the endpoint's relay client and the relay server (relay/).
//
// Over TLS (TCP) at the relay's URL, frames of one type byte, a 16-bit
// big-endian body length and the body:
//   relay -> endpoint  challenge {protocol text, 32 random bytes}
//   endpoint -> relay  proof {endpoint id, Ed25519 signature of the proof text}
//                      (exactly k_proof_size bytes; the text names the relay's
//                      host and the TLS connection's exporter, see proof_message)
//   relay -> endpoint  welcome {} or refusal {reason}
//   both ways          packet {peer id, QUIC packet}: to the peer named (from
//                      the endpoint), from the peer named (from the relay)
//   both ways          addresses {peer id, addresses as text, one a line}
// The relay forwards packets and addresses between authenticated endpoints
// only; QUIC packets are encrypted end to end, so it never reads them.
//
// Over UDP (the relay's port 7842), address discovery: a probe of
// k_probe_size bytes that starts with a zero byte (never a QUIC packet) and
// carries a nonce; the answer, shorter than the probe, repeats the nonce and
// gives the address the probe came from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::p2p::relay {

using Id = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;
using Challenge = std::array<uint8_t, 32>;

// Version 2: the proof names the relay and the TLS connection. An endpoint of
// version 1 reads a version 2 challenge as "no relay of this kind".
inline constexpr std::string_view k_protocol = "velto-relay/2";
inline constexpr uint16_t k_discovery_port = 7842;
inline constexpr uint16_t k_default_port = 443;
inline constexpr size_t k_header_size = 3;
inline constexpr size_t k_max_body = 65535;
inline constexpr size_t k_probe_size = 64;
inline constexpr size_t k_proof_size = 32 + 64;  // endpoint id, signature
// The TLS exporter (RFC 5705/8446) that a proof binds: both ends of one TLS
// connection compute the same bytes; a connection to another relay gives others.
inline constexpr std::string_view k_binding_label = "EXPORTER-velto-relay-proof";
inline constexpr size_t k_binding_size = 32;
using Binding = std::array<uint8_t, k_binding_size>;

enum class FrameType : uint8_t {
  challenge = 1,
  proof = 2,
  welcome = 3,
  refusal = 4,
  packet = 5,
  addresses = 6,
};

struct Frame {
  FrameType type = FrameType::packet;
  std::string body;
};

std::string encode_frame(FrameType type, std::string_view body);
// The body length a header announces; none for an unknown type.
std::optional<std::pair<FrameType, size_t>> decode_header(std::span<const uint8_t, k_header_size> header);

std::string challenge_body(const Challenge& challenge);
std::optional<Challenge> parse_challenge(std::string_view body);

// The text an endpoint signs: the protocol, a purpose, the relay's host name
// as the endpoint dialled it (lower case), the TLS connection's binding and
// the challenge. A relay that passes on another relay's challenge gets a
// proof that names itself and its own connection, which the other refuses.
std::string proof_message(const Challenge& challenge, std::string_view relay_host, const Binding& binding);
// A host name as a proof names it: lower case (names are compared without case).
std::string host_for_proof(std::string_view host);
std::string proof_body(const Id& id, const Signature& signature);
struct Proof {
  Id id{};
  Signature signature{};
};
std::optional<Proof> parse_proof(std::string_view body);
bool proof_is_valid(const Proof& proof, const Challenge& challenge, std::string_view relay_host,
                    const Binding& binding);
// Signs with a 32-byte Ed25519 seed (the endpoint's secret key).
Signature sign_proof(std::span<const uint8_t, 32> seed, const Challenge& challenge,
                     std::string_view relay_host, const Binding& binding);

// Packet and address frames: the peer id, then the payload.
std::string peer_body(const Id& peer, std::string_view payload);
struct PeerPayload {
  Id peer{};
  std::string_view payload;
};
std::optional<PeerPayload> parse_peer_body(std::string_view body);

std::string addresses_payload(const std::vector<std::string>& addresses);
std::vector<std::string> parse_addresses_payload(std::string_view payload);

// Address discovery. The address is 16 bytes (IPv4 in its mapped form) and a port.
using Nonce = std::array<uint8_t, 8>;
struct Observed {
  Nonce nonce{};
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;
};
std::string encode_probe(const Nonce& nonce);
std::optional<Nonce> parse_probe(std::span<const uint8_t> datagram);
std::string encode_observed(const Observed& observed);
std::optional<Observed> parse_observed(std::span<const uint8_t> datagram);
// Whether a datagram on a QUIC socket belongs to address discovery.
bool is_discovery_datagram(std::span<const uint8_t> datagram);

std::string id_hex(const Id& id);

}  // namespace velto::p2p::relay
