/*
 * Answers UDP probes with the address and port they were seen to come from.
 * prepare_discovery_socket has to run first, since it makes the kernel attach the arrival address
 * to each datagram. answer_probes then takes a datagram, parses its nonce, writes the sender's
 * address in 16-byte form and sends it back from the arrival address. Nothing is kept from one
 * probe to the next.
 */
#include "relay/discovery.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "src/p2p/relay_protocol.h"

namespace velto::relay_server {

namespace relay = p2p::relay;

void prepare_discovery_socket(int udp_fd) {
  // The answer leaves from the address the probe was sent to: a relay with
  // several addresses would otherwise answer from another one, which the
  // endpoint's NAT does not let back in.
  int one = 1;
  // Both families are asked for, because the answer loop handles either kind of control message.
  // The results are not checked: without packet information no control message arrives, and the
  // answer simply leaves without a chosen source.
  setsockopt(udp_fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one);
  setsockopt(udp_fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
}

void answer_probes(int udp_fd, size_t max) {
  uint8_t buffer[2048];
  alignas(cmsghdr) char control[256];
  for (size_t count = 0; count < max; ++count) {
    sockaddr_storage from{};
    iovec in{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &in;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(udp_fd, &message, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // An empty datagram or another receive error still uses up one of the `max` turns, so an error
    // that repeats cannot keep the loop here.
    if (n <= 0) continue;
    auto nonce = relay::parse_probe({buffer, static_cast<size_t>(n)});
    if (!nonce) continue;
    relay::Observed observed;
    observed.nonce = *nonce;
    if (from.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
      observed.address[10] = observed.address[11] = 0xff;
      std::memcpy(&observed.address[12], &v4.sin_addr, 4);
      observed.port = ntohs(v4.sin_port);
    } else {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
      std::memcpy(observed.address.data(), &v6.sin6_addr, 16);
      observed.port = ntohs(v6.sin6_port);
    }
    // Where the probe arrived, given back as the answer's source.
    alignas(
        cmsghdr) char reply_control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))] = {};
    size_t reply_control_length = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      auto* out = reinterpret_cast<cmsghdr*>(reply_control);
      if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        // Only a link-local address needs the interface; others go where the routes say.
        if (!IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr)) info.ipi6_ifindex = 0;
        out->cmsg_level = IPPROTO_IPV6;
        out->cmsg_type = IPV6_PKTINFO;
        out->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(out), &info, sizeof info);
        reply_control_length = CMSG_SPACE(sizeof info);
        break;
      }
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        in_pktinfo source{};
        // On receipt ipi_addr is the datagram's destination; on sending ipi_spec_dst is the source
        // to use. The interface index stays zero, which leaves the route to the kernel.
        source.ipi_spec_dst = info.ipi_addr;
        out->cmsg_level = IPPROTO_IP;
        out->cmsg_type = IP_PKTINFO;
        out->cmsg_len = CMSG_LEN(sizeof source);
        std::memcpy(CMSG_DATA(out), &source, sizeof source);
        reply_control_length = CMSG_SPACE(sizeof source);
        break;
      }
    }
    std::string answer = relay::encode_observed(observed);
    iovec out_data{answer.data(), answer.size()};
    msghdr reply{};
    reply.msg_name = &from;
    reply.msg_namelen = message.msg_namelen;
    reply.msg_iov = &out_data;
    reply.msg_iovlen = 1;
    if (reply_control_length > 0) {
      reply.msg_control = reply_control;
      reply.msg_controllen = reply_control_length;
    }
    // Neither send waits. When the second one fails as well, the probe goes unanswered.
    if (::sendmsg(udp_fd, &reply, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && reply_control_length > 0) {
      // A system that will not take the source address: answered from wherever it picks.
      reply.msg_control = nullptr;
      reply.msg_controllen = 0;
      ::sendmsg(udp_fd, &reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }
}

}  // namespace velto::relay_server
