/*
 * Turns terminal output and resizes into numbered window messages and maps a window's
 * acknowledgement back to the host's numbering. number_output and number_resize draw from the same
 * next_seq, so a stream's messages form one sequence whatever their kind. number_output also
 * queues a ring entry, which acknowledge later takes off the front.
 */
#include "src/host_links/output_channel.h"

#include <algorithm>

namespace velto::host_links {

namespace {

void put_u16(ChannelMessage& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(ChannelMessage& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

}  // namespace

ChannelMessage encode_channel_frame(uint32_t seq, ChannelFrameKind kind,
                                    std::optional<host::wire::TerminalSize> size, std::string_view bytes) {
  const bool sized = kind != ChannelFrameKind::live;
  ChannelMessage out;
  // A header is 4 + 1 bytes for live output and 4 more, for columns and rows, for the other kinds.
  out.reserve((sized ? 9 : 5) + bytes.size());
  put_u32(out, seq);
  out.push_back(static_cast<uint8_t>(kind));
  if (sized) {
    const host::wire::TerminalSize cells = size.value_or(host::wire::TerminalSize{});
    put_u16(out, cells.cols);
    put_u16(out, cells.rows);
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

std::vector<ChannelMessage> number_output(OutputChannel& channel, const host::wire::OutputFrame& output) {
  const std::string_view bytes = output.data();
  // Rounds up: 2000 bytes give 2899 / 900 = 3 pieces, of 900, 900 and 200 bytes. Empty output
  // gives 0, raised to 1, so that its host sequence still gets a ring entry.
  const size_t pieces = std::max<size_t>(1, (bytes.size() + output_piece_size - 1) / output_piece_size);
  std::vector<ChannelMessage> messages;
  messages.reserve(pieces);
  uint32_t last_seq = channel.next_seq;
  for (size_t i = 0; i < pieces; ++i) {
    ChannelFrameKind kind = ChannelFrameKind::live;
    // A size marks the output as replayed.
    if (output.size) {
      const bool final_piece = i + 1 == pieces;
      kind = final_piece && output.last.value_or(false) ? ChannelFrameKind::last_replayed
                                                        : ChannelFrameKind::replayed;
    }
    last_seq = channel.next_seq++;
    messages.push_back(
        encode_channel_frame(last_seq, kind, output.size,
                             bytes.substr(std::min(bytes.size(), i * output_piece_size), output_piece_size)));
  }
  channel.ring.emplace_back(last_seq, output.seq);
  return messages;
}

ChannelMessage number_resize(OutputChannel& channel, host::wire::TerminalSize size) {
  // Acknowledging this number still releases the output entries queued before it.
  return encode_channel_frame(channel.next_seq++, ChannelFrameKind::resize, size, {});
}

std::optional<uint32_t> acknowledge(OutputChannel& channel, uint32_t seq) {
  std::optional<uint32_t> host_seq;
  // Entries are queued in sending order, so the loop can stop at the first one not reached. A
  // message sent as pieces 3 to 5 has entry 5: acknowledging 4 leaves it queued, 5 releases it.
  while (!channel.ring.empty() && sequence_reached(seq, channel.ring.front().first)) {
    host_seq = channel.ring.front().second;
    channel.ring.pop_front();
  }
  return host_seq;
}

}  // namespace velto::host_links
