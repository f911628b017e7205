// Small wrappers over socket system calls: a byte stream on a socket (receive
// and send with EINTR repeated and no SIGPIPE) and the socket options the
// protocol uses.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>

#include "host/base/io_error.h"
#include "host/base/unique_fd.h"

namespace velto::host::base {

// A source of bytes: read_some returns how many bytes it read, 0 at end of stream.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual IoResult<size_t> read_some(std::span<char> buffer) = 0;
};

// A sink of bytes: write_some returns how many bytes it took (never 0 on success
// unless the buffer was empty).
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual IoResult<size_t> write_some(std::span<const char> bytes) = 0;
  // As much as the sink takes at once without waiting; 0 when it has no room,
  // failed (a later write_some reports that), or cannot write without waiting.
  virtual size_t write_now(std::span<const char>) { return 0; }
};

// Reads and writes one socket it does not own.
class SocketStream final : public ByteReader, public ByteWriter {
 public:
  explicit SocketStream(int fd) noexcept : m_fd{fd} {}
  IoResult<size_t> read_some(std::span<char> buffer) override;
  IoResult<size_t> write_some(std::span<const char> bytes) override;
  size_t write_now(std::span<const char> bytes) override;
  int fd() const noexcept { return m_fd; }

 private:
  int m_fd;
};

// Writes every byte, repeating short writes; a write of 0 bytes is write_zero.
IoStatus write_all(ByteWriter& writer, std::span<const char> bytes);

// Reads exactly buffer.size() bytes. Returns false when the stream ended before
// the first byte; ending later is unexpected_eof.
IoResult<bool> read_exact(ByteReader& reader, std::span<char> buffer);

// Socket options. A zero duration clears the time-out.
IoStatus set_send_timeout(int fd, std::chrono::milliseconds timeout);
IoStatus set_receive_timeout(int fd, std::chrono::milliseconds timeout);
IoStatus set_no_delay(int fd);
IoStatus set_nonblocking(int fd, bool nonblocking);

}  // namespace velto::host::base
