// The peer-to-peer endpoint over loopback: streams both ways, the key check
// of a dial, protocol negotiation, close codes, and closing the endpoint.

#include "src/p2p/endpoint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

namespace velto::p2p {
namespace {

using namespace std::chrono_literals;

// Turns a duration into a fixed point in time, counted from this call. A deadline that is kept and
// used twice is therefore not renewed.
Deadline in(std::chrono::milliseconds d) {
  return Clock::now() + d;
}

// Each endpoint gets a new key and so an id of its own. No port is asked for, which is why
// address_of() reads it from the endpoint. A failed bind is recorded and gives nullptr, so callers
// assert on the result.
EndpointPtr bind_loopback(std::vector<std::string> alpns = {"velto/test/1", "velto/test/2"}) {
  EndpointConfig config;
  config.secret_key = generate_secret_key();
  config.alpns = std::move(alpns);
  config.bind_address = "127.0.0.1";
  auto endpoint = Endpoint::bind(std::move(config));
  EXPECT_TRUE(endpoint.ok()) << (endpoint.ok() ? "" : endpoint.error().message);
  return endpoint.ok() ? std::move(*endpoint) : nullptr;
}

PeerAddress address_of(const Endpoint& endpoint) {
  return PeerAddress{endpoint.id(), std::nullopt, {"127.0.0.1:" + std::to_string(endpoint.port())}};
}

// Reads until a read returns 0, the end of the stream, which comes only once the other side has
// called finish(). The ten seconds start anew with each read, so they limit a stall and not the
// whole transfer.
std::string read_all(RecvStream& stream) {
  std::string out;
  char buffer[8192];
  for (;;) {
    auto n = stream.read_some_until(buffer, in(10s));
    if (!n.ok()) {
      ADD_FAILURE() << n.error().text();
      return out;
    }
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

// Accepting takes two steps: the incoming connection is awaited, then accepted. Either failure is
// recorded here and gives nullptr, so callers only need to assert on the pointer.
ConnectionPtr accept_one(Endpoint& endpoint) {
  bool timed_out = false;
  auto incoming = endpoint.accept_until(in(10s), timed_out);
  if (!incoming) {
    ADD_FAILURE() << "no incoming connection";
    return nullptr;
  }
  auto connection = incoming->accept();
  EXPECT_TRUE(connection.ok());
  return connection.ok() ? std::move(*connection) : nullptr;
}

// Both endpoints are set up alike; which one dials is decided by the test that calls connect(). A
// failed assertion in SetUp keeps the test's body from running.
class EndpointPair : public testing::Test {
 protected:
  void SetUp() override {
    dialer = bind_loopback();
    listener = bind_loopback();
    ASSERT_TRUE(dialer && listener);
  }
  EndpointPtr dialer;
  EndpointPtr listener;
};

TEST_F(EndpointPair, StreamCarriesBytesBothWaysAndNamesBothSides) {
  // Asks for the second of the listener's two protocols, so that simply taking the first on the
  // list would show below.
  auto dialed = dialer->connect(address_of(*listener), "velto/test/2", in(10s));
  ASSERT_TRUE(dialed.ok()) << dialed.error().message;
  auto accepted = accept_one(*listener);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->remote_id(), dialer->id());
  EXPECT_EQ((*dialed)->remote_id(), listener->id());
  EXPECT_EQ(accepted->alpn(), "velto/test/2");
  EXPECT_EQ((*dialed)->alpn(), "velto/test/2");

  // More than the stream and send windows, so that flow control must move.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // i * 7 alone repeats every 256 bytes, and i / 1000 shifts the pattern as it goes on: byte 0 is
  // 0, but byte 1024 is 7168 + 1, which is 1 as a byte. Lost or swapped blocks therefore change
  // the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);

  auto opened = (*dialed)->open_bi();
  ASSERT_TRUE(opened.ok());
  // Written from a second thread, because the data exceeds the windows and the write cannot finish
  // until this thread reads. Doing both in turn on one thread would block for good.
  auto writer = std::async(std::launch::async, [&] {
    auto sent = host::base::write_all(*opened->send, big);
    EXPECT_TRUE(sent.ok());
    EXPECT_TRUE(opened->send->finish().ok());
  });
  auto served = accepted->accept_bi(in(10s));
  ASSERT_TRUE(served.ok()) << served.error().message;
  std::string received = read_all(*served->recv);
  // Waits for the writer before its captured locals are used further, and passes on anything it
  // threw.
  writer.get();
  EXPECT_EQ(received.size(), big.size());
  EXPECT_TRUE(received == big);

  // The dialler has already finished its direction; the other one must still carry an answer, as
  // each direction ends by itself.
  ASSERT_TRUE(host::base::write_all(*served->send, std::string_view{"answer"}).ok());
  ASSERT_TRUE(served->send->flush().ok());
  ASSERT_TRUE(served->send->finish().ok());
  EXPECT_EQ(read_all(*opened->recv), "answer");
}

TEST_F(EndpointPair, ServingSideOpensTheStreamAndDiallerSeesItWithItsFirstBytes) {
  auto dialed = dialer->connect(address_of(*listener), "velto/test/1", in(10s));
  ASSERT_TRUE(dialed.ok()) << dialed.error().message;
  auto accepted = accept_one(*listener);
  ASSERT_TRUE(accepted);
  auto opened = accepted->open_bi();
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE((*dialed)->accept_bi(in(300ms)).ok()) << "a stream without bytes is not announced";
  ASSERT_TRUE(host::base::write_all(*opened->send, std::string_view{"\x02VELTO-HOST\x03"}).ok());
  auto seen = (*dialed)->accept_bi(in(10s));
  ASSERT_TRUE(seen.ok()) << seen.error().message;
  // Room for the 12 bytes of the mark: the byte 2, ten letters and hyphen, and the byte 3. There
  // is no terminator, so the length is given when the string is built.
  char mark[12];
  auto got = host::base::read_exact(*seen->recv, mark);
  ASSERT_TRUE(got.ok() && *got);
  EXPECT_EQ(std::string(mark, 12), "\x02VELTO-HOST\x03");
}

TEST_F(EndpointPair, DialFailsUnlessThePeerProvesTheDialledKey) {
  PeerAddress wrong = address_of(*listener);
  // The address stays right and only the id is replaced, by that of a key the listener does not
  // hold. The dial therefore reaches a live peer and has to fail on the key.
  wrong.id = public_key_of(generate_secret_key());
  auto dialed = dialer->connect(wrong, "velto/test/1", in(10s));
  ASSERT_FALSE(dialed.ok());
  EXPECT_EQ(dialed.error().kind, ErrorKind::handshake_failed) << dialed.error().message;
  EXPECT_NE(dialed.error().message.find("could not prove"), std::string::npos) << dialed.error().message;
  bool timed_out = false;
  // The serving side must not be offered a connection whose handshake failed.
  EXPECT_FALSE(listener->accept_until(in(300ms), timed_out).has_value());
}

TEST_F(EndpointPair, DialWithAProtocolThePeerDoesNotSpeakFails) {
  auto dialed = dialer->connect(address_of(*listener), "velto/other/9", in(10s));
  ASSERT_FALSE(dialed.ok());
  EXPECT_EQ(dialed.error().kind, ErrorKind::handshake_failed) << dialed.error().message;
  EXPECT_NE(dialed.error().message.find("application protocols"), std::string::npos)
      << dialed.error().message;
  bool timed_out = false;
  EXPECT_FALSE(listener->accept_until(in(300ms), timed_out).has_value());
}

TEST_F(EndpointPair, PeerSeesTheApplicationCloseCodeAndReason) {
  auto dialed = dialer->connect(address_of(*listener), "velto/test/1", in(10s));
  ASSERT_TRUE(dialed.ok()) << dialed.error().message;
  auto accepted = accept_one(*listener);
  ASSERT_TRUE(accepted);
  // A promise can be set only once, so this also relies on the callback being run a single time.
  // It is registered before the close, and the result is awaited because the callback may run on
  // another thread.
  std::promise<CloseInfo> seen;
  (*dialed)->on_closed([&](const CloseInfo& info) { seen.set_value(info); });
  accepted->close(1, "refused");

  ASSERT_TRUE((*dialed)->wait_closed(in(10s)));
  auto info = (*dialed)->close_info();
  ASSERT_TRUE(info);
  // The first flag tells the sides apart: true here, where the peer closed the connection, and
  // false below for the side that closed it. Code and reason are the same on both.
  EXPECT_EQ(*info, (CloseInfo{true, true, 1, "refused"}));
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), *info);
  EXPECT_EQ(accepted->close_info(), (CloseInfo{false, true, 1, "refused"}));
  auto stream = (*dialed)->accept_bi(in(1s));
  ASSERT_FALSE(stream.ok());
  // The error has to say that the connection is closed, not that the one second ran out.
  EXPECT_EQ(stream.error().kind, ErrorKind::closed);
}

TEST_F(EndpointPair, ClosingTheConnectionWakesABlockedReader) {
  auto dialed = dialer->connect(address_of(*listener), "velto/test/1", in(10s));
  ASSERT_TRUE(dialed.ok());
  auto accepted = accept_one(*listener);
  ASSERT_TRUE(accepted);
  auto opened = (*dialed)->open_bi();
  ASSERT_TRUE(opened.ok());
  // A stream is announced to the peer only with its first bytes, so without this one accept_bi()
  // would wait until its deadline.
  ASSERT_TRUE(host::base::write_all(*opened->send, std::string_view{"x"}).ok());
  auto served = accepted->accept_bi(in(10s));
  ASSERT_TRUE(served.ok());
  char byte;
  // Takes the only byte sent, so the next read finds nothing and has to wait.
  ASSERT_TRUE(served->recv->read_some(std::span<char>{&byte, 1}).ok());
  // This read has no deadline, so only the close can end it.
  auto reader = std::async(std::launch::async, [&] {
    return served->recv->read_some(std::span<char>{&byte, 1});
  });
  (*dialed)->close(0, "hung up");
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  // The reader has to get an error. A successful read of 0 bytes would look like a stream that the
  // peer had finished properly.
  EXPECT_FALSE(reader.get().ok());
  ASSERT_TRUE(accepted->wait_closed(in(5s)));
  EXPECT_EQ(accepted->close_info(), (CloseInfo{true, true, 0, "hung up"}));
}

TEST_F(EndpointPair, ClosingTheEndpointEndsAcceptAndItsConnections) {
  auto dialed = dialer->connect(address_of(*listener), "velto/test/1", in(10s));
  ASSERT_TRUE(dialed.ok());
  auto accepted = accept_one(*listener);
  ASSERT_TRUE(accepted);
  // Waits without a deadline, so it returns only through the close that follows.
  auto waiting = std::async(std::launch::async, [&] { return listener->accept().has_value(); });
  listener->close();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_TRUE(listener->is_closed());
  ASSERT_TRUE((*dialed)->wait_closed(in(10s)));
  // Closing the endpoint reaches the peer as an ordinary close with code 0 and no reason.
  EXPECT_EQ((*dialed)->close_info(), (CloseInfo{true, true, 0, ""}));
  auto again = listener->connect_start(address_of(*dialer), "velto/test/1");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::endpoint_closed);
}

TEST_F(EndpointPair, HangingUpADialInProgressEndsItsWait) {
  // Nobody answers on this port.
  EndpointPtr silent = bind_loopback();
  ASSERT_TRUE(silent);
  // Taken while the endpoint is still open; closing it then leaves an address that was valid but
  // where nobody answers.
  PeerAddress address = address_of(*silent);
  silent->close();
  auto started = dialer->connect_start(address, "velto/test/1");
  // Starting a dial succeeds even when no peer is there; the outcome comes from
  // wait_established().
  ASSERT_TRUE(started.ok());
  auto waiting = std::async(std::launch::async, [&] { return (*started)->wait_established(in(20s)); });
  // Still waiting after 200 ms shows that the dial had not already failed by itself. The wait's
  // own limit of 20 seconds lies well beyond the 5 allowed below, so it is the close that ends it.
  ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  (*started)->close(0, "hung up");
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto outcome = waiting.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, ErrorKind::closed);
}

TEST(EndpointDial, UnknownIdWithoutAddressIsNoAddress) {
  auto endpoint = bind_loopback();
  ASSERT_TRUE(endpoint);
  auto dialed =
      endpoint->connect_start(PeerAddress{public_key_of(generate_secret_key()), {}, {}}, "velto/test/1");
  // The refusal comes from connect_start() itself, before there is any connection to wait for.
  ASSERT_FALSE(dialed.ok());
  EXPECT_EQ(dialed.error().kind, ErrorKind::no_address);
}

TEST(EndpointDial, WaitingForAnAddressEndsWhenOneIsLearnedAtTheDeadlineOrAtClose) {
  auto dialer = bind_loopback();
  auto peer = bind_loopback();
  ASSERT_TRUE(dialer && peer);
  const auto start = Clock::now();
  EXPECT_FALSE(dialer->wait_for_address(peer->id(), in(150ms)));
  // Without the lower bound, a wait that gave up at once would pass as well.
  EXPECT_GE(Clock::now() - start, 150ms);

  // Found a little later (as local discovery does): the wait ends and the dial goes through.
  auto learned = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(200ms);
    dialer->add_address(peer->id(), "127.0.0.1:" + std::to_string(peer->port()));
  });
  EXPECT_TRUE(dialer->wait_for_address(peer->id(), in(10s)));
  learned.get();
  // The dial names no address at all, so it can succeed only through the one that add_address()
  // stored for this id.
  auto dialed = dialer->connect(PeerAddress{peer->id(), std::nullopt, {}}, "velto/test/1", in(10s));
  ASSERT_TRUE(dialed.ok()) << dialed.error().message;

  auto other = public_key_of(generate_secret_key());
  // A second, unknown id is needed, as the wait for the first would now return at once. Its 20
  // seconds outlast the limits below, so only close() can end it in time.
  auto waiting = std::async(std::launch::async, [&] { return dialer->wait_for_address(other, in(20s)); });
  ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  dialer->close();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

// Every address of 127.0.0.0/8 is this machine's: an endpoint bound to all
// of them, dialled at 127.0.0.2 by a peer at 127.0.0.1, would by the route
// answer from 127.0.0.1, which the peer does not take for the dialled one.
TEST(EndpointDial, AnEndpointOnEveryAddressAnswersFromTheAddressItWasDialledAt) {
  EndpointConfig config;
  config.secret_key = generate_secret_key();
  config.alpns = {"velto/test/1"};
  config.bind_address = "::";
  auto server = Endpoint::bind(std::move(config));
  ASSERT_TRUE(server.ok()) << server.error().message;
  auto client = bind_loopback();
  ASSERT_TRUE(client);
  const std::string dialled = "127.0.0.2:" + std::to_string((*server)->port());
  // Accepts on another thread while this one is held in connect(), so both sides make progress
  // together.
  auto accepting = std::async(std::launch::async, [&] { return accept_one(**server); });
  auto connected =
      client->connect(PeerAddress{(*server)->id(), std::nullopt, {dialled}}, "velto/test/1", in(10s));
  ASSERT_TRUE(connected.ok()) << connected.error().message;
  EXPECT_EQ((*connected)->remote_address(), dialled);
  EXPECT_TRUE(accepting.get());
}

TEST(EndpointConfigRules, RelayIsRecordedAndLongUserDataRefused) {
  EndpointConfig config;
  config.secret_key = generate_secret_key();
  config.alpns = {"velto/test/1"};
  config.bind_address = "127.0.0.1";
  config.relay_url = "https://relay.example.org/";
  // Passed as a copy, not moved as elsewhere, because the checks below compare with config and the
  // last one binds it again.
  auto endpoint = Endpoint::bind(config);
  ASSERT_TRUE(endpoint.ok());
  EXPECT_EQ((*endpoint)->relay_url(), config.relay_url);
  EXPECT_EQ((*endpoint)->id(), public_key_of(config.secret_key));
  // The limit itself is allowed: k_max_user_data characters are accepted and one more is refused.
  EXPECT_FALSE((*endpoint)->set_user_data(std::string(k_max_user_data + 1, 'x')));
  EXPECT_TRUE((*endpoint)->set_user_data(std::string(k_max_user_data, 'x')));
  // With the rest of the configuration as it was for the bind that worked, the empty protocol list
  // is what has to be refused.
  config.alpns.clear();
  EXPECT_FALSE(Endpoint::bind(config).ok());
}

}  // namespace
}  // namespace velto::p2p
