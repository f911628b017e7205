/*
 * Keeps a bounded map from endpoint id to the addresses it last announced and the time it was
 * heard. keep() filters, prunes and then evicts before it stores, while of() checks the age
 * itself, so an expired entry is not returned even if prune() has not run since.
 */
#include "src/p2p/announced_addresses.h"

#include <algorithm>

namespace velto::p2p::detail {

void AnnouncedAddresses::keep(const EndpointId& from, const std::vector<NetAddress>& addresses,
                              Clock::time_point now) {
  std::vector<NetAddress> kept;
  for (const auto& address : addresses) {
    if (kept.size() == k_per_peer) break;
    if (relay_slot_of(address) || address.port() == 0) continue;
    if (std::find(kept.begin(), kept.end(), address) == kept.end()) kept.push_back(address);
  }
  prune(now);
  // Pruning came first, so a live entry is evicted only when expired ones made no room; a known id
  // replaces its own entry.
  if (!m_entries.contains(from) && m_entries.size() >= k_peers) {
    auto oldest = std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
      return a.second.heard < b.second.heard;
    });
    m_entries.erase(oldest);
  }
  m_entries[from] = Entry{std::move(kept), now};
}

std::vector<NetAddress> AnnouncedAddresses::of(const EndpointId& id, Clock::time_point now) const {
  auto it = m_entries.find(id);
  if (it == m_entries.end() || now - it->second.heard >= k_lifetime) return {};
  return it->second.addresses;
}

void AnnouncedAddresses::prune(Clock::time_point now) {
  std::erase_if(m_entries, [&](const auto& entry) { return now - entry.second.heard >= k_lifetime; });
}

}  // namespace velto::p2p::detail
