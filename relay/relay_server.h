// The relay server: endpoints that cannot reach each other directly send their
// (end-to-end encrypted) QUIC packets here, addressed by endpoint id, and the
// relay passes them on. Endpoints connect over TLS and prove their id by
// signing a fresh challenge with its Ed25519 key, over the relay's name and
// the TLS connection, before anything is forwarded; a UDP port answers address
// discovery with the address each probe came from.
//
// Threads: one. An event loop over non-blocking sockets serves greetings,
// endpoints, address discovery and signals, so that no connection can cost the
// relay a thread, and every resource a connection takes is capped (in all and
// per source address) or bounded by a deadline. Nothing a peer does throws out
// of the loop: a connection whose handling fails is closed and serving goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "relay/allow_list.h"
#include "relay/credentials.h"
#include "relay/options.h"
#include "relay/relay_log.h"
#include "relay/sources.h"
#include "src/p2p/relay_protocol.h"

namespace velto::relay_server {

struct Sockets {
  int tcp = -1;      // listening, for endpoints' TLS
  int udp = -1;      // address discovery
  int signals = -1;  // a signalfd of SIGINT, SIGTERM (stop) and SIGHUP (reload)
};

class RelayServer {
 public:
  RelayServer(Options options, CredentialsPtr credentials, std::optional<AllowList> allow, Sockets sockets);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Serves until SIGINT or SIGTERM; false when the loop could not be set up.
  bool run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection;

  void serve_turn();
  int next_wait_ms(Clock::time_point now) const;
  void on_signal();
  void reload();

  void accept_all(Clock::time_point now);
  void pause_accepting(Clock::time_point now, int error);
  void take(int fd, const sockaddr_storage& from, Clock::time_point now);
  bool make_room_for_greeting();
  void on_event(uint64_t key, uint32_t events);
  void guarded(Connection& connection, void (RelayServer::*step)(Connection&));

  void step_handshake(Connection& connection);
  void read_proof(Connection& connection);
  void check_proof(Connection& connection);
  void read_frames(Connection& connection);
  void forward(Connection& from, p2p::relay::FrameType type, std::string_view body);
  void flush(Connection& connection);
  void account(Connection& connection);
  void watch(Connection& connection);
  void mark_ready(Connection& connection);
  void mark_dirty(Connection& connection);

  // Refuses a connection in its greeting: tells it `refusal` (when TLS is up)
  // and logs `why` at a bounded rate.
  void refuse(Connection& connection, std::string_view refusal, std::string_view why);
  void drop(Connection& connection);
  void expire(Clock::time_point now);
  Connection* find(uint64_t key);

  Options m_options;
  CredentialsPtr m_credentials;
  std::optional<AllowList> m_allow;
  Sockets m_sockets;
  int m_epoll = -1;
  bool m_stopping = false;

  std::unordered_map<uint64_t, std::unique_ptr<Connection>> m_connections;
  uint64_t m_next_key = 16;  // lower keys name the relay's own descriptors
  std::map<p2p::relay::Id, uint64_t> m_endpoints;
  SourceTable m_sources;
  size_t m_greetings = 0;
  size_t m_total_queued = 0;
  // Deadlines in the order they fall (each kind has one length).
  std::deque<std::pair<Clock::time_point, uint64_t>> m_greeting_deadlines;
  std::deque<std::pair<Clock::time_point, uint64_t>> m_closing_deadlines;
  std::vector<uint64_t> m_ready;  // TLS holds bytes for them that no socket event announces
  std::vector<uint64_t> m_dirty;  // their outbox has new bytes
  std::vector<uint64_t> m_dead;   // freed at the end of the turn
  std::optional<Clock::time_point> m_accept_paused_until;
  std::chrono::milliseconds m_accept_pause{0};
  RefusalLog m_refusals;
};

}  // namespace velto::relay_server
