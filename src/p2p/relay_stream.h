// The relay's frames over a TLS session: the relay server and its clients read and write them alike.
#pragma once

#include <gnutls/gnutls.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "src/p2p/relay_protocol.h"

namespace velto::p2p::relay {

// Exactly `size` bytes into `out`; false at the end of the stream, on a
// failure, or when the socket's receive time-out (none: no bound) passed
// since the call. TLS's own messages on the way (key updates) do not end it.
bool tls_read_exact(gnutls_session_t session, char* out, size_t size);

// Every byte of `bytes`; false when the session fails or the socket's send
// time-out (none: no bound) passed since the call.
bool tls_write_all(gnutls_session_t session, std::string_view bytes);

// The connection's exporter for the endpoint proof (k_binding_label, no
// context); none before the handshake is done or when TLS cannot give it.
std::optional<Binding> channel_binding(gnutls_session_t session);

// The next whole frame; none at the end, on a failure or for a header that does not decode.
std::optional<Frame> read_frame(gnutls_session_t session);

}  // namespace velto::p2p::relay
