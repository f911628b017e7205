/*
 * Implements the blocking calls of the public API on top of shared cores that a loop thread also
 * works on. An application thread takes the endpoint's mutex, reads or changes the state, calls
 * poke() where the loop has to carry on from the change, and sleeps on a condition variable when
 * it must wait, checking the state again after each wake. bind() sets up the socket, discovery and
 * relay before it starts the loop, and close() takes them down in an order that still lets the
 * goodbyes out. Application callbacks are called or queued so that they run without the mutex,
 * because they may call back into this API.
 */
#include "src/p2p/endpoint.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/base/log.h"
#include "src/p2p/quic_core.h"

namespace velto::p2p {

using detail::ConnState;
using host::base::IoError;
using host::base::IoErrorKind;
using host::base::IoResult;
using host::base::IoStatus;

namespace {

// The most bytes one stream holds that were written but not yet acknowledged; at this limit
// write_some() waits.
constexpr uint64_t k_send_buffer_limit = 1024 * 1024;
// How long a closing endpoint lets its relay write the goodbyes of relayed connections.
constexpr std::chrono::milliseconds k_relay_goodbye_limit{500};

// A connection still in its handshake counts as open, so it can be closed or waited on like an
// established one. Callers hold the endpoint's lock, under which the state changes.
bool is_open(const detail::ConnectionCore& c) {
  return c.state == ConnState::handshaking || c.state == ConnState::established;
}

// Tells a close by the application from a lost connection. Code 7 with the reason "bye" reads "the
// connection was closed (7 bye)"; without a reason only the code stands in the brackets. The last
// line serves when no close details were recorded.
IoError stream_closed_error(const detail::ConnectionCore& c) {
  if (c.close_info) {
    const auto& info = *c.close_info;
    std::string text = info.application ? "the connection was closed (" + std::to_string(info.code) +
                                              (info.reason.empty() ? "" : " " + info.reason) + ")"
                                        : "the connection was lost: " + info.reason;
    return IoError{IoErrorKind::unexpected_eof, 0, std::move(text)};
  }
  return IoError::unexpected_eof("the connection was closed");
}

std::string path_text(const detail::EndpointCore& ep, const detail::NetAddress& address) {
  if (auto peer = ep.relay_peer_of(address))
    return "relay (" + endpoint_id_to_string(*peer).substr(0, 8) + ")";
  return detail::to_text(address);
}

// Asks ngtcp2 for the path in use now, which may differ from the address first dialled. Without an
// ngtcp2 connection, or with an address that cannot be converted, c.remote stands in. The copy is
// bounded by the size of the storage.
detail::NetAddress current_path(detail::ConnectionCore& c) {
  if (!c.conn) return c.remote;
  const ngtcp2_addr& remote = ngtcp2_conn_get_path(c.conn)->remote;
  sockaddr_storage storage{};
  std::memcpy(&storage, remote.addr, std::min<size_t>(remote.addrlen, sizeof storage));
  return detail::from_storage(storage).value_or(c.remote);
}

// The bind address as an IPv6 socket address ("0.0.0.0" and "::" both mean every address).
std::optional<detail::NetAddress> bind_target(const std::string& text, uint16_t port) {
  if (text == "0.0.0.0" || text == "::") {
    detail::NetAddress any;
    any.sa.sin6_family = AF_INET6;
    any.set_port(port);
    return any;
  }
  auto parsed =
      detail::parse_net_address(text.find(':') != std::string::npos ? "[" + text + "]:1" : text + ":1");
  if (parsed) parsed->set_port(port);
  return parsed;
}

Error endpoint_closed() {
  return Error{ErrorKind::endpoint_closed, "the endpoint is closed"};
}

// A recorded failure goes before the close details, as it carries its own kind of error. Otherwise
// an application close adds its code, as in "the connection is closed (3)", and other closes give
// the plain sentence.
Error connection_closed_error(const detail::ConnectionCore& c) {
  if (c.failure) return *c.failure;
  std::string text = "the connection is closed";
  if (c.close_info && c.close_info->application)
    text += " (" + std::to_string(c.close_info->code) +
            (c.close_info->reason.empty() ? "" : " " + c.close_info->reason) + ")";
  return Error{ErrorKind::closed, std::move(text)};
}

// Runs what the loop would run after the lock, from an application thread.
void finish(detail::EndpointCore& ep, std::unique_lock<std::mutex>& lock) {
  // The lock must be held again when run_deferred() returns, because unlock() on a lock that is
  // not held throws.
  ep.run_deferred(lock);
  lock.unlock();
}

}  // namespace

// ---------------------------------------------------------------------------
// Streams

RecvStream::RecvStream(std::shared_ptr<detail::StreamCore> core) : m_core{std::move(core)} {}

// Dropping the reader tells the other side to stop sending, unless the whole stream was already
// read.
RecvStream::~RecvStream() {
  stop(0);
}

IoResult<size_t> RecvStream::read_some(std::span<char> buffer) {
  return read_some_until(buffer, Deadline::max());
}

// The order of the checks matters: buffered bytes come before the end, a reset or a closed
// connection, so data that arrived earlier is still delivered. Zero means the end of the stream,
// or an empty buffer from the caller.
IoResult<size_t> RecvStream::read_some_until(std::span<char> buffer, Deadline deadline) {
  auto& s = *m_core;
  auto& c = *s.connection;
  auto& ep = *c.endpoint;
  std::unique_lock lock{ep.mutex};
  for (;;) {
    if (!s.received.empty()) {
      size_t n = std::min(buffer.size(), s.received.size());
      std::memcpy(buffer.data(), s.received.data(), n);
      s.received.erase(0, n);
      // Flow-control credit goes back only as the application reads, so a slow reader holds the
      // sender back and the buffer stays bounded. Reading 500 of 2000 waiting bytes lets the other
      // side send 500 more, counted on the stream and on the connection alike.
      if (c.conn && !s.closed) {
        ngtcp2_conn_extend_max_stream_offset(c.conn, s.id, n);
        ngtcp2_conn_extend_max_offset(c.conn, n);
        ep.poke();
      }
      return n;
    }
    if (buffer.empty()) return size_t{0};
    if (s.fin_received) return size_t{0};
    if (s.reset_by_peer) return IoError{IoErrorKind::unexpected_eof, 0, "the other side reset the stream"};
    if (s.read_stopped) return IoError{IoErrorKind::other, 0, "the stream was stopped"};
    if (!is_open(c) || s.closed) return stream_closed_error(c);
    if (deadline == Deadline::max()) {
      s.changed.wait(lock);
    } else if (s.changed.wait_until(lock, deadline) == std::cv_status::timeout && s.received.empty() &&
               !s.fin_received && is_open(c)) {
      // Data, an end or a close that arrives together with the timeout wins: the loop goes round
      // again and returns that.
      return IoError::timed_out("no data in time");
    }
  }
}

// Takes effect once; later calls, the destructor's among them, find read_stopped set and return.
// Bytes not yet read are thrown away. A null core, left behind by a move, is accepted.
void RecvStream::stop(uint64_t code) {
  if (!m_core) return;
  auto& s = *m_core;
  auto& c = *s.connection;
  std::unique_lock lock{c.endpoint->mutex};
  if (s.read_stopped) return;
  s.read_stopped = true;
  // False only when the end has arrived and the buffer is empty, since then the sender has nothing
  // left to stop. An end received with 10 bytes still waiting counts as unread.
  bool unread = !s.fin_received || !s.received.empty();
  if (c.conn && !s.closed && unread && is_open(c)) {
    ngtcp2_conn_shutdown_stream_read(c.conn, s.id, code);
    c.endpoint->poke();
  }
  s.received.clear();
}

SendStream::SendStream(std::shared_ptr<detail::StreamCore> core) : m_core{std::move(core)} {}

// Dropping the writer ends the stream in the normal way, so the reader sees an end and not a
// reset. It does not wait for the bytes to leave. After reset() took effect this does nothing.
SendStream::~SendStream() {
  if (m_core) (void)finish();
}

// May take fewer bytes than offered, so the caller repeats with the rest. With 1,048,000 bytes
// unacknowledged, a write of 4,096 takes 576, up to the limit of 1,048,576; at the limit it waits
// for acknowledgements, without a deadline.
IoResult<size_t> SendStream::write_some(std::span<const char> bytes) {
  if (bytes.empty()) return size_t{0};
  auto& s = *m_core;
  auto& c = *s.connection;
  auto& ep = *c.endpoint;
  std::unique_lock lock{ep.mutex};
  for (;;) {
    if (s.fin_wanted) return IoError{IoErrorKind::other, 0, "the stream is finished"};
    if (s.write_stopped) return IoError{IoErrorKind::unexpected_eof, 0, "the other side stopped reading"};
    if (!is_open(c) || s.closed) return stream_closed_error(c);
    uint64_t buffered = s.written - s.acked;
    if (buffered < k_send_buffer_limit) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(bytes.size(), k_send_buffer_limit - buffered));
      // The bytes are copied, so the caller may reuse its buffer as soon as this returns.
      s.chunks.emplace_back(reinterpret_cast<const uint8_t*>(bytes.data()),
                            reinterpret_cast<const uint8_t*>(bytes.data()) + n);
      s.written += n;
      ep.poke();
      return n;
    }
    s.changed.wait(lock);
  }
}

IoStatus SendStream::flush() {
  auto& s = *m_core;
  auto& c = *s.connection;
  std::unique_lock lock{c.endpoint->mutex};
  // Fixed at the start, so bytes that another thread writes meanwhile do not prolong the wait.
  uint64_t target = s.written;
  for (;;) {
    // Sent does not mean acknowledged: the other side may not have the bytes yet. The test comes
    // before those for a closed connection, so a flush whose bytes already went out succeeds even
    // after a close.
    if (s.sent >= target) return host::base::io_ok();
    if (s.write_stopped) return IoError{IoErrorKind::unexpected_eof, 0, "the other side stopped reading"};
    if (!is_open(c) || s.closed) return stream_closed_error(c);
    s.changed.wait(lock);
  }
}

// Only marks the end and returns; flush() is the call that waits. Finishing twice, or after the
// other side stopped reading, is a success, but a closed connection is an error because the end
// can no longer be sent.
IoStatus SendStream::finish() {
  auto& s = *m_core;
  auto& c = *s.connection;
  std::unique_lock lock{c.endpoint->mutex};
  if (s.fin_wanted || s.write_stopped) return host::base::io_ok();
  if (!is_open(c) || s.closed) return stream_closed_error(c);
  s.fin_wanted = true;
  c.endpoint->poke();
  return host::base::io_ok();
}

// Has no effect once the end was sent or writing was stopped. Setting both flags makes later
// writes fail and turns the finish() of the destructor into a no-op, so no normal end follows the
// reset.
void SendStream::reset(uint64_t code) {
  auto& s = *m_core;
  auto& c = *s.connection;
  std::unique_lock lock{c.endpoint->mutex};
  if (s.write_stopped || s.fin_sent) return;
  s.write_stopped = true;
  s.fin_wanted = true;
  if (c.conn && !s.closed && is_open(c)) {
    ngtcp2_conn_shutdown_stream_write(c.conn, s.id, code);
    c.endpoint->poke();
  }
}

// ---------------------------------------------------------------------------
// Connections

Connection::Connection(std::shared_ptr<detail::ConnectionCore> core) : m_core{std::move(core)} {}

// Dropping the last handle closes the connection even while its streams are still held. Those
// streams keep the core alive and report the close from their calls.
Connection::~Connection() {
  close(0, "");
}

EndpointId Connection::remote_id() const {
  std::lock_guard lock{m_core->endpoint->mutex};
  // Until the other side's id is known this is the id that was dialled, so it is no proof of who
  // answered; with neither, a default id.
  return m_core->remote_id ? *m_core->remote_id : m_core->expected_id.value_or(EndpointId{});
}

std::string Connection::alpn() const {
  std::lock_guard lock{m_core->endpoint->mutex};
  return m_core->alpn.empty() ? m_core->wanted_alpn : m_core->alpn;
}

std::string Connection::remote_address() const {
  std::lock_guard lock{m_core->endpoint->mutex};
  return path_text(*m_core->endpoint, current_path(*m_core));
}

// A timeout leaves the connection open and the handshake going on, so the caller may wait again or
// close it. A handshake that succeeds or fails just as the time runs out is reported as such and
// not as a timeout.
Status Connection::wait_established(Deadline deadline) {
  auto& c = *m_core;
  std::unique_lock lock{c.endpoint->mutex};
  for (;;) {
    if (c.state == ConnState::established) return Status::success();
    if (c.state != ConnState::handshaking) return connection_closed_error(c);
    if (c.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
        c.state == ConnState::handshaking) {
      // A dial that could have gone through the relay tells why the relay was not there.
      const bool via_relay = std::any_of(c.candidates.begin(), c.candidates.end(), [](const auto& address) {
        return detail::relay_slot_of(address).has_value();
      });
      if (via_relay && c.endpoint->relay)
        if (auto problem = c.endpoint->relay->problem()) return Error{ErrorKind::relay_unusable, *problem};
      return Error{ErrorKind::timed_out, "no answer in time"};
    }
  }
}

// Waits first for the handshake and then for a free stream, with no deadline; only a closed
// connection or an ngtcp2 error ends the wait early. Opening sends nothing by itself: in QUIC the
// other side learns of the stream from the first bytes or the end sent on it.
Result<BiStream> Connection::open_bi() {
  auto& c = *m_core;
  auto& ep = *c.endpoint;
  std::unique_lock lock{ep.mutex};
  for (;;) {
    if (!is_open(c)) return connection_closed_error(c);
    if (c.state == ConnState::established) break;
    c.changed.wait(lock);
  }
  int64_t id = -1;
  for (;;) {
    if (!is_open(c)) return connection_closed_error(c);
    int rv = ngtcp2_conn_open_bidi_stream(c.conn, &id, nullptr);
    if (rv == 0) break;
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) return Error{ErrorKind::io, ngtcp2_strerror(rv)};
    // The other side's limit on open streams is used up. The wait is cut at 50 ms and the call
    // tried again, so progress does not depend on a notification when the limit rises. The wait
    // gives up the lock, hence the new is_open() test each round.
    c.changed.wait_for(lock, std::chrono::milliseconds{50});
  }
  auto stream = std::make_shared<detail::StreamCore>();
  stream->connection = m_core;
  stream->id = id;
  // Entered before the lock is released, so the loop cannot meet traffic for this id without its
  // entry.
  c.streams[id] = stream;
  return BiStream{std::make_unique<SendStream>(stream), std::make_unique<RecvStream>(stream)};
}

Result<BiStream> Connection::accept_bi(Deadline deadline) {
  auto& c = *m_core;
  std::unique_lock lock{c.endpoint->mutex};
  for (;;) {
    // Streams already queued are handed out even after the connection closed, so what arrived
    // before the close can still be read.
    if (!c.incoming_streams.empty()) {
      auto stream = std::move(c.incoming_streams.front());
      c.incoming_streams.pop_front();
      return BiStream{std::make_unique<SendStream>(stream), std::make_unique<RecvStream>(stream)};
    }
    if (!is_open(c)) return connection_closed_error(c);
    if (deadline == Deadline::max()) {
      c.changed.wait(lock);
    } else if (c.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
               c.incoming_streams.empty() && is_open(c)) {
      return Error{ErrorKind::timed_out, "no stream in time"};
    }
  }
}

Result<BiStream> Connection::accept_bi() {
  return accept_bi(Deadline::max());
}

void Connection::close(uint64_t code, std::string_view reason) {
  auto& ep = *m_core->endpoint;
  std::unique_lock lock{ep.mutex};
  // The first close stands: a later one, such as the destructor's, changes neither the code nor
  // the reason.
  if (!is_open(*m_core)) return;
  ep.close_connection(*m_core, code, reason);
  ep.poke();
  finish(ep, lock);
}

std::optional<CloseInfo> Connection::close_info() const {
  std::lock_guard lock{m_core->endpoint->mutex};
  return m_core->close_info;
}

// The condition is tested before the first wait, so a connection that is already closed gives true
// at once, even with a deadline in the past.
bool Connection::wait_closed(Deadline deadline) const {
  auto& c = *m_core;
  std::unique_lock lock{c.endpoint->mutex};
  return c.changed.wait_until(lock, deadline, [&] { return !is_open(c); });
}

// The state test and the registration happen under one lock, so no close can slip in between and
// be missed. On a connection already closed, fn runs at once on the calling thread.
void Connection::on_closed(std::function<void(const CloseInfo&)> fn) {
  auto& c = *m_core;
  std::unique_lock lock{c.endpoint->mutex};
  if (is_open(c)) {
    c.close_watchers.push_back(std::move(fn));
    return;
  }
  CloseInfo info = c.close_info.value_or(CloseInfo{});
  // The mutex is not recursive, so fn could not call a method of this connection while it is held.
  lock.unlock();
  fn(info);
}

PathKind Connection::path() const {
  std::lock_guard lock{m_core->endpoint->mutex};
  return m_core->endpoint->path_kind(*m_core);
}

// fn is called at once on this thread with the present path, also on a closed connection, which
// registers nothing. The watcher list gets a copy because fn itself is still needed for that call.
void Connection::on_path_change(std::function<void(PathKind)> fn) {
  auto& c = *m_core;
  auto& ep = *c.endpoint;
  std::unique_lock lock{ep.mutex};
  PathKind now = ep.path_kind(c);
  if (is_open(c)) {
    c.path_watchers.push_back(fn);
    // The loop reports changes from here on; this is the first report.
    if (c.state == ConnState::established) c.reported_path = now;
  }
  lock.unlock();
  fn(now);
}

// ---------------------------------------------------------------------------
// Incoming connections

Incoming::Incoming(std::shared_ptr<detail::ConnectionCore> core) : m_core{std::move(core)} {}
// The move leaves the source with a null core, which its destructor takes as nothing to close.
Incoming::Incoming(Incoming&&) noexcept = default;
Incoming& Incoming::operator=(Incoming&& other) noexcept {
  if (this != &other) {
    // Takes over the connection held until now, so that its destructor closes it at the end of
    // this block. Assigning over m_core alone would drop the pointer without a close.
    Incoming dropped{std::move(*this)};
    m_core = std::move(other.m_core);
  }
  return *this;
}

// An incoming connection that nobody accepted is closed here with code 0, so dropping the object
// is how to refuse it.
Incoming::~Incoming() {
  if (!m_core) return;
  auto& ep = *m_core->endpoint;
  std::unique_lock lock{ep.mutex};
  if (is_open(*m_core)) {
    ep.close_connection(*m_core, 0, "");
    ep.poke();
  }
  finish(ep, lock);
}

std::string Incoming::remote_address() const {
  std::lock_guard lock{m_core->endpoint->mutex};
  return path_text(*m_core->endpoint, current_path(*m_core));
}

Result<ConnectionPtr> Incoming::accept() {
  if (!m_core) return Error{ErrorKind::invalid_argument, "accepted already"};
  // The core leaves this object before the state is checked, so a failed accept() uses it up too:
  // a second call gets "accepted already". Being declared outside the block below, the core also
  // outlives the lock on its endpoint's mutex.
  auto core = std::move(m_core);
  {
    std::lock_guard lock{core->endpoint->mutex};
    if (!is_open(*core)) return connection_closed_error(*core);
  }
  return std::make_shared<Connection>(std::move(core));
}

// ---------------------------------------------------------------------------
// Discovery events

DiscoveryEvents::DiscoveryEvents(std::shared_ptr<detail::DiscoveryQueue> queue) : m_queue{std::move(queue)} {}
DiscoveryEvents::~DiscoveryEvents() {
  end();
}

// Queued events come out even after the end. An empty result means a timeout or the end of the
// queue, and ended() tells the two apart.
std::optional<DiscoveryEvent> DiscoveryEvents::next(Deadline deadline) {
  std::unique_lock lock{m_queue->mutex};
  m_queue->ready.wait_until(lock, deadline, [&] { return !m_queue->events.empty() || m_queue->ended; });
  if (m_queue->events.empty()) return std::nullopt;
  auto event = std::move(m_queue->events.front());
  m_queue->events.pop_front();
  return event;
}

bool DiscoveryEvents::ended() const {
  std::lock_guard lock{m_queue->mutex};
  return m_queue->ended && m_queue->events.empty();
}

void DiscoveryEvents::end() {
  m_queue->end();
}

// ---------------------------------------------------------------------------
// Endpoints

Result<std::shared_ptr<Endpoint>> Endpoint::bind(EndpointConfig config) {
  // The steps below follow their needs: the socket comes before discovery, which is told the bound
  // port, and the threads start last, when the core is filled in.
  if (config.alpns.empty())
    return Error{ErrorKind::invalid_argument, "an endpoint needs an application protocol"};
  if (config.discovery_service &&
      (config.discovery_service->empty() || config.discovery_service->size() > 60))
    return Error{ErrorKind::invalid_argument, "the discovery service name must have 1 to 60 characters"};
  auto core = std::make_shared<detail::EndpointCore>();
  core->id = public_key_of(config.secret_key);
  auto tls = VELTO_TRY(detail::TlsIdentity::create(config.secret_key));
  gnutls_certificate_set_verify_function(tls->credentials(), detail::verify_peer_hook());
  core->tls = std::move(tls);

  auto fail = [](const std::string& what) {
    return Error{ErrorKind::io, what + ": " + std::strerror(errno)};
  };
  auto address = bind_target(config.bind_address, config.port);
  if (!address) return Error{ErrorKind::invalid_argument, "not an IP address: " + config.bind_address};
  core->socket =
      host::base::UniqueFd::adopt(::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (core->socket) {
    int zero = 0;
    // Turned off explicitly because the system's default may reserve IPv6 sockets for IPv6; this
    // one has to serve IPv4 peers in mapped form too.
    setsockopt(core->socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(core->socket.get(), reinterpret_cast<const sockaddr*>(&address->sa), sizeof address->sa) != 0)
      return fail("bind " + detail::to_text(*address));
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // With port 0 the kernel chooses the port, so the real one is read back for discovery, port()
    // and local_addresses().
    getsockname(core->socket.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    core->local = detail::from_storage(bound).value_or(*address);
  } else {
    // A machine without IPv6: an IPv4 socket, the same addresses in their mapped form.
    core->dual_stack = false;
    // An IPv4 socket can stand in for the wildcard, which becomes the zeroed IPv4 one, or for an
    // address with an IPv4 form. A true IPv6 address ends in an error.
    auto v4 = IN6_IS_ADDR_UNSPECIFIED(&address->sa.sin6_addr) ? std::optional<sockaddr_in>{sockaddr_in{}}
                                                              : detail::to_v4(*address);
    if (!v4) return fail("socket");
    v4->sin_family = AF_INET;
    v4->sin_port = htons(config.port);
    core->socket =
        host::base::UniqueFd::adopt(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!core->socket) return fail("socket");
    if (::bind(core->socket.get(), reinterpret_cast<const sockaddr*>(&*v4), sizeof *v4) != 0)
      return fail("bind " + config.bind_address);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(core->socket.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    core->local = detail::from_v4(bound);
  }
  // Answers leave from the address that each datagram was sent to.
  if (!detail::ask_for_destinations(core->socket.get(), core->dual_stack))
    host::base::log::target("velto_p2p::endpoint")
        ->warn("datagrams arrive without their destination: answers leave from the route's address");
  core->memory = config.address_memory ? config.address_memory : std::make_shared<AddressMemory>();
  core->wake = host::base::UniqueFd::adopt(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!core->wake) return fail("eventfd");

  if (config.discovery_service) {
    auto discovery = detail::LocalDiscovery::open(config, core->id, core->local.port(), core->dual_stack);
    if (discovery) {
      core->discovery = std::move(*discovery);
    } else {
      // Dialling by invitation still works without it.
      host::base::log::target("velto_p2p::discovery")
          ->warn("local discovery is off: {}", discovery.error().message);
    }
  }
  std::optional<detail::RelayUrl> relay_url;
  if (config.relay_url) {
    auto read = detail::read_relay_url(*config.relay_url);
    if (!read) return Error{ErrorKind::invalid_argument, std::move(read).error()};
    relay_url = std::move(read).value();
    // A relay that moved its address discovery says so in its address.
    if (relay_url->discovery_port) config.relay_discovery_port = *relay_url->discovery_port;
  }
  if (relay_url) {
    // The core owns the relay client, which owns these callbacks; a shared pointer in them would
    // form a cycle and neither would be freed. A callback that comes after the core is gone does
    // nothing.
    std::weak_ptr<detail::EndpointCore> weak = core;
    // Each callback runs on the relay client's thread and takes the endpoint's lock.
    auto with_core = [weak](auto fn) {
      if (auto ep = weak.lock()) {
        std::unique_lock lock{ep->mutex};
        fn(*ep);
        ep->poke();
        ep->run_deferred(lock);
      }
    };
    detail::RelayClient::Callbacks callbacks;
    callbacks.packet = [with_core](const EndpointId& from, std::string_view packet) {
      with_core([&](detail::EndpointCore& ep) { ep.on_relay_packet(from, packet); });
    };
    callbacks.addresses = [with_core](const EndpointId& from, std::vector<std::string> addresses) {
      with_core([&](detail::EndpointCore& ep) { ep.on_peer_addresses(from, addresses); });
    };
    // Watchers run once the lock is released.
    auto tell_watchers = [](detail::EndpointCore& ep) {
      // Queued, not called: with_core holds the lock here, and its run_deferred() takes care of
      // them afterwards.
      for (auto& watcher : ep.relay_watchers) ep.deferred.push_back(watcher);
    };
    callbacks.state = [with_core, tell_watchers](bool up) {
      with_core([&](detail::EndpointCore& ep) {
        ep.on_relay_state(up);
        if (!ep.closed) tell_watchers(ep);
      });
    };
    callbacks.problem = [with_core, tell_watchers] {
      with_core([&](detail::EndpointCore& ep) {
        if (!ep.closed) tell_watchers(ep);
      });
    };
    core->relay =
        std::make_unique<detail::RelayClient>(*relay_url, config.secret_key, config.relay_discovery_port,
                                              config.relay_trust_file, std::move(callbacks));
  }
  core->config = std::move(config);
  // The thread holds a plain pointer, so it does not keep the core alive; close() has to end the
  // loop before the core goes. The configuration is moved in first, because the loop may read it
  // from its first moment.
  core->loop = std::thread{[raw = core.get()] { raw->run_loop(); }};
  // Started last, since its callbacks can arrive at once and expect a complete core.
  if (core->relay) core->relay->start();
  return std::make_shared<Endpoint>(std::move(core));
}

Status check_relay_url(std::string_view url) {
  // The same reader as in bind(), so an address that passes here is not refused there for its
  // form.
  auto read = detail::read_relay_url(url);
  if (!read) return Error{ErrorKind::invalid_argument, std::move(read).error()};
  return Status::success();
}

Endpoint::Endpoint(std::shared_ptr<detail::EndpointCore> core) : m_core{std::move(core)} {}

Endpoint::~Endpoint() {
  close();
}

EndpointId Endpoint::id() const {
  return m_core->id;
}

const std::optional<std::string>& Endpoint::relay_url() const {
  // A reference into the core, so it must not be kept longer than the endpoint. It is read without
  // the lock, as bind() set it before the loop started.
  return m_core->config.relay_url;
}

uint16_t Endpoint::port() const {
  return m_core->local.port();
}

// A socket bound to one address gives just that one. A wildcard bind gives the machine's interface
// addresses instead, each with the bound port, and leaves out IPv6 ones when the socket is IPv4.
std::vector<std::string> Endpoint::local_addresses() const {
  std::vector<std::string> out;
  const auto& local = m_core->local;
  if (!detail::is_any_address(local)) {
    out.push_back(detail::to_text(local));
    return out;
  }
  for (const auto& entry : detail::interface_addresses()) {
    if (!m_core->dual_stack && !entry.address.is_v4()) continue;
    detail::NetAddress address = entry.address;
    address.set_port(local.port());
    out.push_back(detail::to_text(address));
  }
  return out;
}

bool Endpoint::relay_connected() const {
  return m_core->relay && m_core->relay->connected();
}

std::optional<std::string> Endpoint::relay_problem() const {
  return m_core->relay ? m_core->relay->problem() : std::nullopt;
}

void Endpoint::on_relay_change(std::function<void()> fn) {
  std::lock_guard lock{m_core->mutex};
  if (!m_core->closed) m_core->relay_watchers.push_back(std::move(fn));
}

std::optional<std::string> Endpoint::observed_address() const {
  std::lock_guard lock{m_core->mutex};
  if (!m_core->observed) return std::nullopt;
  return detail::to_text(*m_core->observed);
}

// Starts the dial and returns without waiting for an answer; wait_established() does the waiting.
// The first candidate is tried here, the others are left in the core for later.
Result<ConnectionPtr> Endpoint::connect_start(const PeerAddress& address, std::string_view alpn) {
  auto& ep = *m_core;
  std::unique_lock lock{ep.mutex};
  if (ep.closed) return endpoint_closed();
  if (alpn.empty()) return Error{ErrorKind::invalid_argument, "a dial needs an application protocol"};
  // The addresses given, then the ones remembered, each tried in turn; the
  // relay (when this endpoint has one) after them.
  std::vector<std::string> texts = address.direct_addresses;
  // The memory's own lock is taken inside the endpoint's. Its methods never take the endpoint's
  // lock, and they have to stay that way, or two threads could block each other.
  for (auto& remembered : ep.memory->addresses_of(address.id)) texts.push_back(std::move(remembered));
  std::vector<detail::NetAddress> candidates;
  for (const auto& text : texts) {
    auto parsed = detail::parse_net_address(text);
    // An unusable text is skipped and does not fail the dial: one that does not parse, one that
    // falls among the addresses standing for relay paths, or an IPv6 one on an IPv4 socket.
    if (!parsed || detail::relay_slot_of(*parsed) || (!ep.dual_stack && !parsed->is_v4())) continue;
    if (std::find(candidates.begin(), candidates.end(), *parsed) == candidates.end())
      candidates.push_back(*parsed);
  }
  if (ep.relay && address.relay_url) candidates.push_back(ep.relay_path_to(address.id));
  if (candidates.empty()) return Error{ErrorKind::no_address, "no address is known for that endpoint"};
  auto c = ep.new_connection(false);
  c->expected_id = address.id;
  c->wanted_alpn = std::string{alpn};
  c->candidates = candidates;
  // The first candidate gets 1 second before its turn ends, or 3 when it is the relay. As the
  // relay is added last, it comes first only if no direct address is left.
  c->rotate_at = Clock::now() + (detail::relay_slot_of(candidates.front()) ? std::chrono::milliseconds{3000}
                                                                           : std::chrono::milliseconds{1000});
  if (auto started = ep.start_client(*c, candidates.front()); !started) {
    // No handle exists yet whose destructor would close this connection, so a failed start has to
    // release it here.
    ep.release(*c);
    return started.error();
  }
  c->handed_out = true;
  ep.poke();
  return std::make_shared<Connection>(std::move(c));
}

Result<ConnectionPtr> Endpoint::connect(const PeerAddress& address, std::string_view alpn,
                                        Deadline deadline) {
  auto connection = VELTO_TRY(connect_start(address, alpn));
  if (auto established = connection->wait_established(deadline); !established) {
    // Gives up the dial when the wait fails, so that it does not go on after the caller was told
    // of the failure.
    connection->close(0, "");
    return established.error();
  }
  return connection;
}

std::optional<Incoming> Endpoint::accept() {
  bool timed_out = false;
  return accept_until(Deadline::max(), timed_out);
}

// An empty result has two meanings: with timed_out set the endpoint still accepts, without it the
// endpoint is closed. close() empties the queue, so connections nobody took before it are not
// handed out.
std::optional<Incoming> Endpoint::accept_until(Deadline deadline, bool& timed_out) {
  auto& ep = *m_core;
  std::unique_lock lock{ep.mutex};
  timed_out = false;
  for (;;) {
    if (!ep.incoming.empty()) {
      auto c = std::move(ep.incoming.front());
      ep.incoming.pop_front();
      return Incoming{std::move(c)};
    }
    if (ep.closed) return std::nullopt;
    if (deadline == Deadline::max()) {
      ep.incoming_changed.wait(lock);
    } else if (ep.incoming_changed.wait_until(lock, deadline) == std::cv_status::timeout &&
               ep.incoming.empty() && !ep.closed) {
      timed_out = true;
      return std::nullopt;
    }
  }
}

bool Endpoint::has_discovery() const {
  std::lock_guard lock{m_core->mutex};
  return m_core->discovery != nullptr;
}

// False means only that the text is too long. Without discovery, or after the close, the text is
// dropped and the answer is still true.
bool Endpoint::set_user_data(std::optional<std::string> text) {
  if (text && text->size() > k_max_user_data) return false;
  std::lock_guard lock{m_core->mutex};
  if (!m_core->discovery || m_core->closed) return true;
  m_core->discovery->set_user_data(std::move(text));
  m_core->poke();
  return true;
}

std::unique_ptr<DiscoveryEvents> Endpoint::subscribe_discovery() {
  std::lock_guard lock{m_core->mutex};
  if (!m_core->discovery) return nullptr;
  // After the close the subscriber gets a fresh queue that is already ended, so next() returns at
  // once and does not wait for events that cannot come.
  auto queue = m_core->closed ? std::make_shared<detail::DiscoveryQueue>() : m_core->discovery->subscribe();
  if (m_core->closed) queue->end();
  return std::make_unique<DiscoveryEvents>(std::move(queue));
}

void Endpoint::add_address(const EndpointId& id, std::string address) {
  m_core->memory->remember(id, address);
}

// Keeps the list newest first without repeats, which is the order a dial tries it in: remembering
// b in [a, b] gives [b, a]. Beyond k_per_endpoint the oldest fall off the end. The text is not
// checked here; connect_start() skips what it cannot parse.
void AddressMemory::remember(const EndpointId& id, const std::string& address) {
  std::lock_guard lock{m_mutex};
  auto& list = m_addresses[id];
  std::erase(list, address);
  list.insert(list.begin(), address);
  if (list.size() > k_per_endpoint) list.resize(k_per_endpoint);
  m_changed.notify_all();
}

std::vector<std::string> AddressMemory::addresses_of(const EndpointId& id) const {
  std::lock_guard lock{m_mutex};
  auto it = m_addresses.find(id);
  return it == m_addresses.end() ? std::vector<std::string>{} : it->second;
}

bool AddressMemory::wait_for(const EndpointId& id, Clock::time_point until) const {
  std::unique_lock lock{m_mutex};
  return m_changed.wait_until(lock, until, [&] {
    auto it = m_addresses.find(id);
    return it != m_addresses.end() && !it->second.empty();
  });
}

bool Endpoint::wait_for_address(const EndpointId& id, Deadline deadline) {
  // The memory may be shared with endpoints before and after this one, so it knows nothing of this one's
  // close: the wait looks at it between short slices.
  constexpr auto k_slice = std::chrono::milliseconds(100);
  while (true) {
    {
      std::lock_guard lock{m_core->mutex};
      if (m_core->closed) return false;
    }
    const auto now = Clock::now();
    // The slice is cut to the time left: with 30 ms to go it waits 30 and not 100. An address
    // already known returns true even when the deadline has passed.
    if (m_core->memory->wait_for(id, std::min(deadline, now + k_slice))) return true;
    if (Clock::now() >= deadline) return false;
  }
}

void Endpoint::close() {
  auto& ep = *m_core;
  std::unique_lock lock{ep.mutex};
  if (ep.closed) return;
  // Set before the lock is first released, so a second caller returns at once, possibly while the
  // first is still shutting down, and new dials are refused from here on.
  ep.closed = true;
  // Every connection says goodbye; the close packets leave at once, those of relayed connections through the
  // relay, which is stopped only once it sent them: a peer left without them would wait for its idle timeout.
  auto list = ep.connections;
  // Goes through a copy, because the loop still runs while the lock is released below and may
  // change ep.connections; the same copy serves the release at the end.
  for (auto& c : list) ep.close_connection(*c, 0, "");
  ep.incoming.clear();
  ep.incoming_changed.notify_all();
  if (ep.discovery) ep.discovery->close();
  if (ep.relay) {
    // Its thread takes the lock for what it hears; a closed endpoint ignores that.
    lock.unlock();
    ep.relay->stop(k_relay_goodbye_limit);
    lock.lock();
  }
  // Comes only after the relay has stopped, so the loop keeps running while the goodbyes are
  // written.
  ep.stop_loop = true;
  ep.poke();
  // The loop needs this lock to notice stop_loop and leave; joining with it held would hang.
  lock.unlock();
  if (ep.loop.joinable()) {
    // A callback on the loop's own thread may drop the last endpoint handle. A thread cannot join
    // itself, so there it is detached and ends by itself.
    if (ep.loop.get_id() == std::this_thread::get_id())
      ep.loop.detach();
    else
      ep.loop.join();
  }
  lock.lock();
  for (auto& c : list) ep.release(*c);
  ep.connections.clear();
  ep.by_cid.clear();
  // Runs the calls still queued on this thread, since no further round of the loop will.
  ep.run_deferred(lock);
}

bool Endpoint::is_closed() const {
  std::lock_guard lock{m_core->mutex};
  return m_core->closed;
}

}  // namespace velto::p2p
