// A relay server for tests: the real velto-relay executable, with a
// certificate from an authority of the test's own (made with openssl), on
// ports the test picks. `prefix` runs it through another program first (e.g.
// "ip netns exec NAME").
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velto::test {

// A CA and a server certificate for `names` (DNS names or IP addresses).
struct TestAuthority {
  std::filesystem::path ca;
  std::filesystem::path certificate;
  std::filesystem::path key;
  // Stays false unless the whole openssl script succeeds. The three paths are filled in either
  // way, so check this before using them.
  bool made = false;
};

// Runs one shell script in `dir` that makes the CA, a signing request and the certificate signed
// from it. `names` must hold at least one entry, because the first also becomes the certificate's
// common name.
inline TestAuthority make_authority(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  TestAuthority out{dir / "ca.pem", dir / "relay.pem", dir / "relay-key.pem"};
  std::string san;
  for (const auto& name : names) {
    bool ip = name.find_first_not_of("0123456789.:abcdef") == std::string::npos &&
              name.find_first_of(".:") != std::string::npos;
    san += (san.empty() ? "" : ",") + std::string{ip ? "IP:" : "DNS:"} + name;
  }
  const std::string d = dir.string();
  // `set -e` ends the script at the first openssl call that fails, so the exit code read below
  // speaks for all the steps and not just the last.
  const std::string script =
      "set -e; cd '" + d +
      "'; "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
      "/CN=velto-test-ca "
      "-keyout ca-key.pem -out ca.pem 2>/dev/null; "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" +
      names.front() +
      " -keyout relay-key.pem -out relay.csr 2>/dev/null; "
      "printf 'subjectAltName=" +
      san +
      "\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > ext.cnf; "
      "openssl x509 -req -in relay.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 -extfile ext.cnf "
      "-out relay.pem 2>/dev/null";
  ChildSpec spec{"/bin/sh", {"-c", script}, clean_environment(), ""};
  out.made = run_child(spec).exit_code == 0;
  return out;
}

// A UDP or TCP port that was free a moment ago.
inline uint16_t free_port(int type) {
  int fd = ::socket(AF_INET, type, 0);
  // Zero initialisation leaves the port at 0, which asks the kernel to choose a free one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  // Reads back the port that the kernel chose. It arrives in network byte order, hence the ntohs
  // on return.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class TestRelay {
 public:
  TestRelay(std::string listen_host, uint16_t port, uint16_t discovery_port, TestAuthority authority,
            std::vector<std::string> prefix = {})
      : m_host{std::move(listen_host)},
        m_port{port},
        m_discovery_port{discovery_port},
        m_authority{std::move(authority)},
        m_prefix{std::move(prefix)} {}

  // Starts it and waits until it listens.
  bool start() {
    std::vector<std::string> args = m_prefix;
    args.push_back(VELTO_RELAY_EXECUTABLE);
    for (const std::string& arg :
         {std::string{"--cert"}, m_authority.certificate.string(), std::string{"--key"},
          m_authority.key.string(), std::string{"--listen"}, m_host + ":" + std::to_string(m_port),
          std::string{"--discovery-port"}, std::to_string(m_discovery_port)})
      args.push_back(arg);
    // The first word is the program and the rest its arguments. With the prefix "ip netns exec
    // NAME" the program is "ip" and the relay's path becomes its fourth argument; without a prefix
    // the relay itself is the program.
    std::string program = args.front();
    args.erase(args.begin());
    // Drops the old child first. Assigning the new one directly would construct it while the old
    // object still existed.
    m_child.reset();
    m_child = std::make_unique<RunningChild>(ChildSpec{program, args, clean_environment(), ""}, m_dir.path());
    return wait_until([&] { return log().find("relay listening") != std::string::npos; },
                      std::chrono::seconds{20});
  }
  // Gone at once, as a relay whose machine dies.
  void kill() {
    if (!m_child) return;
    // The output must be copied before the reset below, which drops the child that log() reads it
    // from.
    m_past_log += m_child->err();
    m_child->send_signal(SIGKILL);
    (void)m_child->wait(std::chrono::seconds{10});
    m_child.reset();
  }
  std::string log() const { return m_past_log + (m_child ? m_child->err() : std::string{}); }
  // The caller supplies the host, which may differ from the listen address; only the port comes
  // from this object.
  std::string url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(m_port) + "/";
  }
  uint16_t port() const { return m_port; }
  uint16_t discovery_port() const { return m_discovery_port; }
  const TestAuthority& authority() const { return m_authority; }

 private:
  std::string m_host;
  uint16_t m_port;
  uint16_t m_discovery_port;
  TestAuthority m_authority;
  std::vector<std::string> m_prefix;
  // Declared before m_child, so on destruction the child goes first and the directory it was given
  // goes after it.
  TempDir m_dir;
  std::unique_ptr<RunningChild> m_child;
  std::string m_past_log;
};

}  // namespace velto::test
