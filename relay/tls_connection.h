// One TLS server connection over a non-blocking socket: the handshake in
// steps, reads that never wait, and an outbox that is sent as the socket
// takes it. TLS 1.3 only: re-keying is a KeyUpdate, which GnuTLS takes in
// while reading (and answers with the next write), never a renegotiation;
// and a connection's exporter binds it safely only there.
//
// Owns the socket and the session. Used by the relay's one thread.
#pragma once

#include <gnutls/gnutls.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relay/credentials.h"
#include "src/p2p/relay_protocol.h"

namespace velto::relay_server {

class TlsConnection {
 public:
  // Takes `fd` (non-blocking); none when TLS cannot be set up, the socket closed.
  static std::unique_ptr<TlsConnection> adopt(int fd, CredentialsPtr credentials);
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  enum class Step { done, wait, failed };
  // The next step of the handshake; `failed` leaves its reason in `error`.
  Step handshake();
  std::string error() const { return m_error; }

  // Decrypted bytes into `out`: how many, 0 when none have come yet, none at
  // the end of the stream or on a failure.
  std::optional<size_t> read(char* out, size_t size);
  // Whether TLS holds decrypted bytes that no socket event will announce.
  bool has_pending() const;

  // Adds `bytes` to the outbox; `flush` sends them.
  void queue(std::string_view bytes) { m_outbox.append(bytes); }
  Step flush();
  // Bytes queued and not yet taken by TLS.
  size_t queued() const { return m_outbox.size() - m_sent; }
  // Whether the socket must report that it takes bytes again.
  bool wants_write() const { return m_wants_write; }

  // The server name the client asked for (lower case); empty without one,
  // none for a name that cannot be one.
  std::optional<std::string> server_name() const;
  std::optional<p2p::relay::Binding> binding() const;
  const Credentials& credentials() const { return *m_credentials; }
  int fd() const { return m_fd; }
  // A close_notify if the socket takes it now; the socket closes with the object.
  void say_goodbye();

 private:
  TlsConnection(int fd, CredentialsPtr credentials) : m_fd{fd}, m_credentials{std::move(credentials)} {}
  static ssize_t pull(gnutls_transport_ptr_t self, void* data, size_t size);
  static ssize_t push(gnutls_transport_ptr_t self, const void* data, size_t size);
  static int pull_timeout(gnutls_transport_ptr_t self, unsigned ms);

  int m_fd;
  CredentialsPtr m_credentials;  // GnuTLS reads them for as long as the session lives
  gnutls_session_t m_session = nullptr;
  bool m_read_blocked = false;   // the last pull found the socket empty
  bool m_write_blocked = false;  // the last push found the socket full
  bool m_wants_write = false;
  std::string m_outbox;
  size_t m_sent = 0;     // bytes of the outbox TLS has taken
  size_t m_attempt = 0;  // size of a send TLS holds half done (to be repeated as it was)
  std::string m_error;
};

}  // namespace velto::relay_server
