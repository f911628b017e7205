#include "host/wire/frames.h"

#include <fmt/format.h>

#include <cstring>

namespace velto::host::wire {

using base::IoError;
using base::IoResult;
using base::IoStatus;

namespace {

void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t get_le(std::string_view bytes, size_t offset, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return v;
}

}  // namespace

IoError invalid_data_error(std::string_view text) {
  return IoError::invalid_data(std::string{text});
}

IoError oversized_frame_error(uint64_t length) {
  return invalid_data_error(fmt::format("a frame of {} bytes", length));
}

IoStatus append_json_frame(std::string& out, std::string_view json) {
  if (json.size() > max_frame_payload) return oversized_frame_error(json.size());
  out.reserve(out.size() + frame_header_size + json.size());
  put_u32(out, static_cast<uint32_t>(json.size()));
  out.push_back(static_cast<char>(FrameKind::json));
  out.append(json);
  return base::io_ok();
}

IoStatus append_output_frame(std::string& out, uint64_t stream, uint32_t seq,
                             std::optional<TerminalSize> size, bool last, std::string_view bytes) {
  size_t header = size ? 17 : 12;
  size_t length = header + bytes.size();
  if (length > max_frame_payload) return oversized_frame_error(length);
  out.reserve(out.size() + frame_header_size + length);
  put_u32(out, static_cast<uint32_t>(length));
  out.push_back(static_cast<char>(size ? FrameKind::replay : FrameKind::output));
  put_u64(out, stream);
  put_u32(out, seq);
  if (size) {
    put_u16(out, size->cols);
    put_u16(out, size->rows);
    out.push_back(last ? 1 : 0);
  }
  out.append(bytes);
  return base::io_ok();
}

IoStatus write_frame(base::ByteWriter& writer, std::string_view payload) {
  std::string buffer;
  VELTO_TRY_VOID(append_json_frame(buffer, payload));
  return base::write_all(writer, buffer);
}

IoStatus write_frame(int fd, std::string_view payload) {
  base::SocketStream stream{fd};
  return write_frame(stream, payload);
}

IoResult<std::optional<Frame>> read_frame(base::ByteReader& reader) {
  char header[frame_header_size];
  auto started = base::read_exact(reader, header);
  if (!started) return std::move(started).error();
  if (!*started) return std::optional<Frame>{};
  uint64_t length = get_le(std::string_view{header, sizeof header}, 0, 4);
  if (length > max_frame_payload) return oversized_frame_error(length);
  Frame frame;
  frame.kind = static_cast<uint8_t>(header[4]);
  frame.payload.resize(static_cast<size_t>(length));
  if (length > 0) {
    auto full = base::read_exact(reader, frame.payload);
    if (!full) return std::move(full).error();
    if (!*full) return IoError::unexpected_eof();
  }
  return std::optional<Frame>{std::move(frame)};
}

IoResult<std::optional<Frame>> read_frame(int fd) {
  base::SocketStream stream{fd};
  return read_frame(stream);
}

IoResult<OutputFrame> parse_output_frame(std::string payload, bool with_size) {
  size_t header = with_size ? 17 : 12;
  if (payload.size() < header) return invalid_data_error("an output frame without its header");
  OutputFrame frame;
  frame.stream = get_le(payload, 0, 8);
  frame.seq = static_cast<uint32_t>(get_le(payload, 8, 4));
  if (with_size) {
    frame.size = TerminalSize{static_cast<uint16_t>(get_le(payload, 12, 2)),
                              static_cast<uint16_t>(get_le(payload, 14, 2))};
    frame.last = payload[16] != 0;
  }
  frame.buffer = std::move(payload);
  frame.offset = header;
  return frame;
}

}  // namespace velto::host::wire
