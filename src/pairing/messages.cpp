/*
 * Carries the pairing messages as JSON objects, each behind a four-byte big-endian length. Writing
 * encodes, checks the size and sends header and body; reading takes the same steps backwards, and
 * read_message_within puts a deadline around them. The hash and text forms of the random numbers
 * are here too, so both roles produce them alike.
 */
#include "src/pairing/messages.h"

#include <sodium.h>

#include <array>

#include "host/wire/json.h"
#include "src/pairing/endpoint_id.h"

namespace velto::pairing {

using host::base::IoError;
using host::base::IoErrorKind;
using host::base::IoResult;
using host::base::IoStatus;

std::string encode_message(const Message& message) {
  return host::wire::encode(message);
}

IoResult<Message> decode_message(std::string_view body) {
  auto parsed = host::wire::parse_json(body);
  if (!parsed) return IoError::invalid_data(parsed.error().message);
  // The codec also reads records as arrays; a message is an object only.
  if (!parsed->is_object())
    return IoError::invalid_data(
        host::wire::DecodeError::invalid_type(*parsed, "internally tagged enum Message").message);
  auto decoded = host::wire::from_json<Message>(*parsed);
  if (!decoded) return IoError::invalid_data(decoded.error().message);
  return std::move(decoded).value();
}

IoStatus write_message(host::base::ByteWriter& writer, const Message& message) {
  const std::string body = encode_message(message);
  // Checked before the first byte goes out, so a refused message leaves the stream at a message
  // boundary.
  if (body.size() > max_message_bytes) return IoError{IoErrorKind::other, 0, "message too long"};
  const uint32_t size = static_cast<uint32_t>(body.size());
  // A body of 300 bytes gets the header 00 00 01 2c.
  const std::array<char, 4> header{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                   static_cast<char>(size >> 8), static_cast<char>(size)};
  VELTO_TRY_VOID(host::base::write_all(writer, header));
  return host::base::write_all(writer, body);
}

IoResult<Message> read_message(host::base::ByteReader& reader) {
  std::array<char, 4> header{};
  if (!VELTO_TRY(host::base::read_exact(reader, header))) return IoError::unexpected_eof();
  // Each char passes through uint8_t first: where char is signed, a byte of 0x80 or more would
  // otherwise extend its sign into the higher bits.
  const uint32_t size = static_cast<uint32_t>(static_cast<uint8_t>(header[0])) << 24 |
                        static_cast<uint32_t>(static_cast<uint8_t>(header[1])) << 16 |
                        static_cast<uint32_t>(static_cast<uint8_t>(header[2])) << 8 |
                        static_cast<uint32_t>(static_cast<uint8_t>(header[3]));
  // The length is the peer's claim, so it is bounded before memory is allocated for it.
  if (size > max_message_bytes) return IoError::invalid_data("message too long");
  std::string body(size, '\0');
  // A zero length skips the read, and the empty body is left for the decoder to judge.
  if (size > 0 && !VELTO_TRY(host::base::read_exact(reader, body))) return IoError::unexpected_eof();
  return decode_message(body);
}

IoResult<Message> read_message_within(TimedReader& reader, Clock::duration limit) {
  // One fixed point in time covers header and body together, so a peer sending byte by byte does
  // not extend it.
  reader.set_deadline(Clock::now() + limit);
  auto message = read_message(reader);
  // Cleared on success and failure alike, so the next plain read on this reader does not inherit
  // an expired deadline.
  reader.set_deadline(std::nullopt);
  if (!message && message.error().kind == IoErrorKind::timed_out)
    return IoError::timed_out("no answer in time");
  return message;
}

std::string nonce_text(const std::array<uint8_t, 32>& nonce) {
  return hex_lower(nonce);
}

// The responder compares commitments as text, so the lowercase form is part of the protocol.
std::string commitment_of(const uint8_t* bytes, size_t size) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes, size);
  return hex_lower(digest);
}

}  // namespace velto::pairing
