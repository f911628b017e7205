// In-memory byte streams for tests of the framing code: a reader that hands
// out its bytes in chosen pieces (so that a frame can arrive one byte at a
// time), a writer that keeps what it was given, and frames built by hand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/base/socket.h"

namespace velto::test {

// The 5-byte header of a frame that announces `length` payload bytes.
inline std::string frame_header(uint32_t length, uint8_t kind) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  out.push_back(static_cast<char>(kind));
  return out;
}

// A whole frame of any kind, as it goes over the wire.
inline std::string frame_bytes(uint8_t kind, std::string_view payload) {
  return frame_header(static_cast<uint32_t>(payload.size()), kind) + std::string{payload};
}

// Gives each piece in turn, never more than one piece per read; then end of
// stream.
class PieceReader final : public host::base::ByteReader {
 public:
  explicit PieceReader(std::vector<std::string> pieces) : m_pieces{std::move(pieces)} {}

  // The same bytes, one byte per read.
  static PieceReader bytewise(std::string_view bytes) {
    std::vector<std::string> pieces;
    for (char c : bytes) pieces.emplace_back(1, c);
    return PieceReader{std::move(pieces)};
  }

  host::base::IoResult<size_t> read_some(std::span<char> buffer) override {
    ++m_reads;
    while (m_piece < m_pieces.size() && m_offset == m_pieces[m_piece].size()) {
      ++m_piece;
      m_offset = 0;
    }
    if (m_piece == m_pieces.size() || buffer.empty()) return size_t{0};
    const std::string& piece = m_pieces[m_piece];
    size_t n = std::min(buffer.size(), piece.size() - m_offset);
    std::memcpy(buffer.data(), piece.data() + m_offset, n);
    m_offset += n;
    return n;
  }

  size_t reads() const noexcept { return m_reads; }
  // Whether every byte was handed out.
  bool drained() const noexcept {
    size_t piece = m_piece, offset = m_offset;
    while (piece < m_pieces.size() && offset == m_pieces[piece].size()) ++piece, offset = 0;
    return piece == m_pieces.size();
  }

 private:
  std::vector<std::string> m_pieces;
  size_t m_piece = 0;
  size_t m_offset = 0;
  size_t m_reads = 0;
};

// Keeps every byte written to it.
class StringWriter final : public host::base::ByteWriter {
 public:
  host::base::IoResult<size_t> write_some(std::span<const char> bytes) override {
    m_bytes.append(bytes.data(), bytes.size());
    return bytes.size();
  }
  const std::string& bytes() const noexcept { return m_bytes; }

 private:
  std::string m_bytes;
};

}  // namespace velto::test
