// A server with two addresses of each family, bound to every address: a
// client that dials either of them gets its answers from the address it
// dialled, so the connection comes up whichever one it is.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "src/p2p/endpoint.h"
#include "src/tests/netns/net_lab.h"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

p2p::EndpointPtr bind_in(const TwoAddressLan& lan, const std::string& name, std::string bind_address) {
  p2p::EndpointPtr endpoint;
  lan.run_in(name, [&] {
    p2p::EndpointConfig config;
    config.secret_key = p2p::generate_secret_key();
    config.alpns = {"velto/test/1"};
    config.bind_address = std::move(bind_address);
    auto bound = p2p::Endpoint::bind(std::move(config));
    if (bound) endpoint = std::move(*bound);
  });
  return endpoint;
}

TEST(TwoAddresses, ADialToEitherAddressOfTheServerConnects) {
  TwoAddressLan lan;
  ASSERT_TRUE(lan.ready()) << lan.error();
  struct Case {
    const char* name;
    const char* client_bind;  // the client's socket: dual-stack, or bound to its IPv4 address
    const char* server_address;
  };
  const Case cases[] = {
      {"the first IPv4 address", "::", "10.9.0.1"},
      {"the second IPv4 address", "::", "10.9.0.2"},
      {"the second IPv4 address from a client bound to one address", "10.9.0.5", "10.9.0.2"},
      {"the first IPv6 address", "::", "[fd00:9::1]"},
      {"the second IPv6 address", "::", "[fd00:9::2]"},
  };
  auto server = bind_in(lan, "s", "::");
  ASSERT_TRUE(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = bind_in(lan, "c", c.client_bind);
    ASSERT_TRUE(client);
    const std::string dialled = std::string{c.server_address} + ":" + std::to_string(server->port());
    p2p::ConnectionPtr accepted;
    std::thread accepting{[&] {
      bool timed_out = false;
      if (auto incoming = server->accept_until(p2p::Clock::now() + 8s, timed_out))
        if (auto connection = incoming->accept(); connection.ok()) accepted = *connection;
    }};
    auto connected = client->connect(p2p::PeerAddress{server->id(), std::nullopt, {dialled}}, "velto/test/1",
                                     p2p::Clock::now() + 8s);
    accepting.join();
    if (!connected.ok()) {
      ADD_FAILURE() << "dialling " << dialled << ": " << connected.error().message;
      continue;
    }
    EXPECT_EQ((*connected)->remote_address(), dialled);
    EXPECT_TRUE(accepted) << "the server took no connection";
  }
}

}  // namespace
}  // namespace velto::test
