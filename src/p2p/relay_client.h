// The endpoint's connection to its relay server: TLS over TCP to the relay's
// URL (the certificate checked against the system's trusted authorities, and
// those of a trust file when given, and the URL's host name), this endpoint's id proved by signing the
// relay's challenge, then packets and address lists to and from other endpoints by id. It reconnects, with a
// growing pause, until it is stopped.
//
// Threads: one thread reads and connects, one writes. The callbacks run on
// the reading thread and must not call back into this object's stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/base/result.h"
#include "src/p2p/endpoint.h"
#include "src/p2p/net_address.h"

namespace velto::p2p::detail {

struct RelayUrl {
  std::string host;
  uint16_t port = 0;
  // The UDP port of its address discovery when the address names one.
  std::optional<uint16_t> discovery_port;
};
// "https://host[:port][/path][?discovery=PORT]", a bracketed IPv6 host
// allowed, the scheme in any case; other query parameters are left alone.
// The error says, after "{url} is not the address of a relay", what is wrong.
host::base::Result<RelayUrl, std::string> read_relay_url(std::string_view url);
std::optional<RelayUrl> parse_relay_url(std::string_view url);

class RelayClient {
 public:
  struct Callbacks {
    std::function<void(const EndpointId& from, std::string_view packet)> packet;
    std::function<void(const EndpointId& from, std::vector<std::string> addresses)> addresses;
    // Connected (true) or lost (false).
    std::function<void(bool)> state;
    // Why it does not connect changed (see problem()).
    std::function<void()> problem;
  };

  RelayClient(RelayUrl url, SecretKey key, uint16_t discovery_port, std::optional<std::string> trust_file,
              Callbacks callbacks);
  ~RelayClient();
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  void start();
  // With `drain`, what is queued (the goodbyes of connections that closed just before) is written first, for
  // at most that long.
  void stop(std::chrono::milliseconds drain = {});

  // Never block: dropped while the relay is not connected or too much waits.
  void send_packet(const EndpointId& to, std::string_view packet);
  void send_addresses(const EndpointId& to, const std::vector<std::string>& addresses);

  bool connected() const;
  // Why the last attempt to connect failed, as the user reads it; none once
  // connected (and before the first attempt ended).
  std::optional<std::string> problem() const;
  // Where address discovery is asked: the relay's address, discovery port.
  std::optional<NetAddress> discovery_target() const;

 private:
  void run();
  bool session(int fd);
  void write_loop(void* session);
  void enqueue(std::string frame);
  // Records and logs (once while it stays the same) why an attempt failed.
  void fail(std::string problem);

  RelayUrl m_url;
  SecretKey m_key;
  uint16_t m_discovery_port;
  std::optional<std::string> m_trust_file;
  Callbacks m_callbacks;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_queue;
  size_t m_queued = 0;
  bool m_connected = false;
  // The writer holds a batch it took from the queue and has not written yet.
  bool m_writing = false;
  bool m_stopping = false;
  int m_fd = -1;
  std::optional<NetAddress> m_discovery_target;
  std::optional<std::string> m_problem;
  std::thread m_thread;
};

}  // namespace velto::p2p::detail
