// Who holds the other end of a loopback connection: the kernel's diagnostics
// and the /proc tables agree on real sockets (IPv4, IPv6, and an IPv6 socket
// speaking IPv4 through a mapped address), see another user's socket as that
// user's, and refuse to name an owner for a peer that has closed. The table
// reader is checked line by line on the kernel's own text form.
#include "host/base/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "host/base/unique_fd.h"

namespace velto::host::base {
namespace {

constexpr uid_t nobody = 65534;

sockaddr_storage loopback(int family, uint16_t port = 0) {
  sockaddr_storage address{};
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(port);
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(port);
  }
  return address;
}

// 127.0.0.1 as an IPv6 socket says it: ::ffff:127.0.0.1.
sockaddr_storage mapped_loopback(uint16_t port) {
  sockaddr_storage address{};
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr);
  v6.sin6_port = htons(port);
  return address;
}

struct Listening {
  UniqueFd socket;
  uint16_t port = 0;
};

std::optional<Listening> listen_on(int family) {
  Listening out{UniqueFd::adopt(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0};
  if (!out.socket) return std::nullopt;
  auto address = loopback(family);
  if (::bind(out.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  if (::listen(out.socket.get(), 8) != 0) return std::nullopt;
  socklen_t length = sizeof address;
  ::getsockname(out.socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
  out.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                     : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return out;
}

// Both ends of one connection: the client's socket and the one accepted.
struct Connected {
  UniqueFd client;
  UniqueFd accepted;
};

// The client's socket is made under `make_as` (a file-system uid) when given:
// the kernel takes a socket's owner from that.
std::optional<Connected> connect_pair(int listen_family, int client_family, bool mapped,
                                      std::optional<uid_t> make_as = std::nullopt) {
  auto listening = listen_on(listen_family);
  if (!listening) return std::nullopt;
  if (make_as) ::setfsuid(*make_as);
  UniqueFd client = UniqueFd::adopt(::socket(client_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (make_as) ::setfsuid(::geteuid());
  if (!client) return std::nullopt;
  auto target = mapped ? mapped_loopback(listening->port) : loopback(client_family, listening->port);
  socklen_t length = client_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&target), length) != 0) return std::nullopt;
  UniqueFd accepted = UniqueFd::adopt(::accept4(listening->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!accepted) return std::nullopt;
  return Connected{std::move(client), std::move(accepted)};
}

struct Lookup {
  const char* name;
  std::function<IoResult<uid_t>(int)> find;
};

const Lookup lookups[] = {
    {"the kernel's diagnostics",
     [](int fd) -> IoResult<uid_t> {
       auto connection = peer_connection_of(fd);
       if (!connection) return std::move(connection).error();
       return owner_by_sock_diag(*connection);
     }},
    {"the /proc tables",
     [](int fd) -> IoResult<uid_t> {
       auto connection = peer_connection_of(fd);
       if (!connection) return std::move(connection).error();
       return owner_by_proc_tables(*connection);
     }},
    {"the lookup the server makes", [](int fd) { return peer_socket_owner(fd); }},
};

struct Shape {
  const char* name;
  int listen_family, client_family;
  bool mapped;
};

const Shape shapes[] = {
    {"IPv4", AF_INET, AF_INET, false},
    {"an IPv6 socket to an IPv4 listener", AF_INET, AF_INET6, true},
    {"IPv6", AF_INET6, AF_INET6, false},
};

TEST(SocketOwner, IsThisUserForOwnConnectionsOfEveryShape) {
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    auto pair = connect_pair(shape.listen_family, shape.client_family, shape.mapped);
    if (!pair) {
      // Only IPv6 may be missing on a machine (a container without ::1).
      EXPECT_EQ(shape.listen_family, AF_INET6) << "no connection could be made";
      continue;
    }
    for (const Lookup& lookup : lookups) {
      SCOPED_TRACE(lookup.name);
      auto owner = lookup.find(pair->accepted.get());
      ASSERT_TRUE(owner) << owner.error().text();
      EXPECT_EQ(*owner, ::geteuid());
    }
  }
}

TEST(SocketOwner, IsTheOtherUserForTheirConnection) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a socket as another user needs root";
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    auto pair = connect_pair(shape.listen_family, shape.client_family, shape.mapped, nobody);
    if (!pair) continue;
    for (const Lookup& lookup : lookups) {
      SCOPED_TRACE(lookup.name);
      auto owner = lookup.find(pair->accepted.get());
      ASSERT_TRUE(owner) << owner.error().text();
      EXPECT_EQ(*owner, nobody);
    }
  }
}

TEST(SocketOwner, IsUnknownOnceThePeerHasClosed) {
  auto pair = connect_pair(AF_INET, AF_INET, false);
  ASSERT_TRUE(pair);
  pair->client.reset();
  // The closed socket lingers in the kernel's tables without a holder; the
  // kernel may still list it with the user that made it, but nothing holds
  // it any more, so it names nobody.
  for (const Lookup& lookup : lookups) {
    SCOPED_TRACE(lookup.name);
    auto owner = lookup.find(pair->accepted.get());
    EXPECT_FALSE(owner) << "named " << *owner;
  }
}

TEST(SocketOwner, IsUnknownForASocketWithoutAPeer) {
  UniqueFd lone = UniqueFd::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(lone);
  EXPECT_FALSE(peer_socket_owner(lone.get()));
  UniqueFd unix_socket = UniqueFd::adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_FALSE(peer_socket_owner(unix_socket.get()));
}

// ---------------------------------------------------------------------------
// The table reader on the kernel's text

TEST(SocketOwnerTables, FindsTheConnectionsLineAndOnlyALiveOne) {
  // 127.0.0.1:40000 connected to 127.0.0.1:8080, as the peer's socket sees it.
  PeerConnection v4;
  in_addr loop{htonl(INADDR_LOOPBACK)};
  v4.local.address[10] = v4.local.address[11] = 0xff;
  std::memcpy(v4.local.address.data() + 12, &loop, 4);
  v4.remote.address = v4.local.address;
  v4.local.port = 40000;
  v4.remote.port = 8080;
  // The kernel prints each address word as the number it is in memory.
  uint32_t word = 0;
  std::memcpy(&word, &loop, 4);
  char address[9];
  std::snprintf(address, sizeof address, "%08X", word);
  const std::string a{address};
  const std::string header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  auto line = [&](std::string local, std::string remote, const char* state, const char* uid,
                  const char* inode) {
    return "   3: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
           "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1\n";
  };
  const std::string ours = a + ":9C40", theirs = a + ":1F90";
  struct Case {
    const char* name;
    std::string table;
    bool ipv6;
    std::optional<uid_t> owner;  // none: no owner may be named
  };
  const std::string mapped_a = "0000000000000000FFFF0000" + a;
  const Case cases[] = {
      {"its line", header + line(theirs, ours, "01", "7", "99") + line(ours, theirs, "01", "1000", "12345"),
       false, 1000},
      {"its line in the IPv6 table, mapped",
       header + line(mapped_a + ":9C40", mapped_a + ":1F90", "01", "1000", "5"), true, 1000},
      {"closed: no inode", header + line(ours, theirs, "06", "0", "0"), false, std::nullopt},
      {"not there", header + line(ours, a + ":1F91", "01", "1000", "5"), false, std::nullopt},
      {"only the header", header, false, std::nullopt},
      {"a broken uid", header + line(ours, theirs, "01", "x", "5"), false, std::nullopt},
      {"a line cut short", header + "   3: " + ours + " " + theirs + " 01\n", false, std::nullopt},
      {"empty", "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = owner_in_proc_table(c.table, c.ipv6, v4);
    if (c.owner) {
      ASSERT_TRUE(owner) << owner.error().text();
      EXPECT_EQ(*owner, *c.owner);
    } else {
      EXPECT_FALSE(owner) << "named " << *owner;
    }
  }
}

}  // namespace
}  // namespace velto::host::base
