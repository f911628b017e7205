// The pairing protocol's messages and frames. Two machines that pair, or undo a pairing, exchange frames on
// one bidirectional stream: a 4-byte big-endian body length (at most 4096) and the body, the compact JSON of
// one `Message`. Unlike the host wire protocol there is no kind byte.
//
// The frame operations work over any byte stream: the stream of a peer-to-peer connection, or a socket pair
// in tests. A read within a time limit needs a stream that can give up at a deadline (`TimedReader`).
//
// Plain functions; the thread that owns the stream calls them (one reader and one writer at a time).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "host/base/io_error.h"
#include "host/base/socket.h"
#include "host/wire/codec.h"

namespace velto::pairing {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view pair_protocol = "velto/pair/1";
inline constexpr std::string_view host_protocol = "velto/host/1";
inline constexpr size_t max_message_bytes = 4096;

// Closing codes of pairing and host connections.
inline constexpr uint64_t close_done_code = 0;
inline constexpr std::string_view close_done_reason = "done";
inline constexpr uint64_t close_refused_code = 1;
inline constexpr std::string_view close_refused_reason = "refused";
inline constexpr std::string_view close_cut_off_reason = "cut off";

namespace message {
using host::wire::field;
// The initiator asks to pair: its name and its commitment to a random number.
struct Pair {
  static constexpr std::string_view tag = "pair";
  std::optional<std::string> name;
  std::string commitment;
  static constexpr auto fields =
      std::tuple{field("name", &Pair::name), field("commitment", &Pair::commitment)};
  bool operator==(const Pair&) const = default;
};
// The responder goes on: its name and its random number.
struct Offer {
  static constexpr std::string_view tag = "offer";
  std::optional<std::string> name;
  std::string nonce;
  static constexpr auto fields = std::tuple{field("name", &Offer::name), field("nonce", &Offer::nonce)};
  bool operator==(const Offer&) const = default;
};
// The initiator discloses the random number it committed to.
struct Reveal {
  static constexpr std::string_view tag = "reveal";
  std::string nonce;
  static constexpr auto fields = std::tuple{field("nonce", &Reveal::nonce)};
  bool operator==(const Reveal&) const = default;
};
struct Confirmed {
  static constexpr std::string_view tag = "confirmed";
  bool operator==(const Confirmed&) const = default;
};
struct Declined {
  static constexpr std::string_view tag = "declined";
  bool operator==(const Declined&) const = default;
};
// The sender removed the receiver from its paired machines.
struct Unpair {
  static constexpr std::string_view tag = "unpair";
  bool operator==(const Unpair&) const = default;
};
struct Done {
  static constexpr std::string_view tag = "done";
  bool operator==(const Done&) const = default;
};
// Any other "type".
struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};
}  // namespace message

struct Message : std::variant<message::Pair, message::Offer, message::Reveal, message::Confirmed,
                              message::Declined, message::Unpair, message::Done, message::Unknown> {
  using variant::variant;
  static constexpr host::wire::UnionSpec union_spec{
      .tag_key = "type", .name = "Message", .numeric_tags = false};

  template <class M>
  bool is() const {
    return std::holds_alternative<M>(*this);
  }
};

// Compact JSON, "type" first.
std::string encode_message(const Message& message);
// An object with a text "type"; unknown keys ignored; only white space after it.
host::base::IoResult<Message> decode_message(std::string_view body);

// A byte source whose reads can give up at a deadline: a read that has not completed when the deadline
// passes fails with `timed_out`. No deadline: reads wait as long as it takes.
class TimedReader : public host::base::ByteReader {
 public:
  virtual void set_deadline(std::optional<Clock::time_point> deadline) = 0;
};

// Writes one frame; a body above 4096 bytes is "message too long" and nothing is written.
host::base::IoStatus write_message(host::base::ByteWriter& writer, const Message& message);
// Reads one frame; a length above 4096 is "message too long" (the body stays unread).
host::base::IoResult<Message> read_message(host::base::ByteReader& reader);
// `read_message` under a deadline of `limit` from now, covering header and body; when it passes first the
// error is "no answer in time" (timed out).
host::base::IoResult<Message> read_message_within(TimedReader& reader, Clock::duration limit);

// The random number of one side, as a message carries it, and the commitment to it.
std::string nonce_text(const std::array<uint8_t, 32>& nonce);
std::string commitment_of(const uint8_t* bytes, size_t size);

}  // namespace velto::pairing
