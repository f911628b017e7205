#include "src/p2p/relay_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velto::p2p::relay {

namespace {

using Clock = std::chrono::steady_clock;

// The socket's time-out for `option` (SO_RCVTIMEO or SO_SNDTIMEO) as a
// deadline from now; none when the socket waits without one.
std::optional<Clock::time_point> deadline_of(int fd, int option) {
  timeval tv{};
  socklen_t length = sizeof tv;
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, option, &tv, &length) != 0 || (tv.tv_sec == 0 && tv.tv_usec == 0))
    return std::nullopt;
  return Clock::now() + std::chrono::seconds{tv.tv_sec} + std::chrono::microseconds{tv.tv_usec};
}

// GnuTLS says E_AGAIN both when the socket's time-out passed and after a
// message of TLS's own (a key update, a session ticket) that carried nothing
// for the caller. Only the first ends the wait: true when the socket is ready
// again before the deadline.
bool ready_again(int fd, short events, const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return true;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, events, 0};
    int rv = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (rv > 0) return true;
    if (rv < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool tls_read_exact(gnutls_session_t session, char* out, size_t size) {
  const int fd = gnutls_transport_get_int(session);
  // One bound for the whole read: the socket's receive time-out from now.
  const auto deadline = deadline_of(fd, SO_RCVTIMEO);
  while (size > 0) {
    ssize_t n = gnutls_record_recv(session, out, size);
    if (n == GNUTLS_E_INTERRUPTED) continue;
    if (n == GNUTLS_E_AGAIN) {
      if (gnutls_record_check_pending(session) > 0 || ready_again(fd, POLLIN, deadline)) continue;
      return false;
    }
    if (n <= 0) return false;  // the end or a failure
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool tls_write_all(gnutls_session_t session, std::string_view bytes) {
  const int fd = gnutls_transport_get_int(session);
  const auto deadline = deadline_of(fd, SO_SNDTIMEO);
  while (!bytes.empty()) {
    ssize_t n = gnutls_record_send(session, bytes.data(), bytes.size());
    if (n == GNUTLS_E_INTERRUPTED) continue;
    // GnuTLS wants the very same bytes again after E_AGAIN.
    if (n == GNUTLS_E_AGAIN) {
      if (ready_again(fd, POLLOUT, deadline)) continue;
      return false;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<Binding> channel_binding(gnutls_session_t session) {
  Binding out{};
  if (gnutls_prf_rfc5705(session, k_binding_label.size(), k_binding_label.data(), 0, nullptr, out.size(),
                         reinterpret_cast<char*>(out.data())) < 0)
    return std::nullopt;
  return out;
}

std::optional<Frame> read_frame(gnutls_session_t session) {
  std::array<uint8_t, k_header_size> header{};
  if (!tls_read_exact(session, reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
  auto decoded = decode_header(header);
  if (!decoded) return std::nullopt;
  Frame frame{decoded->first, std::string(decoded->second, '\0')};
  if (!tls_read_exact(session, frame.body.data(), frame.body.size())) return std::nullopt;
  return frame;
}

}  // namespace velto::p2p::relay
