#include "relay/tls_connection.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/p2p/relay_stream.h"

namespace velto::relay_server {

namespace {

// A ClientHello is a few hundred bytes, a large one a few kilobytes; GnuTLS
// would otherwise buffer up to 128 KiB of handshake for every connection.
constexpr size_t k_max_handshake_message = 16 * 1024;
// Post-handshake messages and warnings read in one call before it yields.
constexpr int k_max_steps = 32;
constexpr size_t k_max_record = 16 * 1024;

// Why a handshake failed, as the relay's operator can act on it: an endpoint
// that ends it with an alert about the certificate does not trust this relay.
std::string handshake_failure(gnutls_session_t session, int rv) {
  if (rv != GNUTLS_E_FATAL_ALERT_RECEIVED)
    return fmt::format("TLS handshake failed: {}", gnutls_strerror(rv));
  const gnutls_alert_description_t alert = gnutls_alert_get(session);
  const char* name = gnutls_alert_get_name(alert);
  const bool about_certificate =
      alert == GNUTLS_A_UNKNOWN_CA || alert == GNUTLS_A_BAD_CERTIFICATE ||
      alert == GNUTLS_A_CERTIFICATE_UNKNOWN || alert == GNUTLS_A_CERTIFICATE_EXPIRED ||
      alert == GNUTLS_A_CERTIFICATE_REVOKED || alert == GNUTLS_A_UNSUPPORTED_CERTIFICATE;
  return fmt::format("TLS handshake failed: the endpoint ended it ({}){}", name ? name : "an unknown alert",
                     about_certificate ? ": it does not trust this relay's certificate" : "");
}

}  // namespace

std::unique_ptr<TlsConnection> TlsConnection::adopt(int fd, CredentialsPtr credentials) {
  std::unique_ptr<TlsConnection> out{new TlsConnection{fd, std::move(credentials)}};
  gnutls_session_t session = nullptr;
  if (gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL | GNUTLS_NO_TICKETS) < 0)
    return nullptr;
  out->m_session = session;
  if (gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr) < 0 ||
      gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, out->m_credentials->get()) < 0)
    return nullptr;
  // No tickets: every connection proves its id afresh, so resuming saves nothing.
  // The relay keeps one deadline for the whole greeting itself.
  gnutls_handshake_set_timeout(session, 0);
  gnutls_handshake_set_max_packet_length(session, k_max_handshake_message);
  gnutls_transport_set_ptr(session, out.get());
  gnutls_transport_set_pull_function(session, &TlsConnection::pull);
  gnutls_transport_set_push_function(session, &TlsConnection::push);
  gnutls_transport_set_pull_timeout_function(session, &TlsConnection::pull_timeout);
  return out;
}

TlsConnection::~TlsConnection() {
  if (m_session) gnutls_deinit(m_session);
  ::close(m_fd);
}

ssize_t TlsConnection::pull(gnutls_transport_ptr_t self, void* data, size_t size) {
  auto* connection = static_cast<TlsConnection*>(self);
  ssize_t n = ::recv(connection->m_fd, data, size, MSG_DONTWAIT);
  if (n < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) connection->m_read_blocked = true;
    gnutls_transport_set_errno(connection->m_session, error);
  }
  return n;
}

ssize_t TlsConnection::push(gnutls_transport_ptr_t self, const void* data, size_t size) {
  auto* connection = static_cast<TlsConnection*>(self);
  ssize_t n = ::send(connection->m_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) connection->m_write_blocked = true;
    gnutls_transport_set_errno(connection->m_session, error);
  }
  return n;
}

int TlsConnection::pull_timeout(gnutls_transport_ptr_t self, unsigned ms) {
  // Never waits: the relay's loop does the waiting.
  (void)ms;
  pollfd fd{static_cast<TlsConnection*>(self)->m_fd, POLLIN, 0};
  return ::poll(&fd, 1, 0);
}

TlsConnection::Step TlsConnection::handshake() {
  for (int step = 0; step < k_max_steps; ++step) {
    m_read_blocked = m_write_blocked = false;
    const int rv = gnutls_handshake(m_session);
    if (rv == GNUTLS_E_SUCCESS) {
      m_wants_write = false;
      return Step::done;
    }
    if (rv == GNUTLS_E_AGAIN || rv == GNUTLS_E_INTERRUPTED) {
      if (!m_read_blocked && !m_write_blocked) continue;
      m_wants_write = gnutls_record_get_direction(m_session) == 1;
      return Step::wait;
    }
    if (gnutls_error_is_fatal(rv) == 0) continue;  // a warning alert
    m_error = handshake_failure(m_session, rv);
    return Step::failed;
  }
  // A peer that sends warning after warning gets its turn again with the next event.
  return Step::wait;
}

std::optional<size_t> TlsConnection::read(char* out, size_t size) {
  for (int step = 0; step < k_max_steps; ++step) {
    m_read_blocked = false;
    const ssize_t n = gnutls_record_recv(m_session, out, size);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return std::nullopt;  // close_notify
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
      // Without an empty socket behind it, E_AGAIN means TLS took in a
      // post-handshake message (a KeyUpdate, a ticket): read on.
      if (m_read_blocked) return 0;
      continue;
    }
    if (gnutls_error_is_fatal(static_cast<int>(n)) == 0) continue;
    m_error = gnutls_strerror(static_cast<int>(n));
    return std::nullopt;
  }
  return 0;
}

bool TlsConnection::has_pending() const {
  return gnutls_record_check_pending(m_session) > 0;
}

TlsConnection::Step TlsConnection::flush() {
  for (int idle = 0; idle < k_max_steps;) {
    if (m_attempt == 0) {
      if (m_sent == m_outbox.size()) break;
      m_attempt = std::min(m_outbox.size() - m_sent, k_max_record);
    }
    m_write_blocked = false;
    const ssize_t n = gnutls_record_send(m_session, m_outbox.data() + m_sent, m_attempt);
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
      // TLS holds the record; the same call again (same bytes) sends the rest.
      if (m_write_blocked) {
        m_wants_write = true;
        return Step::wait;
      }
      ++idle;
      continue;
    }
    if (n < 0) {
      if (gnutls_error_is_fatal(static_cast<int>(n)) == 0) {
        ++idle;
        continue;
      }
      m_error = gnutls_strerror(static_cast<int>(n));
      return Step::failed;
    }
    m_sent += static_cast<size_t>(n);
    m_attempt = 0;
    idle = 0;
    // Drop what is sent once it is half the outbox, so it never grows with the traffic.
    if (m_sent >= 64 * 1024 && m_sent * 2 >= m_outbox.size()) {
      m_outbox.erase(0, m_sent);
      m_sent = 0;
    }
  }
  if (m_sent != m_outbox.size()) {
    // Steps without progress: the loop comes back when the socket reports it takes bytes.
    m_wants_write = true;
    return Step::wait;
  }
  m_outbox.clear();
  m_sent = 0;
  if (m_outbox.capacity() > 256 * 1024) m_outbox.shrink_to_fit();
  m_wants_write = false;
  return Step::done;
}

std::optional<std::string> TlsConnection::server_name() const {
  char name[256] = {};
  size_t size = sizeof name;
  unsigned type = 0;
  const int rv = gnutls_server_name_get(m_session, name, &size, &type, 0);
  if (rv == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) return std::string{};
  // A DNS name is at most 253 characters; anything else is no name of this relay.
  if (rv != 0 || type != GNUTLS_NAME_DNS) return std::nullopt;
  const std::string_view text{name, ::strnlen(name, sizeof name)};
  if (text.size() != size && text.size() + 1 != size) return std::nullopt;
  return p2p::relay::host_for_proof(text);
}

std::optional<p2p::relay::Binding> TlsConnection::binding() const {
  return p2p::relay::channel_binding(m_session);
}

void TlsConnection::say_goodbye() {
  if (m_session) (void)gnutls_bye(m_session, GNUTLS_SHUT_WR);
}

}  // namespace velto::relay_server
