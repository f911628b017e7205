// The direct addresses that other endpoints announced over the relay, kept
// for the moves of relayed connections to direct paths. Anybody on the relay
// can announce to anybody, so the endpoint hands over only announcements of
// ids it dials or is connected to, and this book holds few addresses per id,
// few ids, and each announcement for a few minutes only.
//
// A plain value: the endpoint's lock guards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <vector>

#include "src/p2p/endpoint_id.h"
#include "src/p2p/net_address.h"

namespace velto::p2p::detail {

class AnnouncedAddresses {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t k_per_peer = 8;
  static constexpr size_t k_peers = 64;
  static constexpr Clock::duration k_lifetime = std::chrono::minutes{3};

  // What `from` announced replaces what it announced before: its first
  // k_per_peer addresses, without repeats and without relay paths. A new id
  // when k_peers are kept pushes out the one heard longest ago.
  void keep(const EndpointId& from, const std::vector<NetAddress>& addresses, Clock::time_point now);
  // The addresses `id` announced less than k_lifetime ago; empty otherwise.
  std::vector<NetAddress> of(const EndpointId& id, Clock::time_point now) const;
  // Forgets announcements older than k_lifetime.
  void prune(Clock::time_point now);
  size_t size() const { return m_entries.size(); }

 private:
  struct Entry {
    std::vector<NetAddress> addresses;
    Clock::time_point heard;
  };
  std::map<EndpointId, Entry> m_entries;
};

}  // namespace velto::p2p::detail
