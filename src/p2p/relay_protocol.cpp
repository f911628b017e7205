/*
 * Turns relay messages and address-discovery datagrams into bytes and back, with no input or
 * output and no state kept between calls. The readers of fixed layouts check the size before they
 * copy and return none on a mismatch. A login passes through challenge_body, parse_challenge,
 * sign_proof, proof_body, parse_proof and proof_is_valid. Signer and verifier both build the
 * signed text with proof_message, so a change there breaks proofs between old and new builds.
 */
#include "src/p2p/relay_protocol.h"

#include <sodium.h>

#include <cstring>

namespace velto::p2p::relay {

namespace {

// Its length of four is built into the datagram offsets: the kind byte sits at 5 and the nonce at
// 6.
constexpr std::string_view k_probe_magic = "VRA1";
constexpr std::string_view k_proof_purpose = " endpoint proof ";
// An address list holds at most this many lines of at most this many bytes
// (the longest address text, an IPv6 address with an interface, is 63).
constexpr size_t k_max_addresses = 32;
constexpr size_t k_max_address_text = 64;

// The view borrows the array's memory and must not outlive it.
std::string_view bytes_view(const auto& array) {
  return {reinterpret_cast<const char*>(array.data()), array.size()};
}

// Reads exactly N bytes whatever the size of `from`, so callers check the length first.
template <size_t N>
void copy_into(std::array<uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

}  // namespace

// The body may hold at most k_max_body bytes, as the length field has 16 bits. A packet of 300
// bytes gets the header 5, 1, 44, since 300 = 1 * 256 + 44.
std::string encode_frame(FrameType type, std::string_view body) {
  std::string out;
  out.reserve(k_header_size + body.size());
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(body.size() >> 8));
  out.push_back(static_cast<char>(body.size() & 0xff));
  out.append(body);
  return out;
}

// The range test relies on the enum having no gaps; a type added after addresses must move the
// upper bound.
std::optional<std::pair<FrameType, size_t>> decode_header(std::span<const uint8_t, k_header_size> header) {
  if (header[0] < static_cast<uint8_t>(FrameType::challenge) ||
      header[0] > static_cast<uint8_t>(FrameType::addresses))
    return std::nullopt;
  return std::pair{static_cast<FrameType>(header[0]), static_cast<size_t>(header[1] << 8 | header[2])};
}

std::string challenge_body(const Challenge& challenge) {
  return std::string{k_protocol} + std::string{bytes_view(challenge)};
}

std::optional<Challenge> parse_challenge(std::string_view body) {
  // Exactly 13 + 32 = 45 bytes, so a challenge with another protocol text gives none rather than a
  // wrong challenge.
  if (body.size() != k_protocol.size() + 32 || !body.starts_with(k_protocol)) return std::nullopt;
  Challenge out{};
  copy_into(out, body.substr(k_protocol.size()));
  return out;
}

std::string proof_message(const Challenge& challenge, std::string_view relay_host, const Binding& binding) {
  // The host is the only part of variable length; the zero byte after it
  // keeps a host from running into the binding.
  std::string out{k_protocol};
  out += k_proof_purpose;
  out += relay_host;
  out.push_back('\0');
  out += bytes_view(binding);
  out += bytes_view(challenge);
  return out;
}

// Only A to Z change; other bytes pass through, whatever the locale. proof_message does not fold
// case itself, so both sides must pass the folded host, or the signed bytes differ.
std::string host_for_proof(std::string_view host) {
  std::string out{host};
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string proof_body(const Id& id, const Signature& signature) {
  return std::string{bytes_view(id)} + std::string{bytes_view(signature)};
}

std::optional<Proof> parse_proof(std::string_view body) {
  if (body.size() != k_proof_size) return std::nullopt;
  Proof out;
  copy_into(out.id, body.substr(0, 32));
  copy_into(out.signature, body.substr(32));
  return out;
}

bool proof_is_valid(const Proof& proof, const Challenge& challenge, std::string_view relay_host,
                    const Binding& binding) {
  // proof_message ends the host at a zero byte, so a host containing one would make that boundary
  // ambiguous.
  if (relay_host.find('\0') != std::string_view::npos) return false;
  const std::string message = proof_message(challenge, relay_host, binding);
  // The key comes from the proof itself: success shows that the holder of that id signed, not that
  // the id is welcome here.
  return crypto_sign_verify_detached(proof.signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     proof.id.data()) == 0;
}

Signature sign_proof(std::span<const uint8_t, 32> seed, const Challenge& challenge,
                     std::string_view relay_host, const Binding& binding) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // libsodium signs with the expanded 64-byte key, not the seed; the public key is a required
  // output that goes unused.
  crypto_sign_seed_keypair(pk, sk, seed.data());
  const std::string message = proof_message(challenge, relay_host, binding);
  Signature out{};
  crypto_sign_detached(out.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), sk);
  // A plain memset of an array about to go out of scope may be optimised away; this call is not.
  sodium_memzero(sk, sizeof sk);
  return out;
}

std::string peer_body(const Id& peer, std::string_view payload) {
  return std::string{bytes_view(peer)} + std::string{payload};
}

// The id is copied, but the payload is a view into `body`, which must stay alive while it is used.
// A body of exactly 32 bytes gives an empty payload.
std::optional<PeerPayload> parse_peer_body(std::string_view body) {
  if (body.size() < 32) return std::nullopt;
  PeerPayload out;
  copy_into(out.peer, body.substr(0, 32));
  out.payload = body.substr(32);
  return out;
}

std::string addresses_payload(const std::vector<std::string>& addresses) {
  // The same limits as the reader's, so that every address the reader would
  // take is sent and none is cut off for the bytes of another.
  std::string out;
  size_t count = 0;
  for (const auto& address : addresses) {
    // An address with a line break inside would be read back as two.
    if (address.empty() || address.size() > k_max_address_text || address.find('\n') != std::string::npos)
      continue;
    // Skipped addresses never reach this count, so they take no place from usable ones. The text
    // is at most 32 * 65 = 2080 bytes.
    if (count++ == k_max_addresses) break;
    out += address;
    out += '\n';
  }
  return out;
}

std::vector<std::string> parse_addresses_payload(std::string_view payload) {
  std::vector<std::string> out;
  while (!payload.empty() && out.size() < k_max_addresses) {
    auto end = payload.find('\n');
    // Without a line break `end` is npos and the line is the whole rest, so a last line needs no
    // terminator.
    std::string_view line = payload.substr(0, end);
    if (!line.empty() && line.size() <= k_max_address_text) out.emplace_back(line);
    if (end == std::string_view::npos) break;
    payload.remove_prefix(end + 1);
  }
  return out;
}

// Layout: zero byte, magic, 'Q', 8-byte nonce at 6, then zeros up to 64 bytes. The padding keeps
// the probe larger than its 32-byte answer.
std::string encode_probe(const Nonce& nonce) {
  std::string out(k_probe_size, '\0');
  std::memcpy(out.data() + 1, k_probe_magic.data(), k_probe_magic.size());
  out[5] = 'Q';
  std::memcpy(out.data() + 6, nonce.data(), nonce.size());
  return out;
}

std::optional<Nonce> parse_probe(std::span<const uint8_t> datagram) {
  if (datagram.size() != k_probe_size || datagram[0] != 0 ||
      std::memcmp(datagram.data() + 1, k_probe_magic.data(), k_probe_magic.size()) != 0 || datagram[5] != 'Q')
    return std::nullopt;
  Nonce out{};
  std::memcpy(out.data(), datagram.data() + 6, out.size());
  return out;
}

std::string encode_observed(const Observed& observed) {
  std::string out(6, '\0');
  std::memcpy(out.data() + 1, k_probe_magic.data(), k_probe_magic.size());
  out[5] = 'A';
  out.append(bytes_view(observed.nonce));
  out.append(bytes_view(observed.address));
  // The port goes high byte first: 7842 is sent as 0x1e, 0xa2.
  out.push_back(static_cast<char>(observed.port >> 8));
  out.push_back(static_cast<char>(observed.port & 0xff));
  return out;
}

std::optional<Observed> parse_observed(std::span<const uint8_t> datagram) {
  if (datagram.size() != 6 + 8 + 16 + 2 || datagram[0] != 0 ||
      std::memcmp(datagram.data() + 1, k_probe_magic.data(), k_probe_magic.size()) != 0 || datagram[5] != 'A')
    return std::nullopt;
  Observed out;
  std::memcpy(out.nonce.data(), datagram.data() + 6, 8);
  std::memcpy(out.address.data(), datagram.data() + 14, 16);
  out.port = static_cast<uint16_t>(datagram[30] << 8 | datagram[31]);
  return out;
}

// Looks at the prefix only, so a damaged probe or answer also counts as discovery; parse_probe and
// parse_observed still decide whether it is usable. The size test must come first, as memcmp reads
// bytes 1 to 4.
bool is_discovery_datagram(std::span<const uint8_t> datagram) {
  return datagram.size() >= 6 && datagram[0] == 0 &&
         std::memcmp(datagram.data() + 1, k_probe_magic.data(), k_probe_magic.size()) == 0;
}

// High half first, two digits a byte: 0x0a becomes "0a", and an id gives 64 characters.
std::string id_hex(const Id& id) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : id) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace velto::p2p::relay
