#include "host/base/socket_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "host/base/unique_fd.h"

namespace velto::host::base {
namespace {

// The kernel answers a diagnostics query while it takes it; the bound only
// keeps a broken netlink from holding the caller.
constexpr int netlink_wait_ms = 1000;
constexpr size_t proc_chunk = 64 * 1024;
// A line of these tables is about 150 bytes; one much longer is not one.
constexpr size_t proc_line_cap = 4096;

std::array<uint8_t, 16> mapped(const in_addr& v4) {
  std::array<uint8_t, 16> out{};
  out[10] = 0xff;
  out[11] = 0xff;
  std::memcpy(out.data() + 12, &v4.s_addr, 4);
  return out;
}

bool is_mapped_v4(const std::array<uint8_t, 16>& address) {
  static constexpr uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(address.data(), prefix, sizeof prefix) == 0;
}

IoResult<TcpEnd> end_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return TcpEnd{mapped(v4.sin_addr), ntohs(v4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    TcpEnd end;
    std::memcpy(end.address.data(), &v6.sin6_addr, 16);
    end.port = ntohs(v6.sin6_port);
    return end;
  }
  return IoError::invalid_data("the socket is not an internet socket");
}

// The kernel's four 32-bit words of an address, as it keeps them (network order).
void put_words(const std::array<uint8_t, 16>& address, bool ipv4, __be32 (&words)[4]) {
  std::memset(words, 0, sizeof words);
  if (ipv4) {
    std::memcpy(&words[0], address.data() + 12, 4);
  } else {
    std::memcpy(words, address.data(), 16);
  }
}

std::array<uint8_t, 16> address_of(uint8_t family, const __be32 (&words)[4]) {
  std::array<uint8_t, 16> out{};
  if (family == AF_INET) {
    in_addr v4{};
    v4.s_addr = words[0];
    return mapped(v4);
  }
  std::memcpy(out.data(), words, 16);
  return out;
}

// Not every kind of error means the same to the caller: an answer about the
// connection is final, a netlink that could not be asked is not.
IoError definite(std::string text) {
  return IoError::invalid_data(std::move(text));
}

IoResult<uid_t> owner_of_reply(const inet_diag_msg& reply, const PeerConnection& connection) {
  const TcpEnd local{address_of(reply.idiag_family, reply.id.idiag_src), ntohs(reply.id.idiag_sport)};
  const TcpEnd remote{address_of(reply.idiag_family, reply.id.idiag_dst), ntohs(reply.id.idiag_dport)};
  if (local != connection.local || remote != connection.remote)
    return definite("the kernel named another connection than the one asked about");
  // A socket that no process holds any more (closed, or in TIME_WAIT) has no
  // inode, and what is reported as its owner means nothing.
  if (reply.idiag_inode == 0) return definite("the connecting socket has been closed");
  return static_cast<uid_t>(reply.idiag_uid);
}

// ---------------------------------------------------------------------------
// /proc tables

std::string_view next_field(std::string_view& line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  size_t end = line.find_first_of(" \t");
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

template <class T>
bool parse_number(std::string_view text, int base, T& out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc{} && end == text.data() + text.size();
}

// "0100007F:1F90", or 32 hexadecimal digits and a port for IPv6: the
// kernel prints each 32-bit word of the address as the number it is in
// memory, so reading it back on this machine gives the same bytes.
std::optional<TcpEnd> parse_end(std::string_view text, bool ipv6) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view hex = text.substr(0, colon);
  const size_t words = ipv6 ? 4 : 1;
  if (hex.size() != words * 8) return std::nullopt;
  __be32 parsed[4] = {};
  for (size_t i = 0; i < words; ++i) {
    uint32_t word = 0;
    if (!parse_number(hex.substr(i * 8, 8), 16, word)) return std::nullopt;
    parsed[i] = word;
  }
  TcpEnd end{address_of(ipv6 ? AF_INET6 : AF_INET, parsed), 0};
  if (!parse_number(text.substr(colon + 1), 16, end.port)) return std::nullopt;
  return end;
}

// The owner when this line is the connection; none when it is another one.
std::optional<IoResult<uid_t>> owner_in_line(std::string_view line, bool ipv6,
                                             const PeerConnection& connection) {
  next_field(line);  // "sl"
  auto local = parse_end(next_field(line), ipv6);
  auto remote = parse_end(next_field(line), ipv6);
  if (!local || !remote || *local != connection.local || *remote != connection.remote) return std::nullopt;
  for (int skipped = 0; skipped < 4; ++skipped) next_field(line);  // st, tx:rx, tr:when, retrnsmt
  uid_t uid = 0;
  if (!parse_number(next_field(line), 10, uid))
    return IoResult<uid_t>{definite("a malformed connection table")};
  next_field(line);  // timeout
  unsigned long inode = 0;
  if (!parse_number(next_field(line), 10, inode))
    return IoResult<uid_t>{definite("a malformed connection table")};
  if (inode == 0) return IoResult<uid_t>{definite("the connecting socket has been closed")};
  return IoResult<uid_t>{uid};
}

// Reads a table in pieces, so that a machine with very many connections costs
// a bounded buffer.
IoResult<uid_t> owner_in_proc_file(const char* path, bool ipv6, const PeerConnection& connection) {
  UniqueFd fd = UniqueFd::adopt(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return IoError::from_errno(errno, path);
  std::string pending;
  std::string chunk(proc_chunk, '\0');
  bool header = true;
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError::from_errno(errno, path);
    if (n == 0) break;
    pending.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
      std::string_view line{pending.data() + start, newline - start};
      if (std::exchange(header, false)) continue;
      if (auto found = owner_in_line(line, ipv6, connection)) return std::move(*found);
    }
    pending.erase(0, start);
    if (pending.size() > proc_line_cap) return definite("a malformed connection table");
  }
  return IoError::from_errno(ENOENT, "the connection is not in the connection tables");
}

}  // namespace

IoResult<PeerConnection> peer_connection_of(int connected_fd) {
  sockaddr_storage ours{}, theirs{};
  socklen_t length = sizeof ours;
  if (::getsockname(connected_fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0)
    return IoError::from_errno(errno, "local address");
  length = sizeof theirs;
  if (::getpeername(connected_fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0)
    return IoError::from_errno(errno, "peer address");
  auto local = end_of(theirs);
  if (!local) return std::move(local).error();
  auto remote = end_of(ours);
  if (!remote) return std::move(remote).error();
  const bool ipv4 = is_mapped_v4(local->address) && is_mapped_v4(remote->address);
  return PeerConnection{*local, *remote, ipv4};
}

IoResult<uid_t> owner_by_sock_diag(const PeerConnection& connection) {
  UniqueFd fd = UniqueFd::adopt(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return IoError::from_errno(errno, "socket diagnostics");
  timeval wait{netlink_wait_ms / 1000, (netlink_wait_ms % 1000) * 1000};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
    return IoError::from_errno(errno, "socket diagnostics");

  constexpr uint32_t seq = 1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.header.nlmsg_seq = seq;
  // IPv4 connections are asked for as such: the kernel finds them also when
  // the peer's socket is an IPv6 one speaking through a mapped address.
  query.request.sdiag_family = connection.ipv4 ? AF_INET : AF_INET6;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  query.request.id.idiag_sport = htons(connection.local.port);
  query.request.id.idiag_dport = htons(connection.remote.port);
  put_words(connection.local.address, connection.ipv4, query.request.id.idiag_src);
  put_words(connection.remote.address, connection.ipv4, query.request.id.idiag_dst);
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    ssize_t sent =
        ::sendto(fd.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    if (sent == static_cast<ssize_t>(sizeof query)) break;
    if (sent < 0 && errno == EINTR) continue;
    return IoError::from_errno(sent < 0 ? errno : EIO, "socket diagnostics");
  }

  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return IoError::timed_out("socket diagnostics did not answer");
    if (n < 0) return IoError::from_errno(errno, "socket diagnostics");
    if (n == 0) return IoError::unexpected_eof("socket diagnostics ended");
    int left = static_cast<int>(n);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_seq != seq) continue;
      if (message->nlmsg_type == NLMSG_ERROR) {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return definite("a short netlink error");
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        if (error->error == 0) continue;  // an acknowledgement
        // ENOENT: the kernel knows no such connection, a final answer.
        return IoError::from_errno(-error->error, "socket diagnostics");
      }
      if (message->nlmsg_type == NLMSG_DONE) return IoError::from_errno(ENOENT, "socket diagnostics");
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return definite("a short diagnostics answer");
      return owner_of_reply(*static_cast<const inet_diag_msg*>(NLMSG_DATA(message)), connection);
    }
  }
}

IoResult<uid_t> owner_in_proc_table(std::string_view table, bool ipv6_table,
                                    const PeerConnection& connection) {
  bool header = true;
  while (!table.empty()) {
    const size_t newline = table.find('\n');
    std::string_view line = table.substr(0, newline);
    table.remove_prefix(newline == std::string_view::npos ? table.size() : newline + 1);
    if (std::exchange(header, false)) continue;
    if (auto found = owner_in_line(line, ipv6_table, connection)) return std::move(*found);
  }
  return IoError::from_errno(ENOENT, "the connection is not in the connection tables");
}

IoResult<uid_t> owner_by_proc_tables(const PeerConnection& connection) {
  // An IPv4 connection is in the IPv4 table, or in the IPv6 one when the
  // peer's socket speaks IPv4 through a mapped address.
  if (connection.ipv4) {
    auto found = owner_in_proc_file("/proc/net/tcp", false, connection);
    if (found || !found.error().is_errno(ENOENT)) return found;
  }
  return owner_in_proc_file("/proc/net/tcp6", true, connection);
}

IoResult<uid_t> peer_socket_owner(int connected_fd) {
  auto connection = peer_connection_of(connected_fd);
  if (!connection) return std::move(connection).error();
  auto owner = owner_by_sock_diag(*connection);
  if (owner) return owner;
  // The kernel answered about the connection: that stands.
  if (owner.error().kind == IoErrorKind::invalid_data) return owner;
  // "Not found" is also what a kernel without TCP diagnostics (a module not
  // loaded) says. Our own end of the connection is surely there: when the
  // kernel finds that, the peer's socket has really gone.
  if (owner.error().is_errno(ENOENT)) {
    const PeerConnection ours{connection->remote, connection->local, connection->ipv4};
    if (owner_by_sock_diag(ours)) return owner;
  }
  // Netlink could not be asked (no socket diagnostics, a sandbox that forbids
  // netlink): the tables are read instead.
  return owner_by_proc_tables(*connection);
}

}  // namespace velto::host::base
