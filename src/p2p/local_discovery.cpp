/*
 * Announces this endpoint in multicast DNS packets and keeps a record of each other endpoint it
 * hears. The owner waits on fds() until next_wake(), then calls tick(), which reads both sockets,
 * drops expired records and announces when due. A packet passes from read_from through
 * decode_announcement into m_records, then to the `learned` callback and, if it brings news, to
 * the subscribers' queues. The records and the subscriber list have no lock, so their calls must
 * not overlap; only DiscoveryQueue locks, because its readers wait on other threads. close() comes
 * last and tells peers to forget this endpoint.
 */
#include "src/p2p/local_discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "host/base/log.h"
#include "src/p2p/net_address.h"

namespace velto::p2p::detail {

namespace {

constexpr uint16_t k_type_txt = 16;
// Class IN (1) with the top bit set, which in multicast DNS asks receivers to replace what they
// cached for the name.
constexpr uint16_t k_class_in_flush = 0x8001;

// Changes ASCII letters only, whatever the locale, which is how DNS names compare.
std::string lower(std::string_view text) {
  std::string out{text};
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The id as a DNS label: base32 of its bytes (52 characters fit a label; 64
// hexadecimal digits would not).
std::string id_label(const EndpointId& id) {
  return lower(endpoint_id_to_base32(id));
}

// Network byte order, high byte first: 0x8400 goes out as 84 then 00.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v & 0xffff));
}

void put_label(std::string& out, std::string_view label) {
  out.push_back(static_cast<char>(label.size()));
  out.append(label);
}

// A cursor over one packet. Every read checks the remaining length first and gives false when too
// little is left. A failed read may already have moved the cursor (u32 can take its first half),
// so callers give up the packet then.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : m_bytes{bytes} {}
  bool u8(uint8_t& v) {
    if (m_pos + 1 > m_bytes.size()) return false;
    v = m_bytes[m_pos++];
    return true;
  }
  bool u16(uint16_t& v) {
    if (m_pos + 2 > m_bytes.size()) return false;
    v = static_cast<uint16_t>(m_bytes[m_pos] << 8 | m_bytes[m_pos + 1]);
    m_pos += 2;
    return true;
  }
  bool u32(uint32_t& v) {
    uint16_t hi = 0, lo = 0;
    if (!u16(hi) || !u16(lo)) return false;
    v = static_cast<uint32_t>(hi) << 16 | lo;
    return true;
  }
  bool bytes(size_t n, std::string& out) {
    if (m_pos + n > m_bytes.size()) return false;
    out.assign(reinterpret_cast<const char*>(m_bytes.data() + m_pos), n);
    m_pos += n;
    return true;
  }
  bool skip(size_t n) {
    if (m_pos + n > m_bytes.size()) return false;
    m_pos += n;
    return true;
  }
  // A name's labels; a compression pointer ends the name and marks it as not
  // ours (we never compress).
  bool name(std::vector<std::string>& labels, bool& compressed) {
    compressed = false;
    // The guard bounds the labels taken from one name; a name with no end within 128 of them is
    // refused.
    for (int guard = 0; guard < 128; ++guard) {
      uint8_t len = 0;
      if (!u8(len)) return false;
      if (len == 0) return true;
      // Both top bits set mark a two-byte pointer, such as c0 0c. The second byte is skipped and
      // the target not followed, so pointers cannot form a loop and the cursor stands right behind
      // the name.
      if ((len & 0xc0) == 0xc0) {
        compressed = true;
        return skip(1);
      }
      // The other two settings of the top bits are no plain label, which leaves lengths of 1 to
      // 63.
      if ((len & 0xc0) != 0) return false;
      std::string label;
      if (!bytes(len, label)) return false;
      labels.push_back(std::move(label));
    }
    return false;
  }

 private:
  std::span<const uint8_t> m_bytes;
  size_t m_pos = 0;
};

std::optional<EndpointId> id_from_hex(std::string_view hex) {
  // parse_endpoint_id would take base32 at other lengths; announcements carry the hexadecimal form
  // only.
  if (hex.size() != 64) return std::nullopt;
  return parse_endpoint_id(hex);
}

}  // namespace

void DiscoveryQueue::push(DiscoveryEvent event) {
  {
    std::lock_guard lock{mutex};
    // Checked under the lock, so no event is added after end().
    if (ended) return;
    events.push_back(std::move(event));
  }
  ready.notify_all();
}

void DiscoveryQueue::end() {
  {
    std::lock_guard lock{mutex};
    // Events already queued stay, so a reader can still take them after the end.
    ended = true;
  }
  ready.notify_all();
}

// Builds a packet with one TXT record named "<id label>._<service>._udp.local". Its data are
// "key=value" strings, each behind a length byte, in the form decode_announcement reads back.
std::string encode_announcement(const Announcement& a, std::string_view service) {
  std::string out;
  put16(out, 0);       // id
  put16(out, 0x8400);  // a response, authoritative
  put16(out, 0);       // questions
  put16(out, 1);       // answers
  put16(out, 0);
  put16(out, 0);
  put_label(out, id_label(a.id));
  put_label(out, "_" + std::string{service});
  put_label(out, "_udp");
  put_label(out, "local");
  out.push_back('\0');
  put16(out, k_type_txt);
  put16(out, k_class_in_flush);
  put32(out, a.lifetime_seconds);
  std::vector<std::string> strings;
  strings.push_back("id=" + endpoint_id_to_string(a.id));
  strings.push_back("port=" + std::to_string(a.port));
  for (const auto& address : a.addresses) strings.push_back("addr=" + address);
  if (a.user_data) strings.push_back("ud=" + *a.user_data);
  std::string rdata;
  for (const auto& s : strings) {
    // One length byte allows 255 at most; a longer string is left out whole, since a cut one would
    // mislead. User data of k_max_user_data bytes fits: 3 for "ud=" plus 245 is 248.
    if (s.size() > 255) continue;
    rdata.push_back(static_cast<char>(s.size()));
    rdata.append(s);
  }
  // The length goes before the data, which is why the strings are gathered in rdata first.
  put16(out, static_cast<uint16_t>(rdata.size()));
  out.append(rdata);
  return out;
}

// Gives the first TXT record of our service. Records of other services or types are passed over,
// but a malformed packet or a bad record of ours rejects the whole packet.
std::optional<Announcement> decode_announcement(std::span<const uint8_t> packet, std::string_view service) {
  Reader r{packet};
  uint16_t id = 0, flags = 0, questions = 0, answers = 0, authority = 0, additional = 0;
  if (!r.u16(id) || !r.u16(flags) || !r.u16(questions) || !r.u16(answers) || !r.u16(authority) ||
      !r.u16(additional))
    return std::nullopt;
  if ((flags & 0x8000) == 0) return std::nullopt;  // a query
  for (uint16_t i = 0; i < questions; ++i) {
    std::vector<std::string> labels;
    bool compressed = false;
    // A question is a name plus two bytes each of type and class; it is read only to reach the
    // records behind it.
    if (!r.name(labels, compressed) || !r.skip(4)) return std::nullopt;
  }
  std::string service_label = "_" + lower(service);
  // Answers are looked for in all three sections. Their counts can add up to 3 * 65535 = 196605,
  // beyond a 16-bit index. A false count does no more than run into the packet's end, where a read
  // fails.
  for (uint32_t i = 0; i < static_cast<uint32_t>(answers) + authority + additional; ++i) {
    std::vector<std::string> labels;
    bool compressed = false;
    uint16_t type = 0, klass = 0, length = 0;
    uint32_t ttl = 0;
    if (!r.name(labels, compressed) || !r.u16(type) || !r.u16(klass) || !r.u32(ttl) || !r.u16(length))
      return std::nullopt;
    std::string rdata;
    // The data is taken before the record is judged, so that `continue` leaves the cursor at the
    // next record.
    if (!r.bytes(length, rdata)) return std::nullopt;
    if (compressed || type != k_type_txt || labels.size() != 4 || lower(labels[1]) != service_label ||
        lower(labels[2]) != "_udp" || lower(labels[3]) != "local")
      continue;
    Announcement a;
    a.lifetime_seconds = ttl;
    bool has_id = false;
    for (size_t pos = 0; pos < rdata.size();) {
      size_t len = static_cast<uint8_t>(rdata[pos]);
      // A string may not reach past its record. With "port=4433" at pos 0 the length byte is 9,
      // the text fills 1 to 9 and the next string starts at 10.
      if (pos + 1 + len > rdata.size()) return std::nullopt;
      std::string_view s{rdata.data() + pos + 1, len};
      pos += 1 + len;
      if (s.starts_with("id=")) {
        auto parsed = id_from_hex(s.substr(3));
        if (!parsed) return std::nullopt;
        a.id = *parsed;
        has_id = true;
      } else if (s.starts_with("port=")) {
        // A port that is not a whole number in range would be dialled as some other port: the
        // announcement is not believed at all, as with a bad id.
        auto digits = s.substr(5);
        unsigned value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // "44x" gives 44 but stops before the x, and "70000" is above 65535: both are refused.
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value > 65535)
          return std::nullopt;
        a.port = static_cast<uint16_t>(value);
      } else if (s.starts_with("addr=")) {
        a.addresses.emplace_back(s.substr(5));
      } else if (s.starts_with("ud=")) {
        a.user_data = std::string{s.substr(3)};
      }
    }
    // The name and the id string state the same key in two forms; a record where they differ, or
    // without an id, is not believed.
    if (!has_id || lower(labels[0]) != id_label(a.id)) return std::nullopt;
    return a;
  }
  return std::nullopt;
}

namespace {

// Gives a socket bound to the port on every address of one family, or an empty descriptor on
// failure. It must not block, because read_from reads until nothing is left.
host::base::UniqueFd multicast_socket(int family, uint16_t port) {
  auto fd = host::base::UniqueFd::adopt(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  int one = 1;
  // Both options must be set before bind: other multicast DNS programs, and other endpoints of
  // this machine, share the port.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  int rv = -1;
  if (family == AF_INET) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    rv = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any);
  } else {
    // IPv6 only: IPv4 multicast has a socket of its own.
    setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(port);
    rv = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any);
  }
  if (rv != 0) return host::base::UniqueFd{};
  return fd;
}

// Interfaces that are up and take multicast, loopback included (two
// endpoints of one machine find each other there).
std::vector<unsigned> multicast_interfaces() {
  std::vector<unsigned> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // getifaddrs lists an entry per address, and some have none. Only interfaces with an IPv6
    // address count.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET6) continue;
    if (!(it->ifa_flags & IFF_UP) || !(it->ifa_flags & IFF_MULTICAST)) continue;
    unsigned index = if_nametoindex(it->ifa_name);
    // The index is 0 if the interface vanished since the listing. An interface with several
    // addresses is added once.
    if (index != 0 && std::find(out.begin(), out.end(), index) == out.end()) out.push_back(index);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

// Checks the group addresses first, then sets up each family by itself. One working family is
// enough; the error comes only when neither works and then gathers the reasons.
Result<std::unique_ptr<LocalDiscovery>> LocalDiscovery::open(const EndpointConfig& config, EndpointId self,
                                                             uint16_t quic_port, bool with_v6_addresses) {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(config.discovery_port);
  if (inet_pton(AF_INET, config.discovery_group.c_str(), &group.sin_addr) != 1)
    return Error{ErrorKind::invalid_argument, "not a multicast group: " + config.discovery_group};
  sockaddr_in6 group6{};
  group6.sin6_family = AF_INET6;
  group6.sin6_port = htons(config.discovery_port);
  if (inet_pton(AF_INET6, config.discovery_group6.c_str(), &group6.sin6_addr) != 1 ||
      !IN6_IS_ADDR_MULTICAST(&group6.sin6_addr))
    return Error{ErrorKind::invalid_argument, "not a multicast group: " + config.discovery_group6};

  std::string why_not;
  auto v4 = multicast_socket(AF_INET, config.discovery_port);
  if (v4) {
    ip_mreq membership{};
    membership.imr_multiaddr = group.sin_addr;
    // No interface is named, so the system picks the one that joins.
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(v4.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0) {
      // Loopback lets endpoints on one machine hear each other. It also brings back our own
      // announcements, which read_from drops by id.
      unsigned char loop = 1, ttl = 255;
      setsockopt(v4.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
      setsockopt(v4.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    } else {
      // errno is read before the socket is released, as closing it could change the value.
      why_not = std::string{"joining the IPv4 group: "} + std::strerror(errno);
      v4 = host::base::UniqueFd{};
    }
  } else {
    why_not = std::string{"an IPv4 socket: "} + std::strerror(errno);
  }
  auto v6 = multicast_socket(AF_INET6, config.discovery_port);
  if (v6) {
    int loop = 1, hops = 255;
    setsockopt(v6.get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop);
    setsockopt(v6.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
  } else {
    why_not += std::string{why_not.empty() ? "" : "; "} + "an IPv6 socket: " + std::strerror(errno);
  }
  std::unique_ptr<LocalDiscovery> discovery{new LocalDiscovery{std::move(v4), std::move(v6), group, group6,
                                                               config, self, quic_port, with_v6_addresses}};
  // An IPv6 socket with no interface yet stays: interfaces that come up later are joined as they appear.
  if (discovery->m_v6 && discovery->join_v6_interfaces().empty() && !discovery->m_v4)
    discovery->m_v6 = host::base::UniqueFd{};
  if (!discovery->m_v4 && !discovery->m_v6)
    return Error{ErrorKind::io, "local discovery: " +
                                    (why_not.empty() ? std::string{"no multicast group to join"} : why_not)};
  return discovery;
}

LocalDiscovery::LocalDiscovery(host::base::UniqueFd v4, host::base::UniqueFd v6, sockaddr_in group,
                               sockaddr_in6 group6, EndpointConfig config, EndpointId self,
                               uint16_t quic_port, bool with_v6_addresses)
    : m_v4{std::move(v4)},
      m_v6{std::move(v6)},
      m_group{group},
      m_group6{group6},
      m_with_v6_addresses{with_v6_addresses},
      m_config{std::move(config)},
      m_self{self},
      m_quic_port{quic_port},
      m_next_announce{Clock::now()} {}

// The descriptors stay owned by this object; the caller only waits on them.
std::vector<int> LocalDiscovery::fds() const {
  std::vector<int> out;
  if (m_v4) out.push_back(m_v4.get());
  if (m_v6) out.push_back(m_v6.get());
  return out;
}

// Brings the memberships in line with the interfaces present and gives the joined ones. With 2 and
// 3 joined and 2 and 4 present, it joins 4, forgets 3 and gives 2 and 4. A failed join is not
// noted, so the next call tries it again.
std::vector<unsigned> LocalDiscovery::join_v6_interfaces() {
  std::vector<unsigned> present = multicast_interfaces();
  for (unsigned index : present) {
    if (std::find(m_joined6.begin(), m_joined6.end(), index) != m_joined6.end()) continue;
    ipv6_mreq membership{};
    membership.ipv6mr_multiaddr = m_group6.sin6_addr;
    membership.ipv6mr_interface = index;
    // EADDRINUSE means the socket is already a member there, which is as good as joining.
    if (setsockopt(m_v6.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &membership, sizeof membership) == 0 ||
        errno == EADDRINUSE)
      m_joined6.push_back(index);
  }
  // An interface that went away left its group with it.
  std::erase_if(m_joined6, [&](unsigned index) {
    return std::find(present.begin(), present.end(), index) == present.end();
  });
  return m_joined6;
}

// The earlier of the next announcement and the first expiry. It may lie in the past, which means
// tick() is due now.
LocalDiscovery::Clock::time_point LocalDiscovery::next_wake() const {
  auto wake = m_next_announce;
  for (const auto& [id, record] : m_records) wake = std::min(wake, record.expires);
  return wake;
}

// Sends the current record once on each family. A lifetime of 0 is a goodbye: receivers drop the
// record at once.
void LocalDiscovery::announce(uint32_t lifetime_seconds) {
  Announcement a;
  a.id = m_self;
  a.lifetime_seconds = lifetime_seconds;
  a.port = m_quic_port;
  for (const auto& entry : interface_addresses()) {
    // IPv6 addresses are announced only if the endpoint was opened with them.
    if (!entry.address.is_v4() && !m_with_v6_addresses) continue;
    NetAddress address = entry.address;
    address.set_port(m_quic_port);
    a.addresses.push_back(to_text(address));
  }
  a.user_data = m_user_data;
  std::string packet = encode_announcement(a, m_config.discovery_service.value_or(""));
  // The record must fit one datagram: addresses past what fits stay out.
  while (packet.size() > 1400 && !a.addresses.empty()) {
    // Taken from the back, so the addresses listed first survive; the id, port and user data are
    // not touched.
    a.addresses.pop_back();
    packet = encode_announcement(a, m_config.discovery_service.value_or(""));
  }
  // Send errors are ignored: a lost announcement is made good by the next one, and a lost goodbye
  // by the record's expiry.
  if (m_v4)
    ::sendto(m_v4.get(), packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&m_group),
             sizeof m_group);
  if (m_v6) {
    // A multicast datagram leaves through one interface, so each joined one gets its own copy.
    // Joining again here picks up interfaces that appeared since the last announcement.
    for (unsigned index : join_v6_interfaces()) {
      setsockopt(m_v6.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
      sockaddr_in6 to = m_group6;
      to.sin6_scope_id = index;
      ::sendto(m_v6.get(), packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
    }
  }
}

// Delivers the event and, in the same pass, removes queues whose subscriber is gone.
void LocalDiscovery::publish(const DiscoveryEvent& event) {
  std::erase_if(m_subscribers, [&](const std::weak_ptr<DiscoveryQueue>& weak) {
    auto queue = weak.lock();
    if (!queue) return true;
    queue->push(event);
    return false;
  });
}

// Takes every waiting datagram until recvfrom fails, which on a non-blocking socket is also how an
// empty queue shows.
void LocalDiscovery::read_from(
    int fd, Clock::time_point now,
    const std::function<void(const EndpointId&, const std::vector<std::string>&)>& learned) {
  uint8_t buffer[2048];
  for (;;) {
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) break;
    auto a = decode_announcement({buffer, static_cast<size_t>(n)}, m_config.discovery_service.value_or(""));
    if (!a || a->id == m_self) continue;
    if (a->lifetime_seconds == 0) {
      // A goodbye may arrive on both families; the second finds nothing to erase, so subscribers
      // hear of it once.
      if (m_records.erase(a->id) > 0) publish({DiscoveryEvent::Kind::expired, a->id, std::nullopt, {}});
      continue;
    }
    // The address the announcement came from is the likeliest to work (a
    // link-local one keeps the interface it came in on).
    std::vector<std::string> addresses;
    if (auto seen = from_storage(from); seen && (seen->is_v4() || m_with_v6_addresses)) {
      // The datagram came from the sender's discovery socket, so its port is swapped for the
      // announced QUIC port: 5353 becomes 41000, say.
      seen->set_port(a->port);
      addresses.push_back(to_text(*seen));
    }
    for (auto& address : a->addresses) {
      auto parsed = parse_net_address(address);
      if (!parsed || (!parsed->is_v4() && !m_with_v6_addresses)) continue;
      // Another machine's link-local address names its own interface; ours is the one it came in on.
      if (!parsed->is_v4() && IN6_IS_ADDR_LINKLOCAL(&parsed->sa.sin6_addr)) {
        // An IPv4 datagram does not tell which interface a link-local IPv6 address belongs to, so
        // that address is unusable.
        if (from.ss_family != AF_INET6) continue;
        parsed->sa.sin6_scope_id = reinterpret_cast<const sockaddr_in6&>(from).sin6_scope_id;
      }
      std::string text = to_text(*parsed);
      if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.push_back(text);
    }
    auto expires = now + std::chrono::seconds{a->lifetime_seconds};
    auto it = m_records.find(a->id);
    // Only a new endpoint or different user data is news for subscribers. New addresses alone go
    // to `learned` without an event.
    bool changed = it == m_records.end() || it->second.user_data != a->user_data;
    // Heard on both families: the record keeps every address it was given.
    if (it != m_records.end() && !changed) {
      // Known addresses go behind the fresh ones. This happens only while the user data is
      // unchanged; new user data starts the list again from this packet.
      for (const auto& known : it->second.addresses)
        if (std::find(addresses.begin(), addresses.end(), known) == addresses.end())
          addresses.push_back(known);
    }
    m_records[a->id] = Record{a->user_data, addresses, expires};
    // Runs for every announcement, and before the event, so that whoever reacts to the event finds
    // the addresses already passed on.
    learned(a->id, addresses);
    if (changed) publish({DiscoveryEvent::Kind::discovered, a->id, a->user_data, addresses});
  }
}

void LocalDiscovery::tick(
    const std::function<void(const EndpointId&, const std::vector<std::string>&)>& learned) {
  auto now = Clock::now();
  // Reading comes before the expiry check: an announcement waiting in the socket renews its record
  // before it could be dropped as too old.
  if (m_v4) read_from(m_v4.get(), now, learned);
  if (m_v6) read_from(m_v6.get(), now, learned);
  for (auto it = m_records.begin(); it != m_records.end();) {
    if (it->second.expires <= now) {
      // Published before the erase, which would destroy the id that it->first refers to.
      publish({DiscoveryEvent::Kind::expired, it->first, std::nullopt, {}});
      it = m_records.erase(it);
    } else {
      ++it;
    }
  }
  if (m_next_announce <= now) {
    auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(m_config.record_lifetime).count();
    // The packet carries whole seconds: 8000 ms gives 8, but 900 ms would give 0, a goodbye, so
    // the least is 1.
    announce(static_cast<uint32_t>(std::max<long long>(1, lifetime)));
    // Counted from now and not from the missed time, so a late tick sends one announcement instead
    // of several in a row.
    m_next_announce = now + m_config.announce_interval;
  }
}

// Sends nothing itself: the packet leaves at the next tick(), so a loop asleep on an earlier
// next_wake() has to be woken.
void LocalDiscovery::set_user_data(std::optional<std::string> text) {
  m_user_data = std::move(text);
  m_next_announce = Clock::now();  // tell the others at once
}

std::shared_ptr<DiscoveryQueue> LocalDiscovery::subscribe() {
  auto queue = std::make_shared<DiscoveryQueue>();
  // A subscriber that comes late still learns who is around.
  for (const auto& [id, record] : m_records)
    queue->push({DiscoveryEvent::Kind::discovered, id, record.user_data, record.addresses});
  // Only a weak reference is kept. The caller owns the queue, and dropping it ends the
  // subscription at the next publish.
  m_subscribers.push_back(queue);
  return queue;
}

void LocalDiscovery::close() {
  // The goodbye spares the others from waiting out the record's lifetime.
  announce(0);
  for (auto& weak : m_subscribers)
    if (auto queue = weak.lock()) queue->end();
  m_subscribers.clear();
}

}  // namespace velto::p2p::detail
