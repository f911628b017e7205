#include "src/p2p/relay_client.h"

#include <fmt/format.h>
#include <gnutls/gnutls.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>

#include "host/base/log.h"
#include "src/p2p/relay_protocol.h"
#include "src/p2p/relay_stream.h"

namespace velto::p2p::detail {

namespace {

constexpr size_t k_queue_limit = 4 * 1024 * 1024;
constexpr auto k_connect_limit = std::chrono::seconds{10};
constexpr auto k_first_pause = std::chrono::milliseconds{250};
constexpr auto k_longest_pause = std::chrono::seconds{4};

host::base::log::Logger logger() {
  return host::base::log::target("velto_p2p::relay");
}

relay::Id id_bytes(const EndpointId& id) {
  return id.bytes;
}

// A TCP connection to host:port within the limit; -1 on failure.
int connect_tcp(const RelayUrl& url, std::optional<NetAddress>& connected_to) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* list = nullptr;
  if (getaddrinfo(url.host.c_str(), std::to_string(url.port).c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* it = list; it && fd < 0; it = it->ai_next) {
    fd = ::socket(it->ai_family, it->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, it->ai_protocol);
    if (fd < 0) continue;
    int rv = ::connect(fd, it->ai_addr, it->ai_addrlen);
    if (rv != 0 && errno == EINPROGRESS) {
      pollfd pfd{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      if (::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds{k_connect_limit}.count())) == 1 &&
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
        rv = 0;
    }
    if (rv != 0) {
      ::close(fd);
      fd = -1;
      continue;
    }
    sockaddr_storage storage{};
    std::memcpy(&storage, it->ai_addr, it->ai_addrlen);
    connected_to = from_storage(storage);
  }
  freeaddrinfo(list);
  if (fd >= 0) {
    int flags = 0;
    ::ioctl(fd, FIONBIO, &flags);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  }
  return fd;
}

// What the user reads when the TLS handshake with the relay failed: a
// certificate that this machine rejected is told as such, with GnuTLS's
// reason.
std::string handshake_problem(gnutls_session_t session, int rv, const std::string& host) {
  if (rv == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR || rv == GNUTLS_E_CERTIFICATE_ERROR) {
    const unsigned status = gnutls_session_get_verify_cert_status(session);
    gnutls_datum_t text{};
    std::string reason = gnutls_strerror(rv);
    if (status != 0 && gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) == 0) {
      reason.assign(reinterpret_cast<const char*>(text.data), text.size);
      gnutls_free(text.data);
      // Our sentence says that much already.
      constexpr std::string_view said = "The certificate is NOT trusted. ";
      if (reason.starts_with(said)) reason.erase(0, said.size());
      while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
    }
    return fmt::format("this machine does not trust the certificate of {}: {}", host, reason);
  }
  return fmt::format("the TLS handshake with the relay {} failed: {}", host, gnutls_strerror(rv));
}

void set_timeouts(int fd, std::chrono::seconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count());
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

namespace {

std::optional<uint16_t> port_number(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool lower_equal(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

host::base::Result<RelayUrl, std::string> read_relay_url(std::string_view url) {
  const std::string plain = fmt::format("{} is not the address of a relay", url);
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return plain;
  // The relay is spoken to over TLS, whatever the address says: an address
  // that promises otherwise is refused rather than quietly read as https.
  const std::string_view scheme_text = url.substr(0, scheme);
  if (lower_equal(scheme_text, "http"))
    return plain + ": Velto reaches relays over TLS only, so the address starts with https://";
  if (!lower_equal(scheme_text, "https")) return plain + ": the address starts with https://";
  std::string_view rest = url.substr(scheme + 3);
  std::string_view query;
  if (auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    query = query.substr(0, query.find('#'));
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  RelayUrl out;
  out.port = relay::k_default_port;
  std::string_view port;
  bool has_port = false;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return plain;
    out.host = std::string{rest.substr(1, close - 1)};
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return plain;
      port = rest.substr(close + 2);
      has_port = true;
    }
  } else {
    auto colon = rest.find(':');
    out.host = std::string{rest.substr(0, colon)};
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      has_port = true;
    }
  }
  if (out.host.empty()) return plain;
  if (has_port) {
    auto number = port_number(port);
    if (!number) return plain;
    out.port = *number;
  }
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (!pair.starts_with("discovery=")) continue;
    auto number = port_number(pair.substr(10));
    if (!number) return plain + ": discovery= takes the relay's UDP port, a number from 1 to 65535";
    out.discovery_port = *number;
  }
  return out;
}

std::optional<RelayUrl> parse_relay_url(std::string_view url) {
  auto read = read_relay_url(url);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

RelayClient::RelayClient(RelayUrl url, SecretKey key, uint16_t discovery_port,
                         std::optional<std::string> trust_file, Callbacks callbacks)
    : m_url{std::move(url)},
      m_key{key},
      m_discovery_port{discovery_port},
      m_trust_file{std::move(trust_file)},
      m_callbacks{std::move(callbacks)} {}

RelayClient::~RelayClient() {
  stop();
}

void RelayClient::start() {
  m_thread = std::thread{[this] { run(); }};
}

void RelayClient::stop(std::chrono::milliseconds drain) {
  {
    std::unique_lock lock{m_mutex};
    if (drain.count() > 0)
      m_changed.wait_for(lock, drain, [&] { return !m_connected || (m_queue.empty() && !m_writing); });
    m_stopping = true;
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool RelayClient::connected() const {
  std::scoped_lock lock{m_mutex};
  return m_connected;
}

std::optional<std::string> RelayClient::problem() const {
  std::scoped_lock lock{m_mutex};
  return m_connected ? std::nullopt : m_problem;
}

void RelayClient::fail(std::string problem) {
  {
    std::scoped_lock lock{m_mutex};
    if (m_stopping) return;
    if (m_problem == problem) return;
    m_problem = problem;
  }
  logger()->warn("{}", problem);
  if (m_callbacks.problem) m_callbacks.problem();
}

std::optional<NetAddress> RelayClient::discovery_target() const {
  std::scoped_lock lock{m_mutex};
  return m_connected ? m_discovery_target : std::nullopt;
}

void RelayClient::enqueue(std::string frame) {
  {
    std::scoped_lock lock{m_mutex};
    if (!m_connected || m_queued + frame.size() > k_queue_limit) return;
    m_queued += frame.size();
    m_queue.push_back(std::move(frame));
  }
  m_changed.notify_one();
}

void RelayClient::send_packet(const EndpointId& to, std::string_view packet) {
  enqueue(relay::encode_frame(relay::FrameType::packet, relay::peer_body(id_bytes(to), packet)));
}

void RelayClient::send_addresses(const EndpointId& to, const std::vector<std::string>& addresses) {
  enqueue(relay::encode_frame(relay::FrameType::addresses,
                              relay::peer_body(id_bytes(to), relay::addresses_payload(addresses))));
}

void RelayClient::run() {
  auto pause = std::chrono::milliseconds{k_first_pause};
  for (;;) {
    {
      std::scoped_lock lock{m_mutex};
      if (m_stopping) return;
    }
    std::optional<NetAddress> address;
    int fd = connect_tcp(m_url, address);
    bool welcomed = false;
    if (fd >= 0) {
      {
        std::scoped_lock lock{m_mutex};
        if (m_stopping) {
          ::close(fd);
          return;
        }
        m_fd = fd;
        if (address) {
          address->set_port(m_discovery_port);
          m_discovery_target = address;
        }
      }
      welcomed = session(fd);
      {
        std::scoped_lock lock{m_mutex};
        m_fd = -1;
      }
      ::close(fd);
    } else {
      fail(fmt::format("the relay {}:{} cannot be reached", m_url.host, m_url.port));
    }
    pause = welcomed ? std::chrono::milliseconds{k_first_pause}
                     : std::min<std::chrono::milliseconds>(pause * 2, k_longest_pause);
    std::unique_lock lock{m_mutex};
    m_changed.wait_for(lock, pause, [&] { return m_stopping; });
  }
}

bool RelayClient::session(int fd) {
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t credentials = nullptr;
  auto cleanup = [&] {
    if (session) gnutls_deinit(session);
    if (credentials) gnutls_certificate_free_credentials(credentials);
  };
  if (gnutls_certificate_allocate_credentials(&credentials) < 0 ||
      gnutls_certificate_set_x509_system_trust(credentials) < 0 || gnutls_init(&session, GNUTLS_CLIENT) < 0) {
    fail("TLS for the relay could not be set up");
    cleanup();
    return false;
  }
  if (m_trust_file) {
    int rv = gnutls_certificate_set_x509_trust_file(credentials, m_trust_file->c_str(), GNUTLS_X509_FMT_PEM);
    if (rv <= 0) {
      fail(fmt::format("the certificate authorities for the relay in {} could not be read: {}", *m_trust_file,
                       rv < 0 ? gnutls_strerror(rv) : "the file holds no certificate"));
      cleanup();
      return false;
    }
  }
  gnutls_set_default_priority(session);
  gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
  // Names go in the server name indication; an address literal does not.
  const bool named = !parse_net_address(m_url.host + ":1") && !parse_net_address("[" + m_url.host + "]:1");
  if (named) gnutls_server_name_set(session, GNUTLS_NAME_DNS, m_url.host.data(), m_url.host.size());
  gnutls_session_set_verify_cert(session, m_url.host.c_str(), 0);
  gnutls_transport_set_int(session, fd);
  set_timeouts(fd, std::chrono::duration_cast<std::chrono::seconds>(k_connect_limit));
  int rv = 0;
  do {
    rv = gnutls_handshake(session);
  } while (rv < 0 && gnutls_error_is_fatal(rv) == 0 && rv != GNUTLS_E_AGAIN);
  if (rv < 0) {
    fail(handshake_problem(session, rv, m_url.host));
    // Tell the relay why (an unknown authority, a bad certificate), so its
    // log names the cause instead of a connection that just went away.
    (void)gnutls_alert_send_appropriate(session, rv);
    cleanup();
    return false;
  }
  auto challenge_frame = relay::read_frame(session);
  std::optional<relay::Challenge> challenge;
  if (challenge_frame && challenge_frame->type == relay::FrameType::challenge)
    challenge = relay::parse_challenge(challenge_frame->body);
  if (!challenge) {
    fail(fmt::format("{} is no Velto relay", m_url.host));
    cleanup();
    return false;
  }
  const EndpointId self = public_key_of(m_key);
  // The proof names the relay as the server name indication did (nothing for
  // an address) and this TLS connection, so no other relay can pass it on.
  const auto binding = relay::channel_binding(session);
  if (!binding) {
    fail(fmt::format("the TLS connection to the relay {} gives no channel binding", m_url.host));
    cleanup();
    return false;
  }
  const std::string signed_host = named ? relay::host_for_proof(m_url.host) : std::string{};
  const relay::Signature signature = relay::sign_proof(m_key.bytes, *challenge, signed_host, *binding);
  if (!relay::tls_write_all(
          session, relay::encode_frame(relay::FrameType::proof, relay::proof_body(self.bytes, signature)))) {
    cleanup();
    return false;
  }
  auto answer = relay::read_frame(session);
  if (!answer || answer->type != relay::FrameType::welcome) {
    fail(answer && answer->type == relay::FrameType::refusal
             ? fmt::format("the relay {} refused this machine: {}", m_url.host, answer->body)
             : fmt::format("the relay {} did not let this machine in", m_url.host));
    cleanup();
    return false;
  }
  set_timeouts(fd, std::chrono::seconds{0});
  {
    std::scoped_lock lock{m_mutex};
    m_connected = true;
    m_problem.reset();
    m_queue.clear();
    m_queued = 0;
  }
  logger()->info("connected to the relay {}:{}", m_url.host, m_url.port);
  if (m_callbacks.state) m_callbacks.state(true);
  std::thread writer{[this, session] { write_loop(session); }};
  while (auto frame = relay::read_frame(session)) {
    auto body = relay::parse_peer_body(frame->body);
    if (!body) continue;
    EndpointId from{body->peer};
    if (frame->type == relay::FrameType::packet && m_callbacks.packet) {
      m_callbacks.packet(from, body->payload);
    } else if (frame->type == relay::FrameType::addresses && m_callbacks.addresses) {
      m_callbacks.addresses(from, relay::parse_addresses_payload(body->payload));
    }
  }
  {
    std::scoped_lock lock{m_mutex};
    m_connected = false;
    m_queue.clear();
    m_queued = 0;
    ::shutdown(fd, SHUT_RDWR);
  }
  m_changed.notify_all();
  writer.join();
  bool stopping = false;
  {
    std::scoped_lock lock{m_mutex};
    stopping = m_stopping;
  }
  if (!stopping) logger()->warn("the connection to the relay {}:{} is lost", m_url.host, m_url.port);
  if (m_callbacks.state) m_callbacks.state(false);
  cleanup();
  return true;
}

void RelayClient::write_loop(void* raw) {
  auto session = static_cast<gnutls_session_t>(raw);
  std::string batch;
  for (;;) {
    {
      std::unique_lock lock{m_mutex};
      m_changed.wait(lock, [&] { return !m_connected || m_stopping || !m_queue.empty(); });
      if (!m_connected || m_stopping) return;
      batch.clear();
      while (!m_queue.empty() && batch.size() < 64 * 1024) {
        batch += m_queue.front();
        m_queued -= m_queue.front().size();
        m_queue.pop_front();
      }
      m_writing = true;
    }
    const bool written = relay::tls_write_all(session, batch);
    {
      std::scoped_lock lock{m_mutex};
      m_writing = false;
      if (!written && m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
    }
    // A stop that waits for the queue to drain hears of each batch written.
    m_changed.notify_all();
    if (!written) return;
  }
}

}  // namespace velto::p2p::detail
