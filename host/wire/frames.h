// Frames on a host connection: u32 little-endian payload length, a kind byte,
// the payload. Kind 1 carries one JSON message; kinds 2 and 3 carry terminal
// output (live, and replayed kept output with its size and a last-piece mark).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/io_error.h"
#include "host/base/socket.h"
#include "host/wire/terminal_size.h"

namespace velto::host::wire {

inline constexpr size_t max_frame_payload = 16 * 1024 * 1024;  // inclusive
inline constexpr size_t frame_header_size = 5;

enum class FrameKind : uint8_t { json = 1, output = 2, replay = 3 };

struct Frame {
  uint8_t kind = 0;
  std::string payload;
};

// A kind-2 or kind-3 payload split into its header and the terminal bytes. The
// bytes stay in the frame's buffer behind the header; nothing is copied.
struct OutputFrame {
  uint64_t stream = 0;
  uint32_t seq = 0;
  std::optional<TerminalSize> size;  // kind 3 only
  std::optional<bool> last;          // kind 3 only: the last piece of a replay
  std::string buffer;
  size_t offset = 0;

  std::string_view data() const { return std::string_view{buffer}.substr(offset); }
};

// An I/O error of the kind invalid data carrying `text`.
base::IoError invalid_data_error(std::string_view text);

// The refusal of a payload over the limit: "a frame of {n} bytes".
base::IoError oversized_frame_error(uint64_t length);

// Writes one kind-1 frame. Refuses (sending nothing) a payload over 16 MiB.
base::IoStatus write_frame(base::ByteWriter& writer, std::string_view payload);
base::IoStatus write_frame(int fd, std::string_view payload);

// Reads one whole frame of any kind; nullopt when the peer closed the stream
// before the first byte of a frame.
base::IoResult<std::optional<Frame>> read_frame(base::ByteReader& reader);
base::IoResult<std::optional<Frame>> read_frame(int fd);

// Splits an output payload (kind 3 when `with_size`).
base::IoResult<OutputFrame> parse_output_frame(std::string payload, bool with_size);

// Appends a whole frame to `out` (the host's writer batches frames this way).
// Output frames are built from their parts; the limit applies to the payload.
base::IoStatus append_json_frame(std::string& out, std::string_view json);
base::IoStatus append_output_frame(std::string& out, uint64_t stream, uint32_t seq,
                                   std::optional<TerminalSize> size, bool last, std::string_view bytes);

}  // namespace velto::host::wire
