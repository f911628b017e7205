#include "src/p2p/relay_stream.h"

#include <array>
#include <cstdint>
#include <string>

namespace velto::p2p::relay {

bool tls_read_exact(gnutls_session_t session, char* out, size_t size) {
  while (size > 0) {
    ssize_t n = gnutls_record_recv(session, out, size);
    if (n == GNUTLS_E_INTERRUPTED) continue;
    if (n <= 0) return false;  // the end, a time-out (E_AGAIN) or a failure
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool tls_write_all(gnutls_session_t session, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = gnutls_record_send(session, bytes.data(), bytes.size());
    if (n == GNUTLS_E_INTERRUPTED || n == GNUTLS_E_AGAIN) continue;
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
