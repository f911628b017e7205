// Where connections come from, as the relay's caps count them: an IPv4
// address, or the /64 of an IPv6 address (one machine or one home usually
// has a whole /64, so counting single IPv6 addresses would cap nothing), and
// what each source holds of the relay now.
//
// Plain values; the relay's one thread.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace velto::relay_server {

// 16 bytes: IPv4 in its mapped form, IPv6 with its last 64 bits zeroed.
using SourceKey = std::array<uint8_t, 16>;

SourceKey source_of(const sockaddr_storage& address);
// The address and port as a log names them: 192.0.2.1:443, [2001:db8::1]:443.
std::string address_text(const sockaddr_storage& address);

struct SourceUse {
  size_t greetings = 0;
  size_t endpoints = 0;
  size_t queued = 0;  // bytes waiting for the source's endpoints
  bool idle() const { return greetings == 0 && endpoints == 0 && queued == 0; }
};

// Counts per source; a source that holds nothing is forgotten, so the table
// is never larger than the connections are many.
class SourceTable {
 public:
  SourceUse& at(const SourceKey& key) { return m_uses[key]; }
  const SourceUse* find(const SourceKey& key) const {
    auto it = m_uses.find(key);
    return it == m_uses.end() ? nullptr : &it->second;
  }
  void forget_if_idle(const SourceKey& key) {
    auto it = m_uses.find(key);
    if (it != m_uses.end() && it->second.idle()) m_uses.erase(it);
  }
  size_t size() const { return m_uses.size(); }

 private:
  std::map<SourceKey, SourceUse> m_uses;
};

}  // namespace velto::relay_server
