#include "src/p2p/datagram_io.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace velto::p2p::detail {

namespace {

NetAddress mapped(const in_addr& address) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr = address;
  return from_v4(v4);
}

// Room for either kind of packet information.
union ControlBuffer {
  char bytes[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
  cmsghdr align;
};

// Puts one control message into `message`, in `control`'s room.
template <typename Info>
void attach_control(msghdr& message, ControlBuffer& control, int level, int type, const Info& info) {
  static_assert(CMSG_SPACE(sizeof(Info)) <= sizeof control.bytes);
  message.msg_control = control.bytes;
  message.msg_controllen = CMSG_SPACE(sizeof info);
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = level;
  c->cmsg_type = type;
  c->cmsg_len = CMSG_LEN(sizeof info);
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
}

}  // namespace

bool ask_for_destinations(int fd, bool dual_stack) {
  const int on = 1;
  if (!dual_stack) return ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
  // On a dual-stack socket the IPv6 option covers IPv4 datagrams too, with
  // their destination in mapped form; the IPv4 one is asked for as well, in
  // case a kernel tells only that for them.
  const bool v6 = ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0;
  const bool v4 = ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
  return v6 || v4;
}

std::optional<Datagram> receive_datagram(int fd, std::span<uint8_t> buffer) {
  for (;;) {
    sockaddr_storage from{};
    iovec iov{buffer.data(), buffer.size()};
    ControlBuffer control{};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    auto sender = from_storage(from);
    if (!sender) continue;  // not ours to read; the next one may be
    Datagram datagram{static_cast<size_t>(n), *sender, std::nullopt};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        NetAddress to;
        to.sa.sin6_family = AF_INET6;
        to.sa.sin6_addr = info.ipi6_addr;
        // A link-local address means nothing without its link.
        if (IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr))
          to.sa.sin6_scope_id = static_cast<uint32_t>(info.ipi6_ifindex);
        datagram.to = to;
      } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO && !datagram.to) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        // The header's destination, not the address the kernel would route from.
        datagram.to = mapped(info.ipi_addr);
      }
    }
    return datagram;
  }
}

bool is_any_address(const NetAddress& address) {
  if (IN6_IS_ADDR_UNSPECIFIED(&address.sa.sin6_addr)) return true;
  return address.is_v4() && address.sa.sin6_addr.s6_addr32[3] == 0;
}

bool send_datagram(int fd, bool dual_stack, const NetAddress& from, const NetAddress& to,
                   std::span<const uint8_t> data) {
  sockaddr_storage target{};
  socklen_t target_length = 0;
  if (dual_stack) {
    std::memcpy(&target, &to.sa, sizeof to.sa);
    target_length = sizeof to.sa;
  } else if (auto v4 = to_v4(to)) {
    std::memcpy(&target, &*v4, sizeof *v4);
    target_length = sizeof *v4;
  } else {
    return false;  // an IPv6 peer on an IPv4 socket
  }
  iovec iov{const_cast<uint8_t*>(data.data()), data.size()};
  ControlBuffer control{};
  msghdr message{};
  message.msg_name = &target;
  message.msg_namelen = target_length;
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  if (!is_any_address(from)) {
    if (dual_stack) {
      // For a mapped destination the kernel takes the mapped source as well.
      in6_pktinfo info{};
      info.ipi6_addr = from.sa.sin6_addr;
      info.ipi6_ifindex = IN6_IS_ADDR_LINKLOCAL(&from.sa.sin6_addr) ? from.sa.sin6_scope_id : 0;
      attach_control(message, control, IPPROTO_IPV6, IPV6_PKTINFO, info);
    } else if (auto source = to_v4(from)) {
      in_pktinfo info{};
      info.ipi_spec_dst = source->sin_addr;
      attach_control(message, control, IPPROTO_IP, IP_PKTINFO, info);
    }
  }
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    if (message.msg_control && (errno == EINVAL || errno == EADDRNOTAVAIL)) {
      // The address went away: better an answer from another address, which
      // QUIC can take as a new path, than none.
      message.msg_control = nullptr;
      message.msg_controllen = 0;
      continue;
    }
    return false;
  }
}

}  // namespace velto::p2p::detail
