/*
 * Runs the relay: one epoll loop accepts TLS connections, has them prove an endpoint id and passes
 * frames between proven endpoints. A connection moves from handshake to proof to relaying, or
 * through refuse to closing, and drop ends it from any phase. m_connections owns the connections;
 * queues, deadlines and epoll events hold only keys, which find resolves or rejects. A frame goes
 * from read_frames through forward into the target's TLS queue, and flush sends it at the end of
 * the turn. Counts per source and in all are raised along the way and must be taken back exactly
 * once, by account and drop.
 */
#include "relay/relay_server.h"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <span>

#include "relay/discovery.h"
#include "relay/tls_connection.h"

namespace velto::relay_server {

namespace relay = p2p::relay;

namespace {

// These three keys share the epoll data field with the connection keys, so m_next_key must never
// hand out one of them.
constexpr uint64_t k_tcp_key = 1;
constexpr uint64_t k_udp_key = 2;
constexpr uint64_t k_signals_key = 3;
// How long a refused connection may take to receive its refusal.
constexpr auto k_closing_limit = std::chrono::seconds{2};
// Bytes one endpoint's connection is read for before the others get their turn.
constexpr size_t k_read_budget = 256 * 1024;
// What a turn leaves behind is not lost: the sockets are watched level-triggered, so the next wait
// reports them again at once.
constexpr size_t k_accepts_per_turn = 64;
constexpr size_t k_probes_per_turn = 64;
constexpr auto k_first_accept_pause = std::chrono::milliseconds{50};
constexpr auto k_longest_accept_pause = std::chrono::milliseconds{1000};

// Decides what an epoll event means to on_event. Handshake leads to proof, proof to relaying or
// closing; closing only sends what is queued and reads nothing more.
enum class Phase { handshake, proof, relaying, closing };

}  // namespace

// The state of one accepted connection. After drop it is dead but stays allocated until the end of
// the turn, so references to it further up the call chain remain valid.
struct RelayServer::Connection {
  uint64_t key = 0;
  std::unique_ptr<TlsConnection> tls;
  std::string peer;
  SourceKey source{};
  Phase phase = Phase::handshake;
  // Kept apart from the phase, because a connection refused at its proof is already closing but
  // holds its greeting place until it is dropped.
  bool greeting = true;  // counted among the connections in greeting
  bool dead = false;
  // True while the key stands in m_ready, as `dirty` is for m_dirty; it keeps a key from being
  // listed twice.
  bool ready = false;
  bool dirty = false;
  // Zero means not registered, which is how watch chooses between adding and modifying.
  uint32_t events = 0;  // as registered with epoll

  // The greeting: the challenge sent, then the proof frame as it comes.
  relay::Challenge challenge{};
  std::array<char, relay::k_header_size + relay::k_proof_size> proof{};
  size_t proof_have = 0;

  // An authenticated endpoint.
  relay::Id id{};
  std::string frame;  // the frame being read: header, then body
  // The size of `frame` is the number of bytes wanted next and this is how many have come, so a
  // frame may arrive over many turns.
  size_t frame_have = 0;
  double tokens = 0;
  Clock::time_point refilled{};
  uint64_t forwarded = 0;
  uint64_t dropped = 0;
  // Covers only what forward queued. Challenge, welcome and refusal frames are not in it, so the
  // TLS queue can hold more than this.
  size_t accounted = 0;  // queued bytes counted for its source and in all

  // A token bucket counted in bytes. Time since the last call adds tokens up to the burst, and a
  // frame is let through only if it can be paid for whole. With the default 64 MiB per second and
  // 8 MiB burst, an empty bucket is full again after 0.125 seconds. A refused frame takes nothing,
  // so a smaller one may still pass.
  bool within_rate(size_t bytes, const Options& options) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - refilled).count();
    refilled = now;
    tokens = std::min<double>(static_cast<double>(options.burst),
                              tokens + elapsed * static_cast<double>(options.rate_limit));
    if (tokens < static_cast<double>(bytes)) return false;
    tokens -= static_cast<double>(bytes);
    return true;
  }
};

RelayServer::RelayServer(Options options, CredentialsPtr credentials, std::optional<AllowList> allow,
                         Sockets sockets)
    : m_options{std::move(options)},
      m_credentials{std::move(credentials)},
      m_allow{std::move(allow)},
      m_sockets{sockets} {}

// Closes only the epoll descriptor, which run opened; the three sockets belong to the caller. The
// connections are normally gone already, but not when run was left early.
RelayServer::~RelayServer() {
  m_connections.clear();
  if (m_epoll >= 0) ::close(m_epoll);
}

// Returns false only when the loop could not be set up, and true after an ordered stop or a failed
// wait.
bool RelayServer::run() {
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (m_epoll < 0) return false;
  prepare_discovery_socket(m_sockets.udp);
  for (auto [fd, key] : {std::pair{m_sockets.tcp, k_tcp_key}, std::pair{m_sockets.udp, k_udp_key},
                         std::pair{m_sockets.signals, k_signals_key}}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) return false;
  }
  log_line(fmt::format("relay listening on TCP port {} and UDP port {} (address discovery)",
                       m_options.listen_port, m_options.discovery_port));
  while (!m_stopping) {
    try {
      serve_turn();
    } catch (const std::exception& e) {
      // Only the relay's own bookkeeping can get here (a connection's own
      // failure closes that connection): keep serving.
      log_line(fmt::format("a turn of the relay's loop failed: {}", e.what()));
    } catch (...) {
      log_line("a turn of the relay's loop failed");
    }
  }
  // Endpoints hear a close_notify when their socket takes it at once; nobody is waited for.
  for (auto& [key, connection] : m_connections)
    if (connection->phase == Phase::relaying) connection->tls->say_goodbye();
  // Counted before the maps are emptied, for the line logged at the end.
  const size_t endpoints = m_endpoints.size();
  m_connections.clear();
  m_endpoints.clear();
  log_line(fmt::format("relay stopped ({} endpoints were connected)", endpoints));
  return true;
}

// Both deadline queues are in order of time, since each adds one fixed limit to a clock that never
// goes back, so their fronts are enough. The wait is a second at most, which lets the refusal log
// write its summary when nothing else happens.
int RelayServer::next_wait_ms(Clock::time_point now) const {
  if (!m_ready.empty()) return 0;
  Clock::time_point until = now + std::chrono::seconds{1};
  if (!m_greeting_deadlines.empty()) until = std::min(until, m_greeting_deadlines.front().first);
  if (!m_closing_deadlines.empty()) until = std::min(until, m_closing_deadlines.front().first);
  if (m_accept_paused_until) until = std::min(until, *m_accept_paused_until);
  if (until <= now) return 0;
  // Rounded up, so that a deadline has passed when the wait ends.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

// One pass of the loop: events first, then connections with bytes left to read, then sending,
// deadlines and clean-up. Sending comes after all reading so that frames queued for one target by
// several senders go out together.
void RelayServer::serve_turn() {
  std::array<epoll_event, 256> events{};
  const int n =
      ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), next_wait_ms(Clock::now()));
  // After an interrupted wait n is -1: the event loop below is skipped and the rest of the turn
  // runs as usual.
  if (n < 0 && errno != EINTR) {
    log_line(fmt::format("the relay's loop cannot wait: {}", std::strerror(errno)));
    m_stopping = true;
    return;
  }
  const auto now = Clock::now();
  for (int i = 0; i < n; ++i) {
    const uint64_t key = events[static_cast<size_t>(i)].data.u64;
    if (key == k_tcp_key)
      accept_all(now);
    else if (key == k_udp_key)
      answer_probes(m_sockets.udp, k_probes_per_turn);
    else if (key == k_signals_key)
      on_signal();
    else
      on_event(key, events[static_cast<size_t>(i)].events);
  }
  // Bytes TLS already holds, then everything queued during this turn.
  std::vector<uint64_t> ready;
  // Swapped out first, since read_frames may mark the same connection again. It then waits for the
  // next turn, so one busy sender gets one more read budget here and not an endless run.
  ready.swap(m_ready);
  for (uint64_t key : ready) {
    Connection* connection = find(key);
    if (!connection) continue;
    // Cleared before the step, or mark_ready inside it would see the flag and not list the key
    // again.
    connection->ready = false;
    if (connection->phase == Phase::relaying)
      guarded(*connection, &RelayServer::read_frames);
    else if (connection->phase == Phase::proof)
      guarded(*connection, &RelayServer::read_proof);
  }
  std::vector<uint64_t> dirty;
  dirty.swap(m_dirty);
  for (uint64_t key : dirty) {
    Connection* connection = find(key);
    if (!connection) continue;
    connection->dirty = false;
    guarded(*connection, &RelayServer::flush);
  }
  // The clock is read anew, because the work above may have taken long enough for more deadlines
  // to pass.
  expire(Clock::now());
  if (m_accept_paused_until && Clock::now() >= *m_accept_paused_until) {
    m_accept_paused_until.reset();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = k_tcp_key;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_sockets.tcp, &event);
  }
  m_refusals.tick();
  // The one place in the loop where connections are destroyed. Doing it inside drop would leave
  // callers such as guarded and on_event with a dangling reference.
  for (uint64_t key : m_dead) m_connections.erase(key);
  m_dead.clear();
}

void RelayServer::on_signal() {
  signalfd_siginfo info{};
  // Reads until the non-blocking descriptor has nothing more, so several different signals are
  // handled in one go. A stop takes effect when the current turn has ended.
  while (::read(m_sockets.signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGHUP) {
      reload();
    } else {
      log_line(fmt::format("relay stopping ({})", strsignal(static_cast<int>(info.ssi_signo))));
      m_stopping = true;
    }
  }
}

// The credentials and the allow-list are replaced independently: a failure to read one keeps its
// old value and does not hold back the other.
void RelayServer::reload() {
  auto credentials = Credentials::load(m_options.certificate_file, m_options.key_file);
  if (credentials.ok()) {
    // New connections take the new certificate; those made meanwhile keep theirs.
    m_credentials = std::move(*credentials);
    log_line(fmt::format("certificate and key re-read from {} and {}", m_options.certificate_file,
                         m_options.key_file));
  } else {
    log_line(fmt::format("kept the certificate and key: {}", credentials.error()));
  }
  if (m_options.allow_file.empty()) return;
  auto list = read_allow_list(m_options.allow_file);
  if (!list.ok()) {
    log_line(fmt::format("kept the allow-list: {}", list.error()));
    return;
  }
  m_allow = std::move(*list);
  log_line(fmt::format("allow-list re-read: {} endpoint ids", m_allow->size()));
  // A machine taken off the list leaves now, not at its next reconnection.
  std::vector<uint64_t> removed;
  // The keys are collected first because drop erases from m_endpoints, which would invalidate the
  // iterator of this loop. Connections still in greeting need no check here; check_proof holds
  // them against the new list.
  for (const auto& [id, key] : m_endpoints)
    if (!m_allow->contains(id)) removed.push_back(key);
  for (uint64_t key : removed) {
    if (Connection* connection = find(key)) {
      log_line(fmt::format("endpoint {} is no longer on the allow-list", relay::id_hex(connection->id)));
      drop(*connection);
    }
  }
}

void RelayServer::accept_all(Clock::time_point now) {
  for (size_t i = 0; i < k_accepts_per_turn; ++i) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const int fd =
        ::accept4(m_sockets.tcp, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      // Connections that died before they were taken, or a firewall's word: the next one.
      if (error == EINTR || error == ECONNABORTED || error == EPROTO || error == EPERM) continue;
      pause_accepting(now, error);
      return;
    }
    // One accepted connection ends the trouble, so the next failure starts again with the shortest
    // pause.
    m_accept_pause = std::chrono::milliseconds{0};
    take(fd, from, now);
  }
}

// The pause doubles with each failure in a row: from 0 it is clamped up to 50 ms, then 100, 200,
// 400, 800 and at last 1000.
void RelayServer::pause_accepting(Clock::time_point now, int error) {
  // Out of descriptors or memory: the waiting connection stays in the
  // backlog, and polling the socket again at once would only spin.
  m_accept_pause = std::clamp(m_accept_pause * 2, k_first_accept_pause, k_longest_accept_pause);
  m_accept_paused_until = now + m_accept_pause;
  epoll_event event{};
  // The listener stays registered with no events asked for, so serve_turn can turn it on again
  // with a plain modify.
  event.events = 0;
  event.data.u64 = k_tcp_key;
  ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_sockets.tcp, &event);
  m_refusals.refused("new connections", fmt::format("cannot accept: {}", std::strerror(error)));
}

// Takes over `fd`: on each path it is closed or handed to a TlsConnection. The limits are checked
// before any TLS state is made, so a refusal here is cheap.
void RelayServer::take(int fd, const sockaddr_storage& from, Clock::time_point now) {
  const SourceKey source = source_of(from);
  const SourceUse* use = m_sources.find(source);
  // Checked before room is made, so a source that has used up its own share cannot push out the
  // greetings of others.
  if (use && use->greetings >= m_options.max_greetings_per_source) {
    ::close(fd);
    m_refusals.refused(address_text(from), "too many connections in greeting from its address");
    return;
  }
  // With every place taken, the oldest greeting goes: closing newcomers instead
  // would let a few addresses that keep their places filled shut everyone out,
  // while an honest greeting takes milliseconds and is never the oldest for long.
  if (m_greetings >= m_options.max_greetings && !make_room_for_greeting()) {
    ::close(fd);
    m_refusals.refused(address_text(from), "too many connections in greeting");
    return;
  }
  Connection* taken = nullptr;
  try {
    auto tls = TlsConnection::adopt(fd, m_credentials);  // closes fd when it fails
    // From here the descriptor is no longer this function's, whether or not adopt succeeded; the
    // handler below must not close it a second time.
    fd = -1;
    if (!tls) {
      m_refusals.refused(address_text(from), "TLS could not be set up");
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->tls = std::move(tls);
    connection->peer = address_text(from);
    connection->source = source;
    connection->key = m_next_key++;
    // If a later step throws, this entry stays behind with a key that find does not know, and
    // expire and make_room_for_greeting pass over it.
    m_greeting_deadlines.emplace_back(now + m_options.greeting_limit, connection->key);
    SourceUse& counted = m_sources.at(source);
    taken = m_connections.emplace(connection->key, std::move(connection)).first->second.get();
    // Nothing below allocates.
    ++m_greetings;
    ++counted.greetings;
  } catch (const std::exception&) {
    // No memory for one more connection: this one goes, serving goes on.
    if (fd >= 0) ::close(fd);
    m_sources.forget_if_idle(source);
    m_refusals.refused(address_text(from), "no memory for one more connection");
    return;
  }
  watch(*taken);
  // Zero events mean that epoll did not take the socket. No event would ever come for it, so it is
  // dropped now.
  if (taken->events == 0) drop(*taken);
}

// Frees one place by dropping the oldest live greeting; false when there is none to drop.
bool RelayServer::make_room_for_greeting() {
  // The deadlines stand in the order the greetings began.
  while (!m_greeting_deadlines.empty()) {
    const uint64_t key = m_greeting_deadlines.front().second;
    Connection* oldest = find(key);
    // Entries are not removed when a greeting ends early, so the front may belong to a connection
    // that is gone or already relaying.
    if (!oldest || !oldest->greeting) {
      m_greeting_deadlines.pop_front();
      continue;
    }
    m_refusals.refused(oldest->peer, "its place in greeting went to a newer connection");
    drop(*oldest);
    m_greeting_deadlines.pop_front();
    return true;
  }
  return false;
}

// Null for unknown and for dead connections alike. Keys outlive connections within a turn, so each
// key taken from a list or an event has to pass through here.
RelayServer::Connection* RelayServer::find(uint64_t key) {
  auto it = m_connections.find(key);
  if (it == m_connections.end() || !it->second || it->second->dead) return nullptr;
  return it->second.get();
}

// Runs one step and turns an exception into the end of that connection alone. The step may already
// have dropped it; the second drop then does nothing.
void RelayServer::guarded(Connection& connection, void (RelayServer::*step)(Connection&)) {
  try {
    (this->*step)(connection);
  } catch (const std::exception& e) {
    // Most likely no memory for this connection's bytes: it goes, the others stay.
    if (connection.greeting)
      m_refusals.refused(connection.peer, fmt::format("its handling failed: {}", e.what()));
    else
      log_line(fmt::format("endpoint {} is cut: {}", relay::id_hex(connection.id), e.what()));
    drop(connection);
  }
}

void RelayServer::on_event(uint64_t key, uint32_t events) {
  // An earlier event of the same batch may have dropped this connection.
  Connection* connection = find(key);
  if (!connection) return;
  switch (connection->phase) {
    case Phase::handshake:
      guarded(*connection, &RelayServer::step_handshake);
      break;
    case Phase::proof:
      // flush can drop the connection, so `dead` is looked at again before reading. A hang-up or
      // error is passed to the read, which finds the end of the stream after any bytes still
      // waiting.
      if (events & EPOLLOUT) guarded(*connection, &RelayServer::flush);
      if (!connection->dead && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        guarded(*connection, &RelayServer::read_proof);
      break;
    case Phase::relaying:
      if (events & EPOLLOUT) guarded(*connection, &RelayServer::flush);
      if (!connection->dead && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        guarded(*connection, &RelayServer::read_frames);
      break;
    case Phase::closing:
      if (events & (EPOLLHUP | EPOLLERR))
        drop(*connection);
      else
        guarded(*connection, &RelayServer::flush);
      break;
  }
}

// Brings the epoll registration in line with what the connection needs now, so it has to follow
// each step that may change the phase or leave bytes unsent.
void RelayServer::watch(Connection& connection) {
  if (connection.dead) return;
  // A closing connection is not read from. Asking for input would wake the loop again and again
  // for bytes nobody takes.
  uint32_t wanted = connection.phase == Phase::closing ? 0u : static_cast<uint32_t>(EPOLLIN);
  if (connection.tls->wants_write()) wanted |= EPOLLOUT;
  if (wanted == connection.events) return;
  epoll_event event{};
  event.events = wanted;
  event.data.u64 = connection.key;
  const int op = connection.events == 0 ? EPOLL_CTL_ADD : (wanted == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD);
  // The recorded events change only on success, so after a failure the next call sees the
  // difference and tries again.
  if (::epoll_ctl(m_epoll, op, connection.tls->fd(), &event) == 0) connection.events = wanted;
}

// For bytes TLS has already taken from the socket: epoll sees an empty socket and would not report
// them.
void RelayServer::mark_ready(Connection& connection) {
  if (connection.ready || connection.dead) return;
  connection.ready = true;
  m_ready.push_back(connection.key);
}

void RelayServer::mark_dirty(Connection& connection) {
  if (connection.dirty || connection.dead) return;
  connection.dirty = true;
  m_dirty.push_back(connection.key);
}

// Called again for each event until the handshake is done or fails. When done, it sends a fresh
// random challenge and moves on to the proof.
void RelayServer::step_handshake(Connection& connection) {
  const auto step = connection.tls->handshake();
  if (step == TlsConnection::Step::failed) {
    m_refusals.refused(connection.peer, connection.tls->error());
    drop(connection);
    return;
  }
  if (step == TlsConnection::Step::wait) {
    watch(connection);
    return;
  }
  if (gnutls_rnd(GNUTLS_RND_NONCE, connection.challenge.data(), connection.challenge.size()) < 0) {
    m_refusals.refused(connection.peer, "no random numbers");
    drop(connection);
    return;
  }
  connection.phase = Phase::proof;
  connection.tls->queue(
      relay::encode_frame(relay::FrameType::challenge, relay::challenge_body(connection.challenge)));
  flush(connection);
  // flush may have dropped the connection. If not, bytes that came in along with the handshake are
  // read later in this turn or in the next.
  if (!connection.dead && connection.tls->has_pending()) mark_ready(connection);
}

void RelayServer::read_proof(Connection& connection) {
  constexpr size_t header = relay::k_header_size;
  while (!connection.dead && connection.phase == Phase::proof) {
    // Reads up to the end of the header, then up to the end of the proof, and never beyond. Frames
    // sent right behind the proof thus stay in TLS for read_frames.
    const size_t goal = connection.proof_have < header ? header : connection.proof.size();
    const auto n =
        connection.tls->read(connection.proof.data() + connection.proof_have, goal - connection.proof_have);
    // No value means the connection has ended or failed, while zero means nothing more for now.
    if (!n) {
      m_refusals.refused(connection.peer, "it left before its proof");
      drop(connection);
      return;
    }
    if (*n == 0) break;
    connection.proof_have += *n;
    if (connection.proof_have == header) {
      // The announced length is checked before any of the body is read: a
      // proof is always k_proof_size bytes.
      const auto decoded = relay::decode_header(std::span<const uint8_t, header>{
          reinterpret_cast<const uint8_t*>(connection.proof.data()), header});
      if (!decoded || decoded->first != relay::FrameType::proof || decoded->second != relay::k_proof_size) {
        refuse(connection, "no proof of an endpoint id", "no proof of an endpoint id");
        return;
      }
    }
    if (connection.proof_have == connection.proof.size()) {
      check_proof(connection);
      return;
    }
  }
  watch(connection);
}

// Decides whether a connection becomes an endpoint. The limits and the older connection of the
// same id are looked at only after the proof holds, so nobody can push out an endpoint by merely
// naming its id.
void RelayServer::check_proof(Connection& connection) {
  TlsConnection& tls = *connection.tls;
  // The endpoint signed the name it asked for, none when it dialled an
  // address; a name this relay's certificate does not hold was asked of
  // another server.
  const auto host = tls.server_name();
  if (!host || (!host->empty() && !tls.credentials().is_valid_for(*host))) {
    refuse(connection, "the proof names another relay",
           "it asked for a name the relay's certificate does not hold");
    return;
  }
  const auto binding = tls.binding();
  const auto proof = relay::parse_proof(
      std::string_view{connection.proof.data() + relay::k_header_size, relay::k_proof_size});
  if (!proof || !binding || !relay::proof_is_valid(*proof, connection.challenge, *host, *binding)) {
    refuse(connection, "the proof does not hold", "the proof of its endpoint id does not hold");
    return;
  }
  // Without a list, a valid proof is enough.
  if (m_allow && !m_allow->contains(proof->id)) {
    refuse(connection, "this relay does not serve this endpoint", "its endpoint id is not on the allow-list");
    return;
  }
  SourceUse& use = m_sources.at(connection.source);
  Connection* replaced = nullptr;
  if (auto it = m_endpoints.find(proof->id); it != m_endpoints.end()) replaced = find(it->second);
  // A reconnection from the same source takes the place of the old one: with 32 of 32 endpoints in
  // use, 31 count here and it is let in. Coming from another source, it needs a free place there.
  // The total is not checked for a replacement, since the number of endpoints stays the same.
  const size_t from_source = use.endpoints - (replaced && replaced->source == connection.source ? 1 : 0);
  if (!replaced && m_endpoints.size() >= m_options.max_endpoints) {
    refuse(connection, "the relay is full", "the relay is full");
    return;
  }
  if (from_source >= m_options.max_endpoints_per_source) {
    refuse(connection, "the relay is full for this address", "its address has as many endpoints as it may");
    return;
  }
  // One connection per endpoint: the newer one wins (the older one is a
  // machine that moved or a connection that died unnoticed).
  if (replaced) drop(*replaced);
  // Only now does the connection stop counting as a greeting and start counting as an endpoint.
  // The older one was dropped before this, while a source shared by both still had this greeting
  // counted when drop called forget_if_idle.
  connection.id = proof->id;
  connection.greeting = false;
  --m_greetings;
  --use.greetings;
  ++use.endpoints;
  m_endpoints[connection.id] = connection.key;
  connection.phase = Phase::relaying;
  connection.tokens = static_cast<double>(m_options.burst);
  connection.refilled = Clock::now();
  // The first goal of read_frames is one header; an empty buffer would give it nothing to read.
  connection.frame.resize(relay::k_header_size);
  int one = 1;
  // Keep-alive lets the kernel notice a peer that vanished silently, and TCP_NODELAY keeps small
  // frames from waiting for earlier ones to be acknowledged.
  setsockopt(tls.fd(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(tls.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Fits an int, because the command line accepts no more than 1 << 30.
  const int send_buffer = static_cast<int>(m_options.socket_buffer);
  setsockopt(tls.fd(), SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  log_line(fmt::format("endpoint {} connected from {}", relay::id_hex(connection.id), connection.peer));
  tls.queue(relay::encode_frame(relay::FrameType::welcome, {}));
  flush(connection);
  if (!connection.dead && tls.has_pending()) mark_ready(connection);
}

// Reads frames until nothing is left, the budget is spent or the connection is gone. A half-read
// frame stays in `frame` and goes on at the next call.
void RelayServer::read_frames(Connection& connection) {
  constexpr size_t header = relay::k_header_size;
  size_t budget = k_read_budget;
  while (!connection.dead && budget > 0) {
    const size_t goal = connection.frame.size();
    const auto n =
        connection.tls->read(connection.frame.data() + connection.frame_have, goal - connection.frame_have);
    if (!n) {
      drop(connection);
      return;
    }
    if (*n == 0) break;
    connection.frame_have += *n;
    // The last read may be larger than what remains of the budget; the minimum stops at zero
    // instead of wrapping.
    budget -= std::min(budget, *n);
    // Reached once per frame. The body must at least hold an id, so after the resize the goal is
    // larger than the header and this test fails.
    if (connection.frame_have == header && goal == header) {
      const auto decoded = relay::decode_header(std::span<const uint8_t, header>{
          reinterpret_cast<const uint8_t*>(connection.frame.data()), header});
      // Endpoints send packets and addresses, each to a peer id; anything else ends the connection.
      if (!decoded ||
          (decoded->first != relay::FrameType::packet && decoded->first != relay::FrameType::addresses) ||
          decoded->second < sizeof(relay::Id)) {
        drop(connection);
        return;
      }
      connection.frame.resize(header + decoded->second);
      continue;
    }
    if (connection.frame_have == connection.frame.size()) {
      const auto type = static_cast<relay::FrameType>(connection.frame[0]);
      forward(connection, type, std::string_view{connection.frame}.substr(header));
      connection.frame_have = 0;
      connection.frame.resize(header);
    }
  }
  if (connection.dead) return;
  // With the budget spent, more may be waiting in TLS where epoll cannot see it, so the connection
  // is listed for another turn.
  if (budget == 0 || connection.tls->has_pending()) mark_ready(connection);
  watch(connection);
}

// Passes one frame on or drops it; the sender is told nothing either way.
void RelayServer::forward(Connection& from, relay::FrameType type, std::string_view body) {
  // Charged before the target is looked up, so frames to ids that are not connected use up the
  // sender's rate too.
  if (!from.within_rate(body.size(), m_options)) {
    ++from.dropped;
    return;
  }
  const auto peer = relay::parse_peer_body(body);
  if (!peer) return;
  auto it = m_endpoints.find(peer->peer);
  if (it == m_endpoints.end()) return;
  Connection* target = find(it->second);
  if (!target) return;
  // The frame the target gets: the same type, the sender's id, the payload.
  const size_t size = relay::k_header_size + sizeof(relay::Id) + peer->payload.size();
  SourceUse& use = m_sources.at(target->source);
  // A frame is queued whole or not at all, so the target's stream never breaks off inside one.
  // With 2097000 bytes queued and the default limit of 2097152, a frame of 200 is dropped and one
  // of 150 still fits.
  if (target->tls->queued() + size > m_options.queue_limit ||
      use.queued + size > m_options.source_queue_limit ||
      m_total_queued + size > m_options.total_queue_limit) {
    ++target->dropped;
    return;
  }
  const size_t body_size = sizeof(relay::Id) + peer->payload.size();
  // The length goes out high byte first: 300 is written as 1 and 44.
  const char head[relay::k_header_size] = {static_cast<char>(type), static_cast<char>(body_size >> 8),
                                           static_cast<char>(body_size & 0xff)};
  target->tls->queue({head, sizeof head});
  target->tls->queue({reinterpret_cast<const char*>(from.id.data()), from.id.size()});
  target->tls->queue(peer->payload);
  // The same amount is added in three places, and account and drop later take it from all three.
  target->accounted += size;
  use.queued += size;
  m_total_queued += size;
  ++from.forwarded;
  mark_dirty(*target);
}

// Sends what the socket takes now; watch then asks for EPOLLOUT if some is left. A closing
// connection ends here, as soon as its refusal is out.
void RelayServer::flush(Connection& connection) {
  const auto step = connection.tls->flush();
  account(connection);
  if (step == TlsConnection::Step::failed) {
    drop(connection);
    return;
  }
  if (connection.phase == Phase::closing && step == TlsConnection::Step::done) {
    connection.tls->say_goodbye();
    drop(connection);
    return;
  }
  watch(connection);
}

void RelayServer::account(Connection& connection) {
  // With 1000 bytes accounted and 400 still queued, 600 have left and are taken off the totals.
  // The minimum matters when uncounted frames such as the welcome are queued too and the queue is
  // larger than the account.
  const size_t still = std::min(connection.accounted, connection.tls->queued());
  const size_t sent = connection.accounted - still;
  if (sent == 0) return;
  connection.accounted = still;
  m_total_queued -= sent;
  m_sources.at(connection.source).queued -= sent;
}

// `refusal` is sent to the peer and `why` goes to the log. During the handshake there is no TLS
// session to carry a frame, so the connection is dropped at once.
void RelayServer::refuse(Connection& connection, std::string_view refusal, std::string_view why) {
  m_refusals.refused(connection.peer, why);
  if (refusal.empty() || connection.phase == Phase::handshake) {
    drop(connection);
    return;
  }
  connection.phase = Phase::closing;
  connection.tls->queue(relay::encode_frame(relay::FrameType::refusal, refusal));
  // Limits how long a peer that does not read can hold the connection; flush usually ends it much
  // sooner.
  m_closing_deadlines.emplace_back(Clock::now() + k_closing_limit, connection.key);
  flush(connection);
}

// Takes a connection out of every count and out of epoll, but leaves the object for the end of the
// turn. The `dead` flag makes a second call harmless, which keeps the counters from being lowered
// twice.
void RelayServer::drop(Connection& connection) {
  if (connection.dead) return;
  connection.dead = true;
  if (connection.events != 0) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.tls->fd(), nullptr);
  connection.events = 0;
  SourceUse& use = m_sources.at(connection.source);
  if (connection.greeting) {
    --m_greetings;
    --use.greetings;
  } else {
    --use.endpoints;
    // Erased only if the entry still carries this key, so the entry of a newer connection with the
    // same id would stay.
    if (auto it = m_endpoints.find(connection.id); it != m_endpoints.end() && it->second == connection.key)
      m_endpoints.erase(it);
    log_line(fmt::format("endpoint {} left ({} frames passed on, {} dropped)", relay::id_hex(connection.id),
                         connection.forwarded, connection.dropped));
  }
  // Bytes that were counted but never sent leave the totals together with the connection.
  m_total_queued -= connection.accounted;
  use.queued -= connection.accounted;
  connection.accounted = 0;
  m_sources.forget_if_idle(connection.source);
  m_dead.push_back(connection.key);
}

// Ends greetings and refusals that ran out of time. Both loops stop at the first entry still in
// the future, since the queues are in order of time.
void RelayServer::expire(Clock::time_point now) {
  // A whole greeting, the refusal at its end included, has one deadline.
  while (!m_greeting_deadlines.empty() && m_greeting_deadlines.front().first <= now) {
    const uint64_t key = m_greeting_deadlines.front().second;
    // Removed before it is handled, so an exception further on cannot bring the same entry back in
    // the next turn.
    m_greeting_deadlines.pop_front();
    Connection* connection = find(key);
    if (!connection || !connection->greeting) continue;
    m_refusals.refused(connection->peer, "its greeting took too long");
    drop(*connection);
  }
  while (!m_closing_deadlines.empty() && m_closing_deadlines.front().first <= now) {
    const uint64_t key = m_closing_deadlines.front().second;
    m_closing_deadlines.pop_front();
    if (Connection* connection = find(key)) drop(*connection);
  }
}

}  // namespace velto::relay_server
