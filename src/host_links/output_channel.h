// OutputChannel: the window channel of one output stream. Terminal output
// from a host is cut into pieces of at most 900 bytes, each sent as one
// binary message with the channel's own sequence number:
//
//   [u32 LE sequence][u8 kind][u16 LE cols][u16 LE rows][bytes]
//
// kind 0 is live output (no size), 1 a replayed piece, 2 the last replayed
// piece, 3 a resize (no bytes). Every host message leaves one entry in the
// acknowledgement ring, (channel sequence of its last piece, host sequence),
// so that a window's acknowledgement can be turned back into the host's
// number. Sequence numbers are u32 and compared modulo 2^32.
//
// Plain values: the host state keeps the channels behind its output-channel
// lock, under which all of these run.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/wire/frames.h"
#include "host/wire/terminal_size.h"
#include "src/host_links/app_handle.h"

namespace velto::host_links {

inline constexpr size_t output_piece_size = 900;

enum class ChannelFrameKind : uint8_t { live = 0, replayed = 1, last_replayed = 2, resize = 3 };

struct OutputChannel {
  // (channel sequence of a message's last piece, that message's host sequence)
  std::deque<std::pair<uint32_t, uint32_t>> ring;
  std::optional<std::string> host;  // the host whose output it takes; none for this machine
  ChannelPtr channel;
  uint32_t next_seq = 0;
};

using ChannelMessage = std::vector<uint8_t>;

// One window message.
ChannelMessage encode_channel_frame(uint32_t seq, ChannelFrameKind kind,
                                    std::optional<host::wire::TerminalSize> size, std::string_view bytes);

// Numbers the pieces of one host output message and records it in the ring;
// gives the messages to send, in order. Empty output still gives one message.
std::vector<ChannelMessage> number_output(OutputChannel& channel, const host::wire::OutputFrame& output);

// A resize message for a watched stream; it takes a number but no ring entry.
ChannelMessage number_resize(OutputChannel& channel, host::wire::TerminalSize size);

// Takes every ring entry that `seq` covers (seq − entry ≥ 0 as a signed
// 32-bit difference) and gives the host sequence of the last one taken; none
// when nothing was covered.
std::optional<uint32_t> acknowledge(OutputChannel& channel, uint32_t seq);

// Whether `a` comes at or after `b` modulo 2^32.
constexpr bool sequence_reached(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) >= 0;
}

}  // namespace velto::host_links
