// A terminal host served on 127.0.0.1 for end-to-end tests, with a fixed
// token, and clients that have passed its greeting.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/host_core.h"
#include "host/server.h"
#include "tests/support/loopback_client.h"

namespace velto::test {

class TestHost {
 public:
  static constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

  TestHost() : TestHost(host::HostConfig{}) {}
  // A host with a configuration of the test's own (a short grace, say); the
  // token is always `token`.
  explicit TestHost(host::HostConfig config);
  ~TestHost();

  uint16_t port() const { return m_server->port(); }
  host::HostCore& core() { return *m_core; }
  const std::shared_ptr<host::HostCore>& shared_core() const { return m_core; }

  LoopbackClient client(bool velto = false, std::optional<std::string> name = std::nullopt) {
    return LoopbackClient::greeted(port(), token, velto, std::move(name));
  }

  // Stops the server: every connection ends and every client departs.
  void stop() { m_server.reset(); }

 private:
  std::shared_ptr<host::HostCore> m_core;
  std::unique_ptr<host::HostServer> m_server;
};

}  // namespace velto::test
