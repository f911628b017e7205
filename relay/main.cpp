// velto-relay: a relay server for Velto's peer-to-peer endpoints. See the
// README for how to run one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "relay/allow_list.h"
#include "relay/credentials.h"
#include "relay/options.h"
#include "relay/relay_log.h"
#include "relay/relay_server.h"

namespace {

using velto::relay_server::log_line;

// A dual-stack socket of `type` bound to host:port ("::" takes IPv4 too), non-blocking.
int bind_socket(int type, const std::string& host, uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  if (inet_pton(AF_INET6, host.c_str(), &address.sin6_addr) != 1) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) != 1) return -1;
    address.sin6_addr.s6_addr[10] = address.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&address.sin6_addr.s6_addr[12], &v4, 4);
  }
  int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int zero = 0, one = 1;
  // Has to be cleared before bind: an IPv6-only socket would take no IPv4 peers and could not be
  // bound to a mapped address.
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 1024) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Raises the soft limit of descriptors to the hard one and fits the
// connection caps into it, so that a full relay says so to the endpoint that
// finds it full instead of failing to accept its connection.
void fit_descriptors(velto::relay_server::Options& options) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // When raising fails, `limit` keeps the old soft value, so the caps are fitted to the limit that
  // is really in force.
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return;
  if (velto::relay_server::fit_to_descriptors(options, static_cast<uint64_t>(limit.rlim_cur)))
    log_line(fmt::format("{} file descriptors hold {} endpoints and {} connections in greeting",
                         limit.rlim_cur, options.max_endpoints, options.max_greetings));
}

}  // namespace

// Sets everything up before serving, in an order where each step can still end the process with a
// message. Exit codes are 0 after a stop by signal, --help or --version, 2 for a bad command line
// and 1 when start-up fails.
int main(int argc, char** argv) {
  auto command_line = velto::relay_server::parse_command_line(argc, argv);
  if (auto* exit = std::get_if<velto::relay_server::Exit>(&command_line)) {
    std::fputs(exit->text.c_str(), exit->code == 0 ? stdout : stderr);
    return exit->code;
  }
  auto options = std::get<velto::relay_server::Options>(std::move(command_line));
  // A negative result is the only failure; libsodium returns 1 when it was already initialised.
  if (sodium_init() < 0) {
    fmt::print(stderr, "velto-relay: libsodium could not start\n");
    return 1;
  }
  auto credentials = velto::relay_server::Credentials::load(options.certificate_file, options.key_file);
  if (!credentials.ok()) {
    fmt::print(stderr, "velto-relay: {}\n", credentials.error());
    return 1;
  }
  // Left unset without --allow, which the server takes as no restriction. A list that was named
  // but cannot be read ends the start instead of opening the relay to everyone.
  std::optional<velto::relay_server::AllowList> allow;
  if (!options.allow_file.empty()) {
    auto list = velto::relay_server::read_allow_list(options.allow_file);
    if (!list.ok()) {
      fmt::print(stderr, "velto-relay: the allow-list could not be read: {}\n", list.error());
      return 1;
    }
    allow = std::move(*list);
  }
  // Must come before the options are moved into the server, which reads its caps from its own
  // copy.
  fit_descriptors(options);

  velto::relay_server::Sockets sockets;
  sockets.tcp = bind_socket(SOCK_STREAM, options.listen_host, options.listen_port);
  sockets.udp = bind_socket(SOCK_DGRAM, options.listen_host, options.discovery_port);
  if (sockets.tcp < 0 || sockets.udp < 0) {
    fmt::print(stderr, "velto-relay: cannot listen on {} port {} and {}: {}\n", options.listen_host,
               options.listen_port, options.discovery_port, std::strerror(errno));
    return 1;
  }
  // Signals arrive as reads in the loop, never in the middle of its work.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Blocking is what makes the descriptor useful: an unblocked SIGINT, SIGTERM or SIGHUP would
  // take its default action and end the process instead of waiting to be read.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  sockets.signals = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (sockets.signals < 0) {
    fmt::print(stderr, "velto-relay: no signal descriptor: {}\n", std::strerror(errno));
    return 1;
  }
  bool served = false;
  {
    // The inner scope destroys the server, and with it the connections and the epoll descriptor,
    // before the three sockets it was lent are closed below. The options, credentials and list are
    // moved from here and not used again.
    velto::relay_server::RelayServer server{std::move(options), std::move(*credentials), std::move(allow),
                                            sockets};
    served = server.run();
  }
  ::close(sockets.tcp);
  ::close(sockets.udp);
  ::close(sockets.signals);
  if (!served) {
    fmt::print(stderr, "velto-relay: the event loop could not be set up: {}\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
