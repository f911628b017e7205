// The inside of an endpoint: the event loop, the QUIC connections of ngtcp2
// with their GnuTLS sessions, and the streams. Everything here is guarded by
// the endpoint's one mutex; the loop thread holds it while it works and drops
// it while it polls, and the blocking calls of endpoint.h take it for their
// short steps and wait on condition variables under it.
#pragma once

#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/base/unique_fd.h"
#include "src/p2p/announced_addresses.h"
#include "src/p2p/datagram_io.h"
#include "src/p2p/endpoint.h"
#include "src/p2p/local_discovery.h"
#include "src/p2p/net_address.h"
#include "src/p2p/relay_client.h"
#include "src/p2p/relay_protocol.h"
#include "src/p2p/tls_identity.h"

namespace velto::p2p::detail {

struct EndpointCore;
struct ConnectionCore;

struct StreamCore {
  std::shared_ptr<ConnectionCore> connection;
  int64_t id = -1;
  std::condition_variable changed;

  // Receiving.
  std::string received;  // bytes not read yet
  bool fin_received = false;
  std::optional<uint64_t> reset_by_peer;
  bool read_stopped = false;

  // Sending: bytes stay in their chunks until the peer acknowledged them,
  // because ngtcp2 sends (and resends) straight from them.
  std::deque<std::vector<uint8_t>> chunks;
  uint64_t chunks_base = 0;  // stream offset of the first chunk's first byte
  uint64_t written = 0;      // bytes taken from the application
  uint64_t sent = 0;         // bytes handed to ngtcp2
  uint64_t acked = 0;
  bool fin_wanted = false;
  bool fin_sent = false;
  bool write_stopped = false;  // reset by us or stopped by the peer
  bool closed = false;         // ngtcp2 is done with the stream
};

enum class ConnState : uint8_t { handshaking, established, closing, draining, gone };

struct ConnectionCore : std::enable_shared_from_this<ConnectionCore> {
  std::shared_ptr<EndpointCore> endpoint;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  bool is_server = false;
  NetAddress local{};
  NetAddress remote{};  // where the dial started; the current path is ngtcp2's
  // A dial tries its candidate paths in turn until one answers.
  std::vector<NetAddress> candidates;
  size_t candidate = 0;
  Clock::time_point rotate_at{};
  bool heard = false;  // a packet of the peer was read
  // Through the relay: the peer's direct addresses to move to, tried in turn.
  std::vector<NetAddress> direct_candidates;
  size_t next_direct = 0;
  bool validating = false;
  Clock::time_point migrate_at = Clock::time_point::max();
  // Rounds through the candidates that found no direct path; the pause
  // before the next one grows with them.
  int migration_rounds = 0;
  bool round_prepared = false;  // this round's punches and announcement went out
  std::optional<PathKind> logged_path;
  bool addresses_sent = false;
  bool peer_addresses_used = false;  // the peer's addresses were punched towards (and, dialling, tried)
  std::vector<std::function<void(PathKind)>> path_watchers;
  std::optional<PathKind> reported_path;
  std::optional<EndpointId> expected_id;  // a dial: the id the peer must prove
  std::optional<EndpointId> remote_id;    // what its certificate proved
  std::string wanted_alpn;                // a dial's protocol
  std::string alpn;
  ConnState state = ConnState::handshaking;
  std::optional<CloseInfo> close_info;
  std::optional<Error> failure;  // why the handshake failed
  bool key_refused = false;
  std::vector<std::string> cids;  // connection ids that lead here
  std::map<int64_t, std::shared_ptr<StreamCore>> streams;
  std::deque<std::shared_ptr<StreamCore>> incoming_streams;
  std::condition_variable changed;
  std::vector<std::function<void(const CloseInfo&)>> close_watchers;
  std::string close_packet;  // resent while closing
  Clock::time_point linger_until{};
  bool handed_out = false;  // a Connection or Incoming exists for it
};

struct EndpointCore : std::enable_shared_from_this<EndpointCore> {
  std::mutex mutex;
  EndpointConfig config;
  EndpointId id;
  std::unique_ptr<TlsIdentity> tls;
  host::base::UniqueFd socket;
  bool dual_stack = true;     // an IPv6 socket that takes IPv4 too; else IPv4 only
  host::base::UniqueFd wake;  // eventfd
  NetAddress local{};
  std::map<std::string, std::shared_ptr<ConnectionCore>> by_cid;
  std::set<std::string> retired_cids;  // of dials that moved on to another candidate
  std::vector<std::shared_ptr<ConnectionCore>> connections;
  std::deque<std::shared_ptr<ConnectionCore>> incoming;
  std::condition_variable incoming_changed;
  std::shared_ptr<AddressMemory> memory;
  // The relay: its client, and the endpoints reached through it, numbered
  // for their synthetic path addresses.
  std::unique_ptr<RelayClient> relay;
  // Told whenever the relay connects, is lost, or why it does not connect changes.
  std::vector<std::function<void()>> relay_watchers;
  std::vector<EndpointId> relay_peers;
  std::map<EndpointId, uint64_t> relay_slots;
  // The direct addresses that peers sent over the relay.
  AnnouncedAddresses announced;
  // Address discovery: this endpoint's address as the relay saw it.
  std::optional<NetAddress> observed;
  relay::Nonce probe_nonce{};
  Clock::time_point next_probe{};
  std::unique_ptr<LocalDiscovery> discovery;
  bool closed = false;
  bool stop_loop = false;
  std::thread loop;
  // Callbacks to run once the lock is released.
  std::vector<std::function<void()>> deferred;

  ~EndpointCore();

  void poke();
  void run_loop();

  // All under `mutex`.
  std::shared_ptr<ConnectionCore> new_connection(bool server);
  Status start_client(ConnectionCore& c, const NetAddress& remote);
  // Gives up the dial's current candidate and starts over with the next.
  void rotate_client(ConnectionCore& c);
  // `at` is the local end the packet arrived at: the address it was sent to,
  // or the relay paths' label.
  void on_packet(const uint8_t* data, size_t len, const NetAddress& from, const NetAddress& at);
  void accept_initial(const uint8_t* data, size_t len, const NetAddress& from, const NetAddress& at);
  void read_packet(ConnectionCore& c, const uint8_t* data, size_t len, const NetAddress& from,
                   const NetAddress& at);
  void flush(ConnectionCore& c);
  // Sends on the connection's current path, from its local end.
  void send_packet(ConnectionCore& c, const uint8_t* data, size_t len);
  // Sends on a path of ngtcp2's; the local end is an address of this machine
  // (answers leave from where the peer sent to) or the wildcard (the kernel
  // picks).
  void send_on(const ngtcp2_path& path, const uint8_t* data, size_t len);
  void send_to(const NetAddress& to, const uint8_t* data, size_t len, const NetAddress& from);
  void send_to(const NetAddress& to, const uint8_t* data, size_t len) { send_to(to, data, len, local); }
  // A few bytes towards a peer's address that open this side's NAT for it
  // and die before they reach the peer's.
  void punch(const NetAddress& to);

  // Relay paths.
  NetAddress relay_path_to(const EndpointId& peer);
  std::optional<EndpointId> relay_peer_of(const NetAddress& address) const;
  PathKind path_kind(ConnectionCore& c) const;
  void on_relay_packet(const EndpointId& from, std::string_view packet);
  void on_peer_addresses(const EndpointId& from, const std::vector<std::string>& addresses);
  // Whether a connection that is not over yet dials, reaches or comes from `id`.
  bool has_connection_with(const EndpointId& id);
  void use_peer_addresses(ConnectionCore& c, const std::vector<NetAddress>& addresses, Clock::time_point now);
  void on_relay_state(bool up);
  void on_discovery_datagram(const uint8_t* data, size_t len);
  std::vector<std::string> own_addresses() const;
  // Address probes, address exchange, moves to direct paths, path reports.
  void drive_paths(Clock::time_point now);
  // The pause after `rounds` rounds of a relayed connection found no direct path.
  Clock::duration retry_pause(int rounds) const;
  void remember(const EndpointId& id, const NetAddress& address);
  void send_close(ConnectionCore& c, const ngtcp2_connection_close_error& error);
  void close_connection(ConnectionCore& c, uint64_t code, std::string_view reason);
  void fail_connection(ConnectionCore& c, int liberr);
  void enter_closed(ConnectionCore& c, ConnState state, CloseInfo info);
  void release(ConnectionCore& c);
  void run_deferred(std::unique_lock<std::mutex>& lock);
};

// The certificate check that every endpoint's credentials run in the handshake.
gnutls_certificate_verify_function* verify_peer_hook();

}  // namespace velto::p2p::detail
