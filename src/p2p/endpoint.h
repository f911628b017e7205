// The peer-to-peer endpoint: QUIC (ngtcp2 with GnuTLS, TLS 1.3) over UDP,
// named by an Ed25519 key. Both sides of every connection prove their key
// with a self-signed certificate made from it, so a connection's remote id is
// the key that the TLS layer verified, and a dial of id X fails unless the
// peer holds X's secret key. Local discovery is a small multicast DNS of our
// own (224.0.0.251 and ff02::fb, port 5353) that advertises this endpoint's
// id, the UDP addresses of every interface and an optional user-data text, and
// fills the address memory that dials by id look up. One dual-stack UDP
// socket carries IPv4 and IPv6.
//
// Relays: with a relay URL the endpoint keeps a connection to that relay
// (relay_client.h) and asks it for its own public address (address discovery,
// UDP port 7842). A dial tries the known direct addresses of the id in turn,
// then the relay; a connection through the relay swaps addresses with the
// peer over the relay and moves to a direct path as soon as one works: it
// tries again, further and further apart, for as long as it runs, and at
// once when the peer announces new addresses. The relay only passes QUIC
// packets on, which stay encrypted end to end.
//
// Threads: each endpoint runs one event-loop thread of its own that owns the
// sockets and every QUIC connection. All the operations below are blocking
// calls for plain threads (never the event-loop thread itself: callbacks must
// not call back into blocking operations), and every wait is bounded by a
// deadline or ends when the connection or endpoint closes. Types of ngtcp2 and
// GnuTLS stay behind this header.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/io_error.h"
#include "host/base/result.h"
#include "host/base/socket.h"
#include "src/p2p/endpoint_id.h"

namespace velto::p2p {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

enum class ErrorKind : uint8_t {
  timed_out,         // a deadline passed first
  closed,            // the connection (or endpoint) is closed; see Connection::close_info
  endpoint_closed,   // the endpoint was closed
  no_address,        // nothing known about where the endpoint id lives
  handshake_failed,  // TLS or QUIC handshake refused (wrong key, no common protocol)
  relay_unusable,    // a dial that needed the relay timed out while the relay would not connect (the message
                     // says why)
  invalid_argument,  // a bad configuration or argument
  io,                // a socket or library failure
};

struct Error {
  ErrorKind kind = ErrorKind::io;
  std::string message;
};

template <class T>
using Result = host::base::Result<T, Error>;
using Status = host::base::Result<void, Error>;

// How a connection's selected path reaches the peer.
enum class PathKind : uint8_t { direct, relay };

// Why a connection ended.
struct CloseInfo {
  bool by_peer = false;      // the peer closed it (else this side, or the transport)
  bool application = false;  // an application close (code and reason are the application's)
  uint64_t code = 0;
  std::string reason;
  bool operator==(const CloseInfo&) const = default;
};

namespace detail {
struct StreamCore;
struct ConnectionCore;
struct EndpointCore;
struct DiscoveryQueue;
}  // namespace detail

// The receiving half of a stream. read_some blocks until bytes arrive and
// gives 0 at the peer's finish; a reset or a closed connection is an error.
class RecvStream final : public host::base::ByteReader {
 public:
  explicit RecvStream(std::shared_ptr<detail::StreamCore> core);
  ~RecvStream() override;
  RecvStream(const RecvStream&) = delete;
  RecvStream& operator=(const RecvStream&) = delete;

  host::base::IoResult<size_t> read_some(std::span<char> buffer) override;
  // As read_some, but fails with IoErrorKind::timed_out at `deadline`.
  host::base::IoResult<size_t> read_some_until(std::span<char> buffer, Deadline deadline);
  // Tells the peer this side reads no more.
  void stop(uint64_t code = 0);

 private:
  std::shared_ptr<detail::StreamCore> m_core;
};

// The sending half of a stream. write_some blocks while the stream's window
// is full; `flush` waits until everything written is on the wire; `finish`
// ends the half (the peer reads 0 once it has everything).
class SendStream final : public host::base::ByteWriter {
 public:
  explicit SendStream(std::shared_ptr<detail::StreamCore> core);
  // Finishes the half if nobody did.
  ~SendStream() override;
  SendStream(const SendStream&) = delete;
  SendStream& operator=(const SendStream&) = delete;

  host::base::IoResult<size_t> write_some(std::span<const char> bytes) override;
  host::base::IoStatus flush();
  host::base::IoStatus finish();
  void reset(uint64_t code = 0);

 private:
  std::shared_ptr<detail::StreamCore> m_core;
};

struct BiStream {
  std::unique_ptr<SendStream> send;
  std::unique_ptr<RecvStream> recv;
};

// One QUIC connection. Handles are shared; when the last handle goes the
// connection is closed (code 0, empty reason) if nobody closed it.
class Connection {
 public:
  explicit Connection(std::shared_ptr<detail::ConnectionCore> core);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The peer's key, as its certificate proved it.
  EndpointId remote_id() const;
  // The application protocol both sides agreed on.
  std::string alpn() const;
  // The peer's UDP address as "ip:port".
  std::string remote_address() const;

  // Waits until the handshake is complete (a dial started by connect_start).
  Status wait_established(Deadline deadline);

  Result<BiStream> open_bi();
  // The next stream the peer opened (visible once its first bytes arrive).
  Result<BiStream> accept_bi(Deadline deadline);
  Result<BiStream> accept_bi();  // until the connection closes

  // Closes with an application error code and reason (at most 1024 bytes).
  // Later calls do nothing. The peer sees the code and reason.
  void close(uint64_t code, std::string_view reason);
  // None while the connection is open.
  std::optional<CloseInfo> close_info() const;
  // True when the connection closed before `deadline`.
  bool wait_closed(Deadline deadline) const;
  // Runs `fn` once when the connection closes (at once if it is closed), on
  // the event-loop thread or the caller's.
  void on_closed(std::function<void(const CloseInfo&)> fn);

  // The selected path's kind.
  PathKind path() const;
  // Runs `fn` with the current path now and with every change of it, on the
  // event-loop thread; the updates end when the connection closes.
  void on_path_change(std::function<void(PathKind)> fn);

 private:
  std::shared_ptr<detail::ConnectionCore> m_core;
};

using ConnectionPtr = std::shared_ptr<Connection>;

// A connection that a peer opened. Its handshake is complete and its peer's
// key verified; accept() hands it to the application, dropping it unaccepted
// closes it.
class Incoming {
 public:
  explicit Incoming(std::shared_ptr<detail::ConnectionCore> core);
  Incoming(Incoming&&) noexcept;
  Incoming& operator=(Incoming&&) noexcept;
  ~Incoming();

  std::string remote_address() const;
  Result<ConnectionPtr> accept();

 private:
  std::shared_ptr<detail::ConnectionCore> m_core;
};

// Where to reach an endpoint: its id, the relay it may use and any direct
// UDP addresses ("ip:port"). Without addresses the address book (filled by
// local discovery and earlier connections) is asked.
struct PeerAddress {
  EndpointId id;
  std::optional<std::string> relay_url;
  std::vector<std::string> direct_addresses;
};

struct DiscoveryEvent {
  enum class Kind : uint8_t { discovered, expired };
  Kind kind = Kind::discovered;
  EndpointId id;
  std::optional<std::string> user_data;  // discovered only
  std::vector<std::string> addresses;    // discovered only
};

// Events of local discovery for one subscriber, buffered in order.
class DiscoveryEvents {
 public:
  explicit DiscoveryEvents(std::shared_ptr<detail::DiscoveryQueue> queue);
  ~DiscoveryEvents();
  DiscoveryEvents(const DiscoveryEvents&) = delete;
  DiscoveryEvents& operator=(const DiscoveryEvents&) = delete;

  // The next event; none at the deadline or once the endpoint closed.
  std::optional<DiscoveryEvent> next(Deadline deadline);
  // True once the endpoint closed (or `end` ran) and every event was taken.
  bool ended() const;
  // Ends the subscription: waiters wake with none.
  void end();

 private:
  std::shared_ptr<detail::DiscoveryQueue> m_queue;
};

// Addresses that reached endpoints (or were announced by them), newest first,
// a few per id. Shared by the endpoints built one after another, so that a
// rebuilt endpoint still knows where paired machines were. Any thread.
class AddressMemory {
 public:
  static constexpr size_t k_per_endpoint = 8;
  void remember(const EndpointId& id, const std::string& address);
  std::vector<std::string> addresses_of(const EndpointId& id) const;
  // Waits until an address of `id` is known or `until` passes; tells whether one is known.
  bool wait_for(const EndpointId& id, Clock::time_point until) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::map<EndpointId, std::vector<std::string>> m_addresses;
};

struct EndpointConfig {
  SecretKey secret_key;
  // Offered to dialling peers, in order of preference.
  std::vector<std::string> alpns;
  // The one relay this endpoint uses; none: direct paths only. Its form is
  // "https://host[:port][/][?discovery=UDP-PORT]" (check_relay_url).
  std::optional<std::string> relay_url;
  // The relay's UDP port of address discovery, unless the URL names one.
  uint16_t relay_discovery_port = 7842;
  // Authorities that the relay's certificate may come from besides the
  // system's (a PEM file; a relay with a private authority, and tests).
  std::optional<std::string> relay_trust_file;
  // Where addresses of other endpoints are kept; none: a memory of its own.
  std::shared_ptr<AddressMemory> address_memory;
  // Local discovery under this service name; none: no discovery.
  std::optional<std::string> discovery_service;
  // Where the QUIC socket binds ("::" or "0.0.0.0": every address of both
  // families); port 0 lets the system choose.
  std::string bind_address = "::";
  uint16_t port = 0;
  // Multicast groups and port of local discovery (tests may move them); the
  // IPv6 group is joined on every interface that takes multicast.
  std::string discovery_group = "224.0.0.251";
  std::string discovery_group6 = "ff02::fb";
  uint16_t discovery_port = 5353;
  // How often this endpoint announces itself, and how long a record of
  // another endpoint lives without a fresh announcement.
  std::chrono::milliseconds announce_interval{2000};
  std::chrono::milliseconds record_lifetime{8000};
  // A connection through the relay tries the peer's direct addresses in
  // rounds for as long as it lasts: the pause after the first round that
  // found none, doubled after each further one up to the longest.
  std::chrono::milliseconds direct_retry_first{5000};
  std::chrono::milliseconds direct_retry_longest{240000};
  // Whether a datagram of `size` bytes to a direct address ("ip:port") may
  // leave; none: all may (tests block paths with it).
  std::function<bool(const std::string& to, size_t size)> direct_filter;
};

// Whether `url` is a relay address an endpoint can use; the error says,
// after "{url} is not the address of a relay", what is wrong with it.
Status check_relay_url(std::string_view url);

// The largest user-data text of local discovery, in bytes.
inline constexpr size_t k_max_user_data = 245;

class Endpoint {
 public:
  // Binds the socket(s) and starts the event loop.
  static Result<std::shared_ptr<Endpoint>> bind(EndpointConfig config);

  explicit Endpoint(std::shared_ptr<detail::EndpointCore> core);
  // Closes (as `close`) if nobody did.
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  EndpointId id() const;
  const std::optional<std::string>& relay_url() const;
  // The UDP port of the QUIC socket and this machine's addresses with it.
  uint16_t port() const;
  std::vector<std::string> local_addresses() const;

  // Starts a dial: the connection comes back at once, handshaking; wait for
  // it with Connection::wait_established. Closing it cancels the dial.
  Result<ConnectionPtr> connect_start(const PeerAddress& address, std::string_view alpn);
  // Waits until an address of `id` is known (local discovery may find it a
  // few seconds after the endpoint started); false at the deadline or when
  // the endpoint closes.
  bool wait_for_address(const EndpointId& id, Deadline deadline);
  // connect_start, then wait_established; a failed or late dial is closed.
  Result<ConnectionPtr> connect(const PeerAddress& address, std::string_view alpn, Deadline deadline);

  // The next incoming connection; none once the endpoint is closed.
  std::optional<Incoming> accept();
  // As accept, but none also at the deadline (`timed_out` tells).
  std::optional<Incoming> accept_until(Deadline deadline, bool& timed_out);

  // Local discovery (all do nothing and subscribe_discovery gives none without it).
  bool has_discovery() const;
  // Sets the user data of this endpoint's record; false (and nothing set)
  // when it is longer than k_max_user_data.
  bool set_user_data(std::optional<std::string> text);
  std::unique_ptr<DiscoveryEvents> subscribe_discovery();

  // Adds a direct address for an endpoint id to the address memory, first in line.
  void add_address(const EndpointId& id, std::string address);
  // Whether the relay connection is up (false without a relay).
  bool relay_connected() const;
  // Why the relay is not connected, as the user reads it; none while it is,
  // before its first attempt ended, and without a relay.
  std::optional<std::string> relay_problem() const;
  // Runs `fn` whenever the relay connects, is lost, or relay_problem
  // changes, on the relay's thread, until the endpoint closes.
  void on_relay_change(std::function<void()> fn);
  // This endpoint's address as the relay saw it; none before it answered.
  std::optional<std::string> observed_address() const;

  // Graceful close: every connection is closed (code 0, empty reason), their
  // close frames sent, then the loop ends (within about a second). Accepts
  // and stream waits wake. Idempotent.
  void close();
  bool is_closed() const;

 private:
  std::shared_ptr<detail::EndpointCore> m_core;
};

using EndpointPtr = std::shared_ptr<Endpoint>;

}  // namespace velto::p2p
