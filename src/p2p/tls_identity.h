// The TLS side of an endpoint: a self-signed certificate made from the
// endpoint's Ed25519 key, GnuTLS credentials that present it, and the check
// that a peer's certificate carries an Ed25519 key (TLS 1.3 has the peer sign
// the handshake with it, so holding the certificate is not enough).
//
// The credentials are made once per endpoint and shared read-only by every
// session of the event-loop thread.
#pragma once

#include <gnutls/gnutls.h>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "src/p2p/endpoint.h"

namespace velto::p2p::detail {

class TlsIdentity {
 public:
  static Result<std::unique_ptr<TlsIdentity>> create(const SecretKey& key);
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  gnutls_certificate_credentials_t credentials() const noexcept { return m_credentials; }

 private:
  explicit TlsIdentity(gnutls_certificate_credentials_t credentials) : m_credentials{credentials} {}
  gnutls_certificate_credentials_t m_credentials;
};

// The Ed25519 key of the peer's first certificate; none when it sent none or
// another kind of key.
std::optional<EndpointId> peer_key(gnutls_session_t session);

// The priority string of every session: TLS 1.3 only, as QUIC requires.
inline constexpr const char* k_tls_priority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1";

}  // namespace velto::p2p::detail
