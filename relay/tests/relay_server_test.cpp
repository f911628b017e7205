// The relay against hostile and careless peers, as the real velto-relay
// process under lowered limits: floods of silent, dripping and oversized
// greetings while a pair of real endpoints keeps talking through it; one
// address filling its table; proofs made for another relay or name; key
// updates; stopping and reloading with clients in every state; its command
// line. Every run ends with the relay's exit status checked.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "relay/tests/relay_process.h"
#include "src/p2p/endpoint.h"

namespace velto::relay_test {
namespace {

using Clock = std::chrono::steady_clock;

test::TestAuthority authority_in(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto authority = test::make_authority(dir, {"localhost", "127.0.0.1"});
  EXPECT_TRUE(authority.made) << "openssl could not make the test's certificates";
  return authority;
}

ClientSetup trusting(const test::TestAuthority& authority, std::string source = "127.0.0.1") {
  ClientSetup setup;
  setup.source = std::move(source);
  setup.ca = authority.ca.string();
  return setup;
}

// The relay's tests run in a network of their own when they can (see
// in_own_network.sh); only there may one drop traffic between two ports.
bool in_private_network() {
  const char* flag = std::getenv("VELTO_RELAY_TEST_OWN_NETWORK");
  return flag != nullptr && std::string_view{flag} == "1";
}

TEST(RelayCommandLine, AnswersVersionAndHelpAndRefusesBadValues) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* says;  // in standard output for exit code 0, else in standard error
  };
  const Case cases[] = {
      {"version", {"--version"}, 0, "velto-relay 0."},
      {"help", {"--help"}, 0, "--allow FILE"},
      {"help lists the limits", {"-h"}, 0, "--max-endpoints-per-source"},
      {"a cap of zero", {"--cert", "c", "--key", "k", "--max-endpoints", "0"}, 2, "not a valid value"},
      {"a queue smaller than a frame",
       {"--cert", "c", "--key", "k", "--queue-limit", "1000"},
       2,
       "not a valid value"},
      {"an unknown option", {"--bogus", "1"}, 2, "unknown option --bogus"},
      {"an option without its value", {"--cert"}, 2, "--cert needs a value"},
      {"no certificate", {"--listen", "8443"}, 2, "--cert and --key are required"},
      {"a certificate that is not there",
       {"--cert", "/nonexistent", "--key", "/nonexistent"},
       1,
       "could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = test::run_child({VELTO_RELAY_EXECUTABLE, c.args, test::clean_environment(), ""}, 20s);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    EXPECT_NE((c.exit_code == 0 ? outcome.out : outcome.err).find(c.says), std::string::npos)
        << outcome.out << outcome.err;
  }
}

// Two real endpoints with a QUIC connection through the relay, kept there:
// their direct packets are dropped, so every packet they exchange passes
// through the relay. One echoes what the other sends.
class SentinelPair {
 public:
  SentinelPair(const RelayProcess& relay, const test::TestAuthority& authority) {
    for (auto* endpoint : {&m_a, &m_b}) {
      p2p::EndpointConfig config;
      config.secret_key = p2p::generate_secret_key();
      config.alpns = {"velto/test/1"};
      config.bind_address = "127.0.0.1";
      config.relay_url = relay.url();
      config.relay_trust_file = authority.ca.string();
      config.relay_discovery_port = relay.discovery_port();
      auto bound = p2p::Endpoint::bind(std::move(config));
      if (!bound.ok()) return;
      *endpoint = std::move(*bound);
    }
    if (!test::wait_until([&] { return m_a->relay_connected() && m_b->relay_connected(); }, 20s)) return;
    const std::string script = fmt::format(
        "add table inet velto_sentinel\n"
        "add chain inet velto_sentinel out {{ type filter hook output priority 0 ; }}\n"
        "add rule inet velto_sentinel out udp sport {0} udp dport {1} drop\n"
        "add rule inet velto_sentinel out udp sport {1} udp dport {0} drop\n",
        m_a->port(), m_b->port());
    if (test::run_child({"/usr/sbin/nft", {"-f", "-"}, test::clean_environment(), script}).exit_code != 0)
      return;
    m_dropping = true;
    auto dialled =
        m_a->connect(p2p::PeerAddress{m_b->id(), relay.url(), {}}, "velto/test/1", Clock::now() + 20s);
    if (!dialled.ok()) return;
    m_connection = std::move(*dialled);
    bool timed_out = false;
    auto incoming = m_b->accept_until(Clock::now() + 10s, timed_out);
    if (!incoming) return;
    auto served = incoming->accept();
    if (!served.ok()) return;
    m_served = std::move(*served);
    auto stream = m_connection->open_bi();
    if (!stream.ok()) return;
    m_stream = std::move(*stream);
    m_echo = std::thread{[this] {
      auto other = m_served->accept_bi(Clock::now() + 20s);
      if (!other.ok()) return;
      char buffer[256];
      for (;;) {
        auto n = other->recv->read_some_until(buffer, Clock::now() + 60s);
        if (!n.ok() || *n == 0) return;
        if (!other->send->write_some(std::string_view{buffer, *n}).ok()) return;
      }
    }};
    m_ready = true;
  }
  ~SentinelPair() {
    if (m_a) m_a->close();
    if (m_b) m_b->close();
    if (m_echo.joinable()) m_echo.join();
    if (m_dropping)
      (void)test::run_child(
          {"/usr/sbin/nft", {"delete", "table", "inet", "velto_sentinel"}, test::clean_environment(), ""});
  }
  bool ready() const { return m_ready; }
  bool dropping() const { return m_dropping; }
  // One message there and back through the relay, within 10 s.
  bool round_trip(int number) {
    const std::string message = fmt::format("sentinel {:06}", number);
    if (!m_stream.send->write_some(std::string_view{message}).ok()) return false;
    std::string echoed;
    char buffer[256];
    while (echoed.size() < message.size()) {
      auto n = m_stream.recv->read_some_until(buffer, Clock::now() + 10s);
      if (!n.ok() || *n == 0) return false;
      echoed.append(buffer, *n);
    }
    return echoed == message;
  }
  bool still_relayed() const { return m_connection && m_connection->path() == p2p::PathKind::relay; }

 private:
  p2p::EndpointPtr m_a, m_b;
  p2p::ConnectionPtr m_connection, m_served;
  p2p::BiStream m_stream;
  std::thread m_echo;
  bool m_dropping = false;
  bool m_ready = false;
};

TEST(RelayUnderLoad, ASentinelPairKeepsTalkingThroughSilentDrippingAndOversizedGreetings) {
  if (!in_private_network())
    GTEST_SKIP() << "needs a network of its own (root, unshare) to keep the pair relayed";
  test::TempDir dir;
  auto authority = authority_in(dir.path());
  // A handful of threads and 512 descriptors: a thread or a descriptor per
  // connection would run out within the first second of this flood.
  RelayProcess relay{
      authority,
      {"--greeting-timeout", "3", "--max-greetings", "400", "--max-greetings-per-source", "40"},
      Limits{16u, std::pair{256u, 512u}}};
  ASSERT_TRUE(relay.start()) << relay.log();
  // It raised its soft limit to the hard one and fitted its caps into it.
  EXPECT_TRUE(relay.logged("512 file descriptors hold ")) << relay.log();

  SentinelPair pair{relay, authority};
  ASSERT_TRUE(pair.dropping()) << "nft could not keep the pair off their direct path";
  ASSERT_TRUE(pair.ready()) << relay.log();
  int trips = 0;
  ASSERT_TRUE(pair.round_trip(trips++));

  // Silent: connections that never say a word, far more than one address may hold in greeting.
  std::vector<int> silent;
  for (int i = 0; i < 300; ++i)
    if (int fd = connect_from("127.0.0.2", relay.port()); fd >= 0) silent.push_back(fd);
  // Dripping: a TLS record announced, then one byte of it every 200 ms.
  std::atomic<int> dripping_cut{0};
  std::atomic<bool> dripping_done{false};
  std::vector<std::thread> drippers;
  const auto dripping_since = Clock::now();
  std::atomic<int64_t> latest_cut_ms{0};
  for (int i = 0; i < 20; ++i) {
    drippers.emplace_back([&] {
      int fd = connect_from("127.0.0.4", relay.port());
      if (fd < 0) return;
      const std::string record = std::string{"\x16\x03\x01\x02\x00", 5} + std::string(512, '\x01');
      for (size_t at = 0; at < record.size() && !dripping_done; ++at) {
        if (::send(fd, &record[at], 1, MSG_NOSIGNAL) != 1 || closed_by_relay(fd, 200ms)) {
          ++dripping_cut;
          const auto ms =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dripping_since);
          latest_cut_ms = std::max<int64_t>(latest_cut_ms, ms.count());
          break;
        }
      }
      ::close(fd);
    });
  }
  // Oversized: a proof frame that announces 65535 bytes is refused on its header alone.
  int oversized_refused = 0;
  for (int i = 0; i < 20; ++i) {
    RawClient client{relay.port(), trusting(authority, "127.0.0.5")};
    if (!client.ready() || !client.challenge()) continue;
    client.send(std::string{"\x02\xff\xff", 3});
    if (client.answer() == "refused: no proof of an endpoint id") ++oversized_refused;
  }
  EXPECT_EQ(oversized_refused, 20);

  // Meanwhile the relay serves: the pair talks, a newcomer from another address is welcomed,
  // and the relay does not spin on the connections it holds.
  const auto cpu_before = relay.cpu_time();
  const auto measured_since = Clock::now();
  while (Clock::now() - measured_since < 2s) {
    EXPECT_TRUE(pair.round_trip(trips++));
    std::this_thread::sleep_for(50ms);
  }
  const auto cpu_used = relay.cpu_time() - cpu_before;
  EXPECT_LT(cpu_used, 1000ms) << "the relay used " << cpu_used.count() << " ms of CPU in 2 s";
  {
    RawClient newcomer{relay.port(), trusting(authority, "127.0.0.3")};
    EXPECT_EQ(newcomer.authenticate(p2p::generate_secret_key()), "welcome") << relay.log();
  }
  // The greeting deadline is one for the whole greeting, however the bytes drip.
  for (auto& dripper : drippers) dripper.join();
  dripping_done = true;
  EXPECT_EQ(dripping_cut, 20);
  EXPECT_LT(latest_cut_ms, 9000) << "a dripping greeting lived " << latest_cut_ms << " ms";
  // Silent connections beyond the per-address cap were closed at once, the others at the deadline.
  int closed = 0;
  for (int fd : silent) closed += closed_by_relay(fd, 100ms) ? 1 : 0;
  EXPECT_GE(closed, 250);
  EXPECT_TRUE(test::wait_until(
      [&] {
        int now_closed = 0;
        for (int fd : silent) now_closed += closed_by_relay(fd, 0ms) ? 1 : 0;
        return now_closed == static_cast<int>(silent.size());
      },
      10s));
  for (int fd : silent) ::close(fd);
  EXPECT_TRUE(pair.round_trip(trips++));
  EXPECT_TRUE(pair.still_relayed());
  // Under the flood the log summarises instead of writing a line per connection.
  EXPECT_TRUE(relay.logged("more connections in the last second")) << relay.log();
  EXPECT_EQ(relay.stop(), 0) << relay.log();
}

TEST(RelayAdmission, OneAddressCannotFillTheTableAnotherIsStillWelcomed) {
  test::TempDir dir;
  auto authority = authority_in(dir.path());
  RelayProcess relay{authority, {"--max-endpoints", "6", "--max-endpoints-per-source", "3"}};
  ASSERT_TRUE(relay.start()) << relay.log();
  struct Step {
    const char* source;
    const char* expected;
  };
  const Step steps[] = {
      {"127.0.0.2", "welcome"},
      {"127.0.0.2", "welcome"},
      {"127.0.0.2", "welcome"},
      {"127.0.0.2", "refused: the relay is full for this address"},
      {"127.0.0.2", "refused: the relay is full for this address"},
      {"127.0.0.3", "welcome"},
      {"127.0.0.3", "welcome"},
      {"127.0.0.3", "welcome"},
      {"127.0.0.4", "refused: the relay is full"},
  };
  std::vector<std::unique_ptr<RawClient>> kept;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string{step.source} + " " + step.expected);
    auto client = std::make_unique<RawClient>(relay.port(), trusting(authority, step.source));
    ASSERT_TRUE(client->ready());
    EXPECT_EQ(client->authenticate(p2p::generate_secret_key()), step.expected);
    if (std::string_view{step.expected} == "welcome") kept.push_back(std::move(client));
  }
  // A place that frees up is taken again.
  kept.erase(kept.begin());
  ASSERT_TRUE(test::wait_until([&] { return relay.logged(" left ("); }, 10s)) << relay.log();
  RawClient later{relay.port(), trusting(authority, "127.0.0.4")};
  EXPECT_EQ(later.authenticate(p2p::generate_secret_key()), "welcome");
  EXPECT_EQ(relay.stop(), 0) << relay.log();
}

TEST(RelayAdmission, SilentConnectionsThatFillTheGreetingsMakeRoomForANewcomer) {
  test::TempDir dir;
  auto authority = authority_in(dir.path());
  RelayProcess relay{authority, {"--max-greetings", "8", "--max-greetings-per-source", "4"}};
  ASSERT_TRUE(relay.start()) << relay.log();
  // Two addresses take every place, each as many as one address may.
  std::vector<int> silent;
  for (const char* source : {"127.0.0.2", "127.0.0.3"})
    for (int i = 0; i < 5; ++i) silent.push_back(connect_from(source, relay.port()));
  // The fifth of each was one too many for its address.
  EXPECT_TRUE(closed_by_relay(silent[4], 5s));
  EXPECT_TRUE(closed_by_relay(silent[9], 5s));
  EXPECT_FALSE(closed_by_relay(silent[5], 0ms));
  // A newcomer takes the oldest one's place, and proves its id well within the deadline.
  RawClient newcomer{relay.port(), trusting(authority, "127.0.0.4")};
  ASSERT_TRUE(newcomer.ready()) << relay.log();
  EXPECT_EQ(newcomer.authenticate(p2p::generate_secret_key()), "welcome");
  EXPECT_TRUE(closed_by_relay(silent[0], 5s));
  EXPECT_TRUE(relay.logged("its place in greeting went to a newer connection")) << relay.log();
  for (int fd : silent) ::close(fd);
  EXPECT_EQ(relay.stop(), 0) << relay.log();
}

TEST(RelayAdmission, ReceiversThatNeverReadPinNoMoreThanTheirSourcesQueue) {
  test::TempDir dir;
  auto authority = authority_in(dir.path());
  // Each receiver's queue could take a MiB; the two of one source may take one MiB together.
  constexpr size_t queue_limit = 1024 * 1024, source_limit = 1024 * 1024, socket_buffer = 64 * 1024;
  RelayProcess relay{authority,
                     {"--queue-limit", std::to_string(queue_limit), "--source-queue-limit",
                      std::to_string(source_limit), "--socket-buffer", std::to_string(socket_buffer)}};
  ASSERT_TRUE(relay.start()) << relay.log();
  // Two receivers of one address that take (almost) nothing, a sender, and a witness that reads.
  ClientSetup stingy = trusting(authority, "127.0.0.2");
  stingy.receive_buffer = 4096;
  RawClient first{relay.port(), stingy}, second{relay.port(), stingy};
  RawClient sender{relay.port(), trusting(authority, "127.0.0.3")};
  RawClient witness{relay.port(), trusting(authority, "127.0.0.4")};
  const p2p::SecretKey first_key = p2p::generate_secret_key(), second_key = p2p::generate_secret_key(),
                       sender_key = p2p::generate_secret_key(), witness_key = p2p::generate_secret_key();
  ASSERT_EQ(first.authenticate(first_key), "welcome");
  ASSERT_EQ(second.authenticate(second_key), "welcome");
  ASSERT_EQ(sender.authenticate(sender_key), "welcome");
  ASSERT_EQ(witness.authenticate(witness_key), "welcome");
  const std::string payload(16000, 'p');
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(sender.send_packet(p2p::public_key_of(first_key), payload));
    ASSERT_TRUE(sender.send_packet(p2p::public_key_of(second_key), payload));
  }
  // The relay takes a connection's frames in order: once the witness has its
  // packet, every packet before it was queued or dropped.
  ASSERT_TRUE(sender.send_packet(p2p::public_key_of(witness_key), "done"));
  auto done = witness.next();
  ASSERT_TRUE(done) << relay.log();
  size_t received = 0;
  for (RawClient* receiver : {&first, &second}) {
    receiver->set_patience(1500ms);
    while (auto frame = receiver->next()) received += relay::k_header_size + frame->body.size();
  }
  // What the receivers got is what their source's queue held plus what the
  // sockets between held (the kernel doubles a buffer's size for its overhead).
  const size_t sockets = 2 * (2 * socket_buffer + 2 * 4096 + 64 * 1024);
  EXPECT_GE(received, source_limit) << received;
  EXPECT_LT(received, source_limit + sockets) << received;
  EXPECT_EQ(relay.stop(), 0) << relay.log();
}

TEST(RelayAdmission, AtItsDescriptorLimitTheRelayTellsNewcomersItIsFull) {
  test::TempDir dir;
  auto authority = authority_in(dir.path());
  // 64 descriptors cannot hold the default 1024 endpoints: the relay fits its caps into them.
  RelayProcess relay{authority, {}, Limits{std::nullopt, std::pair{64u, 64u}}};
  ASSERT_TRUE(relay.start()) << relay.log();
  ASSERT_TRUE(relay.logged("64 file descriptors hold 24 endpoints and 8 connections in greeting"))
      << relay.log();
  std::vector<std::unique_ptr<RawClient>> kept;
  int welcomed = 0, told_full = 0;
  for (int i = 0; i < 30; ++i) {
    kept.push_back(std::make_unique<RawClient>(relay.port(), trusting(authority)));
    ASSERT_TRUE(kept.back()->ready()) << i << "\n" << relay.log();
    const std::string answer = kept.back()->authenticate(p2p::generate_secret_key());
    welcomed += answer == "welcome" ? 1 : 0;
    told_full += answer == "refused: the relay is full" ? 1 : 0;
  }
  EXPECT_EQ(welcomed, 24);
  EXPECT_EQ(told_full, 6);
  EXPECT_EQ(relay.stop(), 0) << relay.log();
}

TEST(RelayProofCheck, AProofMadeForAnotherRelayOrAnotherNameIsRefused) {
  test::TempDir dir;
  auto authority = authority_in(dir.path());
  RelayProcess relay_a{authority};
  RelayProcess relay_b{authority};
  ASSERT_TRUE(relay_a.start()) << relay_a.log();
  ASSERT_TRUE(relay_b.start()) << relay_b.log();
  const p2p::SecretKey key = p2p::generate_secret_key();

  enum class Move {
    honest_by_name,
    honest_by_address,
    challenge_of_b_signed_over_a,
    name_not_in_certificate,
    signed_for_another_name
  };
  struct Case {
    const char* name;
    Move move;
    const char* expected;
  };
  const Case cases[] = {
      {"an honest proof over the name asked for", Move::honest_by_name, "welcome"},
      {"an honest proof of an endpoint that dialled an address", Move::honest_by_address, "welcome"},
      {"B's challenge signed over a connection to A", Move::challenge_of_b_signed_over_a,
       "refused: the proof does not hold"},
      {"a name the certificate does not hold", Move::name_not_in_certificate,
       "refused: the proof names another relay"},
      {"signed for another name than asked", Move::signed_for_another_name,
       "refused: the proof does not hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSetup setup = trusting(authority);
    if (c.move == Move::honest_by_address) setup.server_name.reset();
    if (c.move == Move::name_not_in_certificate) {
      setup.server_name = "relay.elsewhere.example";
      setup.verify = false;
    }
    RawClient to_b{relay_b.port(), setup};
    ASSERT_TRUE(to_b.ready());
    auto challenge = to_b.challenge();
    ASSERT_TRUE(challenge);
    std::string host = setup.server_name.value_or("");
    relay::Binding binding = to_b.binding();
    std::optional<RawClient> to_a;
    if (c.move == Move::challenge_of_b_signed_over_a) {
      // A relay in the middle: B's challenge, signed by the endpoint over its connection to A.
      to_a.emplace(relay_a.port(), trusting(authority));
      ASSERT_TRUE(to_a->ready() && to_a->challenge());
      binding = to_a->binding();
    }
    if (c.move == Move::signed_for_another_name) host = "relay.elsewhere.example";
    ASSERT_TRUE(to_b.send(RawClient::proof(key, *challenge, host, binding)));
    EXPECT_EQ(to_b.answer(), c.expected);
  }
  EXPECT_EQ(relay_a.stop(), 0) << relay_a.log();
  EXPECT_EQ(relay_b.stop(), 0) << relay_b.log();
}

TEST(RelayTls, KeyUpdatesFromEndpointsKeepTheirConnections) {
  test::TempDir dir;
  auto authority = authority_in(dir.path());
  RelayProcess relay{authority};
  ASSERT_TRUE(relay.start()) << relay.log();
  const p2p::SecretKey x_key = p2p::generate_secret_key(), y_key = p2p::generate_secret_key();
  RawClient x{relay.port(), trusting(authority)};
  RawClient y{relay.port(), trusting(authority)};
  ASSERT_EQ(x.authenticate(x_key), "welcome");
  ASSERT_EQ(y.authenticate(y_key), "welcome");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A KeyUpdate that asks the relay to update its keys too, then a packet on the new keys.
    for (auto [from, to, to_key, from_key] :
         {std::tuple{&x, &y, y_key, x_key}, std::tuple{&y, &x, x_key, y_key}}) {
      ASSERT_EQ(gnutls_session_key_update(from->session(), GNUTLS_KU_PEER), 0);
      const std::string payload = fmt::format("after key update {}", round);
      ASSERT_TRUE(from->send_packet(p2p::public_key_of(to_key), payload));
      auto frame = to->next();
      ASSERT_TRUE(frame) << relay.log();
      auto body = relay::parse_peer_body(frame->body);
      ASSERT_TRUE(body);
      EXPECT_EQ(body->peer, p2p::public_key_of(from_key).bytes);
      EXPECT_EQ(body->payload, payload);
    }
  }
  EXPECT_FALSE(relay.logged(" left (")) << relay.log();
  EXPECT_EQ(relay.stop(), 0) << relay.log();
}

TEST(RelayTls, AnEndpointThatDoesNotTrustTheCertificateIsLoggedAsSuch) {
  test::TempDir dir;
  auto authority = authority_in(dir.path());
  auto other = authority_in(dir.path() / "other");
  RelayProcess relay{authority};
  ASSERT_TRUE(relay.start()) << relay.log();
  // A real endpoint that trusts another authority than the relay's.
  p2p::EndpointConfig config;
  config.secret_key = p2p::generate_secret_key();
  config.alpns = {"velto/test/1"};
  config.bind_address = "127.0.0.1";
  config.relay_url = relay.url();
  config.relay_trust_file = other.ca.string();
  config.relay_discovery_port = relay.discovery_port();
  auto endpoint = p2p::Endpoint::bind(std::move(config));
  ASSERT_TRUE(endpoint.ok());
  EXPECT_TRUE(
      test::wait_until([&] { return relay.logged("it does not trust this relay's certificate"); }, 20s))
      << relay.log();
  EXPECT_FALSE((*endpoint)->relay_connected());
  (*endpoint)->close();
  EXPECT_EQ(relay.stop(), 0) << relay.log();
}

TEST(RelayStop, SigtermEndsTheRelayWithinTwoSecondsWhateverItsClientsDo) {
  test::TempDir dir;
  auto authority = authority_in(dir.path());
  RelayProcess relay{authority};
  ASSERT_TRUE(relay.start()) << relay.log();
  RawClient endpoint{relay.port(), trusting(authority)};
  ASSERT_EQ(endpoint.authenticate(p2p::generate_secret_key()), "welcome");
  std::vector<int> silent, half_hello;
  for (int i = 0; i < 30; ++i) silent.push_back(connect_from("127.0.0.2", relay.port()));
  for (int i = 0; i < 10; ++i) {
    int fd = connect_from("127.0.0.3", relay.port());
    ::send(fd, "\x16\x03\x01\x02\x00\x01", 6, MSG_NOSIGNAL);
    half_hello.push_back(fd);
  }
  std::vector<std::unique_ptr<RawClient>> without_proof;
  for (int i = 0; i < 5; ++i) {
    without_proof.push_back(std::make_unique<RawClient>(relay.port(), trusting(authority, "127.0.0.4")));
    ASSERT_TRUE(without_proof.back()->challenge());
  }
  const auto since = Clock::now();
  relay.send_signal(SIGTERM);
  auto outcome = relay.wait(10s);
  const auto took = Clock::now() - since;
  ASSERT_TRUE(outcome) << relay.log();
  EXPECT_EQ(outcome->exit_code, 0) << relay.log();
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(relay.logged("relay stopped")) << relay.log();
  for (int fd : silent) ::close(fd);
  for (int fd : half_hello) ::close(fd);
}

TEST(RelayReload, SighupRereadsCertificateAndAllowListWithoutCuttingEndpoints) {
  test::TempDir dir;
  auto first = authority_in(dir / "first");
  auto second = authority_in(dir / "second");
  // The relay reads its certificate where an operator's renewal writes the new one.
  const auto served = dir / "served";
  std::filesystem::create_directories(served);
  test::TestAuthority serving{first.ca, served / "relay.pem", served / "relay-key.pem", true};
  std::filesystem::copy_file(first.certificate, serving.certificate);
  std::filesystem::copy_file(first.key, serving.key);
  const p2p::SecretKey x_key = p2p::generate_secret_key(), y_key = p2p::generate_secret_key(),
                       z_key = p2p::generate_secret_key();
  auto id_line = [](const p2p::SecretKey& key) {
    return p2p::endpoint_id_to_string(p2p::public_key_of(key)) + "\n";
  };
  const auto allow = dir / "allowed.txt";
  std::ofstream{allow} << "# machines of this relay\n" << id_line(x_key) << "\n" << id_line(y_key);
  RelayProcess relay{serving, {"--allow", allow.string()}};
  ASSERT_TRUE(relay.start()) << relay.log();

  RawClient x{relay.port(), trusting(first)};
  RawClient y{relay.port(), trusting(first)};
  ASSERT_EQ(x.authenticate(x_key), "welcome");
  ASSERT_EQ(y.authenticate(y_key), "welcome");
  {
    RawClient z{relay.port(), trusting(first)};
    EXPECT_EQ(z.authenticate(z_key), "refused: this relay does not serve this endpoint");
  }

  // A renewed certificate of another authority, and a list without y but with z.
  std::filesystem::copy_file(second.certificate, serving.certificate,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(second.key, serving.key, std::filesystem::copy_options::overwrite_existing);
  std::ofstream{allow, std::ios::trunc} << id_line(x_key) << id_line(z_key);
  relay.send_signal(SIGHUP);
  ASSERT_TRUE(test::wait_until([&] { return relay.logged("allow-list re-read: 2 endpoint ids"); }, 10s))
      << relay.log();
  EXPECT_TRUE(relay.logged("certificate and key re-read")) << relay.log();

  // y is off the list and cut; x stays; new connections get the new certificate.
  EXPECT_FALSE(y.next());
  RawClient stale_trust{relay.port(), trusting(first)};
  EXPECT_FALSE(stale_trust.ready());
  RawClient z{relay.port(), trusting(second)};
  ASSERT_TRUE(z.ready());
  ASSERT_EQ(z.authenticate(z_key), "welcome");
  ASSERT_TRUE(x.send_packet(p2p::public_key_of(z_key), "still here"));
  auto frame = z.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(relay::parse_peer_body(frame->body)->payload, "still here");

  // A list that does not read is not taken: the relay keeps the one it has.
  std::ofstream{allow, std::ios::trunc} << id_line(x_key) << "not an id\n";
  relay.send_signal(SIGHUP);
  ASSERT_TRUE(test::wait_until([&] { return relay.logged("kept the allow-list: "); }, 10s)) << relay.log();
  ASSERT_TRUE(z.send_packet(p2p::public_key_of(x_key), "both still here"));
  frame = x.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(relay::parse_peer_body(frame->body)->payload, "both still here");
  EXPECT_EQ(relay.stop(), 0) << relay.log();
}

}  // namespace
}  // namespace velto::relay_test
