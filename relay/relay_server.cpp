#include "relay/relay_server.h"

#include "src/p2p/relay_stream.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>

namespace velto::relay_server {

namespace relay = p2p::relay;
using relay::read_frame;
using relay::tls_write_all;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto k_greeting_limit = std::chrono::seconds{10};

void log_line(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  fmt::print(stderr, "{} {}\n", stamp, text);
  std::fflush(stderr);
}

std::string address_text(const sockaddr_storage& address) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, ip, sizeof ip);
    return fmt::format("{}:{}", ip, ntohs(v4.sin_port));
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], ip, sizeof ip);
    return fmt::format("{}:{}", ip, ntohs(v6.sin6_port));
  }
  inet_ntop(AF_INET6, &v6.sin6_addr, ip, sizeof ip);
  return fmt::format("[{}]:{}", ip, ntohs(v6.sin6_port));
}

void set_timeouts(int fd, std::chrono::seconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count());
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}


}  // namespace

// One authenticated endpoint: its TLS session, read by its serving thread and
// written by its writer thread (GnuTLS allows one of each at a time).
class Client {
 public:
  Client(int fd, gnutls_session_t session, std::string peer, const Options& options)
      : m_fd{fd}, m_session{session}, m_peer{std::move(peer)}, m_tokens{static_cast<double>(options.burst)},
        m_options{options} {}

  relay::Id id{};
  const std::string& peer() const { return m_peer; }
  gnutls_session_t session() const { return m_session; }

  // Queues a frame for the endpoint; dropped when its queue is full (QUIC
  // sends again what is lost, slower).
  void enqueue(std::string frame) {
    {
      std::scoped_lock lock{m_mutex};
      if (m_closed) return;
      if (m_queued + frame.size() > m_options.queue_limit) {
        ++m_dropped;
        return;
      }
      m_queued += frame.size();
      m_queue.push_back(std::move(frame));
    }
    m_changed.notify_one();
  }

  // Whether `bytes` more fit this endpoint's sending rate.
  bool within_rate(size_t bytes) {
    auto now = Clock::now();
    double elapsed = std::chrono::duration<double>(now - m_refilled).count();
    m_refilled = now;
    m_tokens = std::min<double>(static_cast<double>(m_options.burst),
                                m_tokens + elapsed * static_cast<double>(m_options.rate_limit));
    if (m_tokens < static_cast<double>(bytes)) {
      ++m_dropped;
      return false;
    }
    m_tokens -= static_cast<double>(bytes);
    return true;
  }

  void close() {
    {
      std::scoped_lock lock{m_mutex};
      if (m_closed) return;
      m_closed = true;
    }
    ::shutdown(m_fd, SHUT_RDWR);
    m_changed.notify_all();
  }

  void write_loop() {
    std::string batch;
    for (;;) {
      {
        std::unique_lock lock{m_mutex};
        m_changed.wait(lock, [&] { return m_closed || !m_queue.empty(); });
        if (m_closed) return;
        batch.clear();
        while (!m_queue.empty() && batch.size() < 64 * 1024) {
          batch += m_queue.front();
          m_queued -= m_queue.front().size();
          m_queue.pop_front();
        }
      }
      if (!tls_write_all(m_session, batch)) {
        close();
        return;
      }
    }
  }

  uint64_t forwarded = 0;
  uint64_t dropped() {
    std::scoped_lock lock{m_mutex};
    return m_dropped;
  }

 private:
  int m_fd;
  gnutls_session_t m_session;
  std::string m_peer;
  double m_tokens;
  Clock::time_point m_refilled = Clock::now();
  const Options& m_options;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_queue;
  size_t m_queued = 0;
  uint64_t m_dropped = 0;
  bool m_closed = false;
};

RelayServer::RelayServer(Options options, gnutls_certificate_credentials_t credentials, int tcp_fd, int udp_fd)
    : m_options{std::move(options)}, m_credentials{credentials}, m_tcp{tcp_fd}, m_udp{udp_fd} {
  if (::pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
}

RelayServer::~RelayServer() {
  stop();
  std::unique_lock lock{m_mutex};
  m_served_all.wait(lock, [&] { return m_serving == 0; });
  lock.unlock();
  for (int fd : m_wake)
    if (fd >= 0) ::close(fd);
}

void RelayServer::stop() {
  if (m_stopping.exchange(true)) return;
  if (m_wake[1] >= 0) [[maybe_unused]] auto n = ::write(m_wake[1], "x", 1);
  std::map<relay::Id, std::shared_ptr<Client>> clients;
  {
    std::scoped_lock lock{m_mutex};
    clients = m_clients;
  }
  for (auto& [id, client] : clients) client->close();
}

void RelayServer::run() {
  log_line(fmt::format("relay listening on TCP port {} and UDP port {} (address discovery)", m_options.listen_port,
                       m_options.discovery_port));
  std::thread discovery{[this] { discovery_loop(); }};
  while (!m_stopping) {
    pollfd fds[2] = {{m_tcp, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (m_stopping) break;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int fd = ::accept4(m_tcp, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::scoped_lock lock{m_mutex};
      ++m_serving;
    }
    std::thread{[this, fd, peer = address_text(from)] {
      serve(fd, peer);
      std::scoped_lock lock{m_mutex};
      if (--m_serving == 0) m_served_all.notify_all();
    }}.detach();
  }
  discovery.join();
  log_line("relay stopped");
}

void RelayServer::discovery_loop() {
  // The answer leaves from the address the probe was sent to: a relay with
  // several addresses would otherwise answer from another one, which the
  // endpoint's NAT does not let back in.
  int one = 1;
  setsockopt(m_udp, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one);
  setsockopt(m_udp, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  uint8_t buffer[2048];
  alignas(cmsghdr) char control[256];
  while (!m_stopping) {
    pollfd fds[2] = {{m_udp, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (m_stopping) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage from{};
    iovec in{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &in;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(m_udp, &message, MSG_DONTWAIT);
    if (n <= 0) continue;
    auto nonce = relay::parse_probe({buffer, static_cast<size_t>(n)});
    if (!nonce) continue;
    relay::Observed observed;
    observed.nonce = *nonce;
    if (from.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
      observed.address[10] = observed.address[11] = 0xff;
      std::memcpy(&observed.address[12], &v4.sin_addr, 4);
      observed.port = ntohs(v4.sin_port);
    } else {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
      std::memcpy(observed.address.data(), &v6.sin6_addr, 16);
      observed.port = ntohs(v6.sin6_port);
    }
    // Where the probe arrived, given back as the answer's source.
    alignas(cmsghdr) char reply_control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))] = {};
    size_t reply_control_length = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      auto* out = reinterpret_cast<cmsghdr*>(reply_control);
      if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        // Only a link-local address needs the interface; others go where the routes say.
        if (!IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr)) info.ipi6_ifindex = 0;
        out->cmsg_level = IPPROTO_IPV6;
        out->cmsg_type = IPV6_PKTINFO;
        out->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(out), &info, sizeof info);
        reply_control_length = CMSG_SPACE(sizeof info);
        break;
      }
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        in_pktinfo source{};
        source.ipi_spec_dst = info.ipi_addr;
        out->cmsg_level = IPPROTO_IP;
        out->cmsg_type = IP_PKTINFO;
        out->cmsg_len = CMSG_LEN(sizeof source);
        std::memcpy(CMSG_DATA(out), &source, sizeof source);
        reply_control_length = CMSG_SPACE(sizeof source);
        break;
      }
    }
    std::string answer = relay::encode_observed(observed);
    iovec out_data{answer.data(), answer.size()};
    msghdr reply{};
    reply.msg_name = &from;
    reply.msg_namelen = message.msg_namelen;
    reply.msg_iov = &out_data;
    reply.msg_iovlen = 1;
    if (reply_control_length > 0) {
      reply.msg_control = reply_control;
      reply.msg_controllen = reply_control_length;
    }
    if (::sendmsg(m_udp, &reply, MSG_NOSIGNAL) < 0 && reply_control_length > 0) {
      // A system that will not take the source address: answered from wherever it picks.
      reply.msg_control = nullptr;
      reply.msg_controllen = 0;
      ::sendmsg(m_udp, &reply, MSG_NOSIGNAL);
    }
  }
}

bool RelayServer::admit(const std::shared_ptr<Client>& client) {
  std::shared_ptr<Client> replaced;
  {
    std::scoped_lock lock{m_mutex};
    if (m_stopping) return false;
    auto it = m_clients.find(client->id);
    if (it == m_clients.end() && m_clients.size() >= m_options.max_endpoints) return false;
    if (it != m_clients.end()) replaced = it->second;
    m_clients[client->id] = client;
  }
  // One connection per endpoint: the newer one wins (the older one is a
  // machine that moved or a connection that died unnoticed).
  if (replaced) replaced->close();
  return true;
}

void RelayServer::leave(const Client& client) {
  std::scoped_lock lock{m_mutex};
  auto it = m_clients.find(client.id);
  if (it != m_clients.end() && it->second.get() == &client) m_clients.erase(it);
}

void RelayServer::forward(const Client& from, relay::FrameType type, const relay::Id& to, std::string_view payload) {
  std::shared_ptr<Client> target;
  {
    std::scoped_lock lock{m_mutex};
    auto it = m_clients.find(to);
    if (it == m_clients.end()) return;
    target = it->second;
  }
  target->enqueue(relay::encode_frame(type, relay::peer_body(from.id, payload)));
}

void RelayServer::serve(int fd, std::string peer) {
  set_timeouts(fd, std::chrono::duration_cast<std::chrono::seconds>(k_greeting_limit));
  gnutls_session_t session = nullptr;
  auto finish = [&](std::string_view refusal, std::string_view why) {
    if (!refusal.empty() && session)
      (void)tls_write_all(session, relay::encode_frame(relay::FrameType::refusal, refusal));
    if (!why.empty()) log_line(fmt::format("refused {}: {}", peer, why));
    if (session) {
      gnutls_bye(session, GNUTLS_SHUT_WR);
      gnutls_deinit(session);
    }
    ::close(fd);
  };
  if (gnutls_init(&session, GNUTLS_SERVER) < 0 ||
      gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2", nullptr) < 0 ||
      gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, m_credentials) < 0) {
    return finish({}, "TLS could not be set up");
  }
  gnutls_transport_set_int(session, fd);
  int rv = 0;
  do {
    rv = gnutls_handshake(session);
  } while (rv < 0 && gnutls_error_is_fatal(rv) == 0 && rv != GNUTLS_E_AGAIN);
  if (rv < 0) return finish({}, fmt::format("TLS handshake failed: {}", gnutls_strerror(rv)));

  relay::Challenge challenge{};
  if (gnutls_rnd(GNUTLS_RND_NONCE, challenge.data(), challenge.size()) < 0) return finish({}, "no random numbers");
  if (!tls_write_all(session, relay::encode_frame(relay::FrameType::challenge, relay::challenge_body(challenge))))
    return finish({}, "the challenge could not be sent");
  auto answer = read_frame(session);
  if (!answer || answer->type != relay::FrameType::proof)
    return finish("no proof of an endpoint id", "no proof of an endpoint id");
  // The endpoint signed the name it asked for (none when it dialled an
  // address) and this connection's exporter.
  std::string asked_name(256, '\0');
  size_t asked_size = asked_name.size();
  unsigned name_type = 0;
  if (gnutls_server_name_get(session, asked_name.data(), &asked_size, &name_type, 0) == 0 &&
      name_type == GNUTLS_NAME_DNS)
    asked_name.resize(asked_size);
  else
    asked_name.clear();
  const auto binding = relay::channel_binding(session);
  auto proof = relay::parse_proof(answer->body);
  if (!proof || !binding ||
      !relay::proof_is_valid(*proof, challenge, relay::host_for_proof(asked_name), *binding))
    return finish("the proof does not hold", "the proof of its endpoint id does not hold");

  auto client = std::make_shared<Client>(fd, session, peer, m_options);
  client->id = proof->id;
  if (!admit(client)) return finish("the relay is full", "the relay is full");
  if (!tls_write_all(session, relay::encode_frame(relay::FrameType::welcome, {}))) {
    leave(*client);
    return finish({}, {});
  }
  const std::string who = relay::id_hex(client->id);
  log_line(fmt::format("endpoint {} connected from {}", who, peer));
  set_timeouts(fd, std::chrono::seconds{0});
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  std::thread writer{[client] { client->write_loop(); }};
  while (auto frame = read_frame(session)) {
    if (frame->type != relay::FrameType::packet && frame->type != relay::FrameType::addresses) break;
    auto body = relay::parse_peer_body(frame->body);
    if (!body) break;
    if (!client->within_rate(frame->body.size())) continue;
    forward(*client, frame->type, body->peer, body->payload);
    ++client->forwarded;
  }
  client->close();
  writer.join();
  leave(*client);
  log_line(fmt::format("endpoint {} left ({} frames passed on, {} dropped)", who, client->forwarded, client->dropped()));
  finish({}, {});
}

}  // namespace velto::relay_server
