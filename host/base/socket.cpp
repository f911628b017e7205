#include "host/base/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace velto::host::base {

IoResult<size_t> SocketStream::read_some(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    // A receive time-out shows as EAGAIN on a blocking socket.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return IoError{IoErrorKind::timed_out, errno, "receive timed out"};
    return IoError::from_errno(errno);
  }
}

IoResult<size_t> SocketStream::write_some(std::span<const char> bytes) {
  for (;;) {
    ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return IoError{IoErrorKind::timed_out, errno, "send timed out"};
    return IoError::from_errno(errno);
  }
}

size_t SocketStream::write_now(std::span<const char> bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n =
        ::send(m_fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  return written;
}

IoStatus write_all(ByteWriter& writer, std::span<const char> bytes) {
  while (!bytes.empty()) {
    auto n = writer.write_some(bytes);
    if (!n) return std::move(n).error();
    if (*n == 0) return IoError::write_zero();
    bytes = bytes.subspan(*n);
  }
  return io_ok();
}

IoResult<bool> read_exact(ByteReader& reader, std::span<char> buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    auto n = reader.read_some(buffer.subspan(filled));
    if (!n) return std::move(n).error();
    if (*n == 0) {
      if (filled == 0) return false;
      return IoError::unexpected_eof();
    }
    filled += *n;
  }
  return true;
}

namespace {
IoStatus set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return IoError::from_errno(errno);
  return io_ok();
}
}  // namespace

IoStatus set_send_timeout(int fd, std::chrono::milliseconds timeout) {
  return set_timeout(fd, SO_SNDTIMEO, timeout);
}

IoStatus set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  return set_timeout(fd, SO_RCVTIMEO, timeout);
}

IoStatus set_no_delay(int fd) {
  int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return IoError::from_errno(errno);
  return io_ok();
}

IoStatus set_nonblocking(int fd, bool nonblocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return IoError::from_errno(errno);
  flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) != 0) return IoError::from_errno(errno);
  return io_ok();
}

}  // namespace velto::host::base
