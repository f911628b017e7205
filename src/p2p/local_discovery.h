// Local discovery: a small multicast DNS of our own. Each endpoint announces
// one TXT record, named by its id under "_<service>._udp.local", that carries
// its id, its QUIC port, the UDP addresses of every interface and an optional
// user-data text, and listens for the records of other endpoints of the same
// service. It speaks on the IPv4 group and on the IPv6 group of every
// interface that takes multicast; a machine with only one family uses that one. A record
// that is not renewed within its lifetime expires; a record with a lifetime of
// 0 (sent when an endpoint closes) expires at once.
//
// Owned by the endpoint's event loop: every member but the subscriber queues
// runs on the loop thread, under the endpoint's lock.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/base/unique_fd.h"
#include "src/p2p/endpoint.h"

namespace velto::p2p::detail {

// The events of one subscriber, with a lock of their own so that waiting on
// them never holds the endpoint.
struct DiscoveryQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<DiscoveryEvent> events;
  bool ended = false;

  void push(DiscoveryEvent event);
  void end();
};

// One announcement, as it travels.
struct Announcement {
  EndpointId id;
  uint32_t lifetime_seconds = 0;
  uint16_t port = 0;
  std::vector<std::string> addresses;
  std::optional<std::string> user_data;
};

std::string encode_announcement(const Announcement& announcement, std::string_view service);
// None for packets of other services or programs.
std::optional<Announcement> decode_announcement(std::span<const uint8_t> packet, std::string_view service);

class LocalDiscovery {
 public:
  using Clock = std::chrono::steady_clock;
  // Opens the multicast socket; an error when the machine cannot join the group.
  // Opens the multicast sockets; an error when the machine can join neither
  // group. `with_v6_addresses`: the QUIC socket takes IPv6, so announce those too.
  static Result<std::unique_ptr<LocalDiscovery>> open(const EndpointConfig& config, EndpointId self,
                                                      uint16_t quic_port, bool with_v6_addresses);

  // The sockets to wait on (one or two).
  std::vector<int> fds() const;
  // When `tick` wants to run next.
  Clock::time_point next_wake() const;
  // Reads what arrived, announces when due and expires old records. New
  // addresses go to `learned`.
  void tick(const std::function<void(const EndpointId&, const std::vector<std::string>&)>& learned);

  void set_user_data(std::optional<std::string> text);
  std::shared_ptr<DiscoveryQueue> subscribe();
  // Says goodbye (lifetime 0) and ends every subscription.
  void close();

 private:
  struct Record {
    std::optional<std::string> user_data;
    std::vector<std::string> addresses;
    Clock::time_point expires;
  };

  LocalDiscovery(host::base::UniqueFd v4, host::base::UniqueFd v6, sockaddr_in group, sockaddr_in6 group6,
                 EndpointConfig config, EndpointId self, uint16_t quic_port, bool with_v6_addresses);
  void announce(uint32_t lifetime_seconds);
  void read_from(int fd, Clock::time_point now,
                 const std::function<void(const EndpointId&, const std::vector<std::string>&)>& learned);
  // Joins the IPv6 group on interfaces that came up since; returns those that take multicast.
  std::vector<unsigned> join_v6_interfaces();
  void publish(const DiscoveryEvent& event);

  host::base::UniqueFd m_v4;
  host::base::UniqueFd m_v6;
  sockaddr_in m_group{};
  sockaddr_in6 m_group6{};
  bool m_with_v6_addresses;
  std::vector<unsigned> m_joined6;
  EndpointConfig m_config;
  EndpointId m_self;
  uint16_t m_quic_port;
  std::optional<std::string> m_user_data;
  Clock::time_point m_next_announce;
  std::map<EndpointId, Record> m_records;
  std::vector<std::weak_ptr<DiscoveryQueue>> m_subscribers;
};

}  // namespace velto::p2p::detail
