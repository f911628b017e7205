/*
 * Starts a host core and a server for it on a new listener, and on the way down stops the server
 * before it joins the core's departure threads.
 */
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

namespace velto::test {

TestHost::TestHost(host::HostConfig config) {
  config.token = std::string{token};
  m_core = std::make_shared<host::HostCore>(std::move(config));
  auto listener = host::open_listener();
  if (!listener) {
    ADD_FAILURE() << "no listener: " << listener.error().text();
    return;
  }
  auto server = host::HostServer::start(std::move(listener).value(), m_core);
  if (!server) {
    ADD_FAILURE() << "no server: " << server.error().text();
    return;
  }
  m_server = std::move(server).value();
}

TestHost::~TestHost() {
  // Does nothing after stop() or a failed start, when m_server is already null.
  m_server.reset();
  m_core->departure_threads.join_all();
}

}  // namespace velto::test
