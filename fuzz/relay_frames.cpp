// What a relay and its endpoints send each other, as a hostile peer may send
// it: a stream of frames over TLS and the datagrams of address discovery.
// Every part either fails to read or reads into what, written again, gives
// the same bytes; a proof passes only for the one challenge it was made for.
//
// The first byte picks what the rest is: 0 a stream of frames, each body read
// as its type says; 1 a discovery datagram; 2 an endpoint proof.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz/fuzz_check.h"
#include "src/p2p/relay_protocol.h"

namespace {

using namespace velto::p2p;
using velto::fuzz::check;

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void body_reads_back(relay::FrameType type, std::string_view body) {
  switch (type) {
    case relay::FrameType::challenge:
      if (auto challenge = relay::parse_challenge(body))
        check(relay::challenge_body(*challenge) == body, "a challenge is written as it was read");
      break;
    case relay::FrameType::proof:
      if (auto proof = relay::parse_proof(body))
        check(relay::proof_body(proof->id, proof->signature) == body, "a proof is written as it was read");
      break;
    case relay::FrameType::welcome:
    case relay::FrameType::refusal:
      break;
    case relay::FrameType::packet:
    case relay::FrameType::addresses: {
      auto peer = relay::parse_peer_body(body);
      if (!peer) break;
      check(relay::peer_body(peer->peer, peer->payload) == body, "a peer's frame is written as it was read");
      if (type != relay::FrameType::addresses) break;
      const std::vector<std::string> addresses = relay::parse_addresses_payload(peer->payload);
      check(relay::parse_addresses_payload(relay::addresses_payload(addresses)) == addresses,
            "an address list read is sent on whole");
      break;
    }
  }
}

// Frames one after the other, as the TLS stream delivers them; a header of
// an unknown type ends the connection, as does a body cut short.
void read_stream(std::string_view stream) {
  while (stream.size() >= relay::k_header_size) {
    std::array<uint8_t, relay::k_header_size> header{};
    std::memcpy(header.data(), stream.data(), header.size());
    auto decoded = relay::decode_header(header);
    if (!decoded) return;
    auto [type, length] = *decoded;
    check(length <= relay::k_max_body, "a frame's body fits its length field");
    if (stream.size() - relay::k_header_size < length) return;
    const std::string_view body = stream.substr(relay::k_header_size, length);
    const std::string frame = relay::encode_frame(type, body);
    check(frame == stream.substr(0, relay::k_header_size + length), "a frame is written as it was read");
    body_reads_back(type, body);
    stream.remove_prefix(relay::k_header_size + length);
  }
}

void read_datagram(std::span<const uint8_t> datagram) {
  const bool discovery = relay::is_discovery_datagram(datagram);
  if (discovery) check(datagram[0] == 0, "a discovery datagram is never a QUIC packet");
  if (auto nonce = relay::parse_probe(datagram)) {
    check(discovery, "a probe is a discovery datagram");
    const std::string probe = relay::encode_probe(*nonce);
    check(probe.size() == relay::k_probe_size, "a probe has its size");
    check(relay::parse_probe(bytes_of(probe)) == nonce, "a written probe reads back");
  }
  if (auto observed = relay::parse_observed(datagram)) {
    check(discovery, "an answer to a probe is a discovery datagram");
    const std::string answer = relay::encode_observed(*observed);
    check(answer.size() < relay::k_probe_size, "an answer is shorter than a probe");
    const std::span<const uint8_t> written = bytes_of(answer);
    check(std::equal(written.begin(), written.end(), datagram.begin(), datagram.end()),
          "an answer is written as it was read");
  }
}

// The one proof that the seed corpus's proof body carries: made with this
// seed for this challenge, relay host and TLS binding.
constexpr uint8_t k_seed[32] = {7};
const relay::Challenge k_challenge = {1, 2, 3};
const relay::Binding k_binding = {9, 8, 7};
constexpr std::string_view k_host = "relay.example";

void judge_proof(std::string_view body) {
  static const std::string s_good = [] {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, k_seed);
    relay::Id id{};
    std::memcpy(id.data(), pk, id.size());
    return relay::proof_body(
        id, relay::sign_proof(std::span<const uint8_t, 32>{k_seed}, k_challenge, k_host, k_binding));
  }();
  auto proof = relay::parse_proof(body);
  if (!proof) return;
  const bool valid = relay::proof_is_valid(*proof, k_challenge, k_host, k_binding);
  check(valid == (body == s_good), "a proof passes exactly when it was made for this challenge");
  relay::Challenge other = k_challenge;
  other[0] ^= 1;
  check(!relay::proof_is_valid(*proof, other, k_host, k_binding), "a proof for one challenge fails another");
  check(!relay::proof_is_valid(*proof, k_challenge, "other.example", k_binding), "a proof names its relay");
  const std::string host_with_zero{"relay.example\0", 14};
  check(!relay::proof_is_valid(*proof, k_challenge, host_with_zero, k_binding),
        "a host with a zero byte fails");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return sodium_init() < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = velto::fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      read_stream(rest);
      break;
    case 1:
      read_datagram(bytes_of(rest));
      break;
    case 2:
      judge_proof(rest);
      break;
  }
  return 0;
}
