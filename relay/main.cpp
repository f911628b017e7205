// velto-relay: a relay server for Velto's peer-to-peer endpoints. See the
// README for how to run one.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "relay/relay_server.h"

namespace {

constexpr std::string_view k_usage =
    "usage: velto-relay --cert FILE --key FILE [--listen [HOST:]PORT] [--discovery-port PORT]\n"
    "                   [--max-endpoints N] [--queue-limit BYTES] [--rate-limit BYTES_PER_SECOND]\n"
    "  --cert, --key       the TLS certificate (chain) and key of the relay's host name, PEM\n"
    "  --listen            TLS over TCP for endpoints (default [::]:443)\n"
    "  --discovery-port    UDP port of address discovery (default 7842)\n"
    "  --max-endpoints     endpoints connected at once (default 1024)\n"
    "  --queue-limit       bytes waiting for one endpoint before packets are dropped (default 2097152)\n"
    "  --rate-limit        bytes per second one endpoint may send (default 67108864)\n";

template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

bool parse_listen(std::string_view text, velto::relay_server::Options& options) {
  auto colon = text.rfind(':');
  std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    options.listen_host = host.empty() ? "::" : std::string{host};
  }
  return parse_number(port, options.listen_port) && options.listen_port != 0;
}

// A dual-stack socket of `type` bound to host:port ("::" takes IPv4 too).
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
  int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int zero = 0, one = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 128) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  velto::relay_server::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}", k_usage);
      return 0;
    }
    if (i + 1 >= argc) {
      fmt::print(stderr, "velto-relay: {} needs a value\n{}", arg, k_usage);
      return 2;
    }
    std::string_view value = argv[++i];
    bool ok = true;
    if (arg == "--cert") options.certificate_file = value;
    else if (arg == "--key") options.key_file = value;
    else if (arg == "--listen") ok = parse_listen(value, options);
    else if (arg == "--discovery-port") ok = parse_number(value, options.discovery_port) && options.discovery_port != 0;
    else if (arg == "--max-endpoints") ok = parse_number(value, options.max_endpoints) && options.max_endpoints > 0;
    else if (arg == "--queue-limit") ok = parse_number(value, options.queue_limit) && options.queue_limit >= 65536;
    else if (arg == "--rate-limit") ok = parse_number(value, options.rate_limit) && options.rate_limit >= 65536;
    else {
      fmt::print(stderr, "velto-relay: unknown option {}\n{}", arg, k_usage);
      return 2;
    }
    if (!ok) {
      fmt::print(stderr, "velto-relay: {} is not a valid value of {}\n", value, arg);
      return 2;
    }
  }
  if (options.certificate_file.empty() || options.key_file.empty()) {
    fmt::print(stderr, "velto-relay: --cert and --key are required\n{}", k_usage);
    return 2;
  }
  options.burst = std::max<uint64_t>(options.burst, options.rate_limit / 8);
  if (sodium_init() < 0) {
    fmt::print(stderr, "velto-relay: libsodium could not start\n");
    return 1;
  }
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_certificate_allocate_credentials(&credentials);
  int rv = gnutls_certificate_set_x509_key_file(credentials, options.certificate_file.c_str(),
                                                options.key_file.c_str(), GNUTLS_X509_FMT_PEM);
  if (rv < 0) {
    fmt::print(stderr, "velto-relay: the certificate or key could not be read: {}\n", gnutls_strerror(rv));
    return 1;
  }
  int tcp = bind_socket(SOCK_STREAM, options.listen_host, options.listen_port);
  int udp = bind_socket(SOCK_DGRAM, options.listen_host, options.discovery_port);
  if (tcp < 0 || udp < 0) {
    fmt::print(stderr, "velto-relay: cannot listen on {} port {} and {}: {}\n", options.listen_host,
               options.listen_port, options.discovery_port, std::strerror(errno));
    return 1;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  {
    velto::relay_server::RelayServer server{options, credentials, tcp, udp};
    std::thread watcher{[&] {
      int received = 0;
      sigwait(&signals, &received);
      server.stop();
    }};
    server.run();
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
  }
  ::close(tcp);
  ::close(udp);
  gnutls_certificate_free_credentials(credentials);
  return 0;
}
