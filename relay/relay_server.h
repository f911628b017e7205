// The relay server: endpoints that cannot reach each other directly send their
// (end-to-end encrypted) QUIC packets here, addressed by endpoint id, and the
// relay passes them on. Endpoints connect over TLS and prove their id by
// signing a fresh challenge with its Ed25519 key before anything is forwarded;
// a UDP port answers address discovery with the address each probe came from.
//
// Threads: one accept loop, one address-discovery loop, and a reader and a
// writer per connected endpoint. The table of endpoints has one lock.
#pragma once

#include <gnutls/gnutls.h>
#include <gnutls/crypto.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "src/p2p/relay_protocol.h"

namespace velto::relay_server {

struct Options {
  std::string listen_host = "::";
  uint16_t listen_port = p2p::relay::k_default_port;
  uint16_t discovery_port = p2p::relay::k_discovery_port;
  std::string certificate_file;
  std::string key_file;
  size_t max_endpoints = 1024;
  size_t queue_limit = 2 * 1024 * 1024;        // bytes waiting for one endpoint
  uint64_t rate_limit = 64ull * 1024 * 1024;   // bytes per second one endpoint may send
  uint64_t burst = 8ull * 1024 * 1024;
};

class Client;

class RelayServer {
 public:
  RelayServer(Options options, gnutls_certificate_credentials_t credentials, int tcp_fd, int udp_fd);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Serves until `stop` (from any thread, e.g. a signal watcher).
  void run();
  void stop();

  // Used by the clients' threads.
  bool admit(const std::shared_ptr<Client>& client);
  void leave(const Client& client);
  void forward(const Client& from, p2p::relay::FrameType type, const p2p::relay::Id& to, std::string_view payload);
  const Options& options() const { return m_options; }

 private:
  void discovery_loop();
  void serve(int fd, std::string peer);

  Options m_options;
  gnutls_certificate_credentials_t m_credentials;
  int m_tcp;
  int m_udp;
  int m_wake[2] = {-1, -1};
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::map<p2p::relay::Id, std::shared_ptr<Client>> m_clients;
  size_t m_serving = 0;  // connections being served, each on a thread of its own
  std::condition_variable m_served_all;
};

}  // namespace velto::relay_server
