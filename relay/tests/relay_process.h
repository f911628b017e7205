// Helpers of the relay's tests: the real velto-relay process with options and
// limits of the test's choosing, and a raw TLS client of the relay's protocol
// that does exactly what a test tells it (from a source address of its
// choosing), every wait bounded.
#pragma once

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/p2p/endpoint_id.h"
#include "src/p2p/relay_protocol.h"
#include "src/p2p/relay_stream.h"
#include "src/tests/p2p/test_relay.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velto::relay_test {

using namespace std::chrono_literals;
namespace relay = p2p::relay;

// Limits the relay runs under. The limit of processes binds only a user
// without the privilege to ignore it, so with one set the relay runs as a
// user id of its own (which nothing else on the machine uses).
struct Limits {
  std::optional<unsigned> processes;
  std::optional<std::pair<unsigned, unsigned>> files;  // soft, hard
};

class RelayProcess {
 public:
  RelayProcess(const test::TestAuthority& authority, std::vector<std::string> extra = {}, Limits limits = {})
      : m_authority{authority},
        m_extra{std::move(extra)},
        m_limits{limits},
        m_port{test::free_port(SOCK_STREAM)},
        m_discovery_port{test::free_port(SOCK_DGRAM)} {}
  ~RelayProcess() {
    if (m_child) m_child->send_signal(SIGKILL);
  }

  // Starts it and waits until it listens.
  bool start() {
    std::vector<std::string> args;
    std::string program = VELTO_RELAY_EXECUTABLE;
    if (m_limits.processes || m_limits.files) {
      program = "/usr/bin/prlimit";
      if (m_limits.processes) args.push_back("--nproc=" + std::to_string(*m_limits.processes));
      if (m_limits.files)
        args.push_back("--nofile=" + std::to_string(m_limits.files->first) + ":" +
                       std::to_string(m_limits.files->second));
      args.push_back("--");
      if (m_limits.processes && ::geteuid() == 0) {
        const std::string uid = std::to_string(50000 + ::getpid() % 10000);
        for (const char* arg : {"/usr/bin/setpriv", "--reuid", "", "--regid", "", "--clear-groups", "--"})
          args.push_back(arg);
        args[args.size() - 5] = uid;
        args[args.size() - 3] = uid;
        open_to_everyone(m_authority.certificate.parent_path());
      }
      args.push_back(VELTO_RELAY_EXECUTABLE);
    }
    for (const std::string& arg :
         {std::string{"--cert"}, m_authority.certificate.string(), std::string{"--key"},
          m_authority.key.string(), std::string{"--listen"}, "127.0.0.1:" + std::to_string(m_port),
          std::string{"--discovery-port"}, std::to_string(m_discovery_port)})
      args.push_back(arg);
    args.insert(args.end(), m_extra.begin(), m_extra.end());
    m_child = std::make_unique<test::RunningChild>(
        test::ChildSpec{program, args, test::clean_environment(), ""}, m_dir.path());
    return test::wait_until([&] { return log().find("relay listening") != std::string::npos || exited(); },
                            30s) &&
           !exited();
  }

  std::string log() const { return m_child ? m_child->err() : std::string{}; }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
  uint16_t port() const { return m_port; }
  uint16_t discovery_port() const { return m_discovery_port; }
  std::string url() const { return "https://localhost:" + std::to_string(m_port) + "/"; }
  pid_t pid() const { return m_child ? m_child->pid() : -1; }
  void send_signal(int signal) { m_child->send_signal(signal); }
  // Its end, if it comes within `limit`.
  std::optional<test::ChildOutcome> wait(std::chrono::milliseconds limit) {
    auto outcome = m_child->wait(limit);
    if (outcome) m_outcome = outcome;
    return outcome;
  }
  // Stops it as an operator does; its exit status (-1: it did not stop within 10 s).
  int stop() {
    send_signal(SIGTERM);
    auto outcome = wait(10s);
    return outcome ? outcome->exit_code : -1;
  }
  // CPU time (user and system) the relay used so far.
  std::chrono::milliseconds cpu_time() const {
    std::ifstream stat{"/proc/" + std::to_string(pid()) + "/stat"};
    std::string text{std::istreambuf_iterator<char>{stat}, {}};
    auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields{text.substr(close + 2)};
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) {
        stime = std::stol(field);
        break;
      }
    }
    return std::chrono::milliseconds{(utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK)};
  }

 private:
  bool exited() {
    if (m_outcome) return true;
    auto outcome = m_child->wait(0ms);
    if (outcome) m_outcome = outcome;
    return m_outcome.has_value();
  }
  static void open_to_everyone(const std::filesystem::path& dir) {
    ::chmod(dir.c_str(), 0755);
    for (const auto& entry : std::filesystem::directory_iterator{dir}) ::chmod(entry.path().c_str(), 0644);
  }

  test::TestAuthority m_authority;
  std::vector<std::string> m_extra;
  Limits m_limits;
  uint16_t m_port;
  uint16_t m_discovery_port;
  test::TempDir m_dir;
  std::unique_ptr<test::RunningChild> m_child;
  std::optional<test::ChildOutcome> m_outcome;
};

// A TCP connection to the relay from `source` (an IPv4 loopback address), nothing sent yet.
inline int connect_from(const std::string& source, uint16_t port, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Before connect, so that the window the peer is offered is this small from the start.
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// Whether the relay has closed `fd`, waiting at most `limit` (reading and dropping what comes).
inline bool closed_by_relay(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

struct ClientSetup {
  std::string source = "127.0.0.1";
  std::optional<std::string> server_name = "localhost";  // none: no SNI, as for an address
  std::string ca;                                        // authorities to trust
  bool verify = true;                                    // the certificate against the name (or 127.0.0.1)
  int receive_buffer = 0;                                // the socket's, if set: a reader that takes little
};

class RawClient {
 public:
  RawClient(uint16_t port, ClientSetup setup) : m_setup{std::move(setup)} {
    m_fd = connect_from(m_setup.source, port, m_setup.receive_buffer);
    if (m_fd < 0) return;
    gnutls_certificate_allocate_credentials(&m_credentials);
    gnutls_certificate_set_x509_trust_file(m_credentials, m_setup.ca.c_str(), GNUTLS_X509_FMT_PEM);
    gnutls_init(&m_session, GNUTLS_CLIENT);
    gnutls_set_default_priority(m_session);
    gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials);
    if (m_setup.server_name)
      gnutls_server_name_set(m_session, GNUTLS_NAME_DNS, m_setup.server_name->data(),
                             m_setup.server_name->size());
    // GnuTLS keeps the name's pointer for the handshake.
    m_verified_name = m_setup.server_name.value_or("127.0.0.1");
    if (m_setup.verify) gnutls_session_set_verify_cert(m_session, m_verified_name.c_str(), 0);
    gnutls_transport_set_int(m_session, m_fd);
    int rv = 0;
    do {
      rv = gnutls_handshake(m_session);
    } while (rv < 0 && gnutls_error_is_fatal(rv) == 0 && rv != GNUTLS_E_AGAIN);
    m_ready = rv == 0;
  }
  ~RawClient() {
    if (m_session) gnutls_deinit(m_session);
    if (m_credentials) gnutls_certificate_free_credentials(m_credentials);
    if (m_fd >= 0) ::close(m_fd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ready() const { return m_ready; }
  int fd() const { return m_fd; }
  gnutls_session_t session() const { return m_session; }
  relay::Binding binding() const { return relay::channel_binding(m_session).value_or(relay::Binding{}); }
  bool send(std::string_view bytes) { return m_ready && relay::tls_write_all(m_session, bytes); }
  // How long `next` waits for bytes at most.
  void set_patience(std::chrono::milliseconds limit) {
    m_patience = limit;
    timeval tv{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // The next frame; none at the end of the connection or after 10 s.
  std::optional<relay::Frame> next() {
    std::array<uint8_t, relay::k_header_size> header{};
    if (!read_exact(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
    auto decoded = relay::decode_header(header);
    if (!decoded) return std::nullopt;
    relay::Frame frame{decoded->first, std::string(decoded->second, '\0')};
    if (!read_exact(frame.body.data(), frame.body.size())) return std::nullopt;
    return frame;
  }

  // The challenge, as the relay sent it.
  std::optional<relay::Challenge> challenge() {
    auto frame = next();
    if (!frame || frame->type != relay::FrameType::challenge) return std::nullopt;
    return relay::parse_challenge(frame->body);
  }
  // A proof of `key` for `challenge`, over `host` and `binding`.
  static std::string proof(const p2p::SecretKey& key, const relay::Challenge& challenge,
                           std::string_view host, const relay::Binding& binding) {
    return relay::encode_frame(relay::FrameType::proof,
                               relay::proof_body(p2p::public_key_of(key).bytes,
                                                 relay::sign_proof(key.bytes, challenge, host, binding)));
  }
  // Proves `key` as an endpoint does ("" for the host without SNI); "welcome",
  // or the relay's refusal, or "no answer".
  std::string authenticate(const p2p::SecretKey& key) {
    auto sent = challenge();
    if (!sent) return "no challenge";
    const std::string host =
        m_setup.server_name ? relay::host_for_proof(*m_setup.server_name) : std::string{};
    if (!send(proof(key, *sent, host, binding()))) return "no answer";
    return answer();
  }
  std::string answer() {
    auto frame = next();
    if (!frame) return "no answer";
    if (frame->type == relay::FrameType::welcome) return "welcome";
    if (frame->type == relay::FrameType::refusal) return "refused: " + frame->body;
    return "another frame";
  }
  bool send_packet(const p2p::EndpointId& to, std::string_view payload) {
    return send(relay::encode_frame(relay::FrameType::packet, relay::peer_body(to.bytes, payload)));
  }

 private:
  // E_AGAIN from a blocking socket is either its time-out or a post-handshake
  // message (the relay's answer to a KeyUpdate) taken in: read on until 10 s passed.
  bool read_exact(char* out, size_t size) {
    if (!m_ready) return false;
    const auto deadline = std::chrono::steady_clock::now() + m_patience;
    while (size > 0) {
      ssize_t n = gnutls_record_recv(m_session, out, size);
      if ((n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) && std::chrono::steady_clock::now() < deadline)
        continue;
      if (n <= 0) return false;
      out += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  ClientSetup m_setup;
  std::string m_verified_name;
  std::chrono::milliseconds m_patience{10s};
  int m_fd = -1;
  gnutls_session_t m_session = nullptr;
  gnutls_certificate_credentials_t m_credentials = nullptr;
  bool m_ready = false;
};

}  // namespace velto::relay_test
