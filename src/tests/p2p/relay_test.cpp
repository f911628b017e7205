// Endpoints that reach each other through a relay (the real velto-relay on
// loopback, with a certificate of the test's own authority): the dial by id
// alone, the move to a direct path, the relay's refusals of senders that do
// not prove their id, its address discovery, and the remembered addresses a
// dial tries in turn.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "src/p2p/endpoint.h"
#include "src/p2p/net_address.h"
#include "src/p2p/relay_client.h"
#include "src/p2p/relay_protocol.h"
#include "src/p2p/relay_stream.h"
#include "src/tests/db/db_test_support.h"
#include "src/tests/p2p/test_relay.h"

namespace velto::p2p {
namespace {

using namespace std::chrono_literals;
namespace relay = p2p::relay;

// Turns a duration into a point in time counted from the call, so each use in a test starts a new
// allowance instead of sharing one.
Deadline in(std::chrono::milliseconds d) {
  return Clock::now() + d;
}

TEST(NetAddressText, ParsesAndWritesBothFamilies) {
  struct Case {
    const char* text;
    bool valid;
    const char* written;  // null: the same text
  };
  // Ports 0 and 65536 lie just outside the valid range. An IPv6 address needs brackets because
  // 2001:db8::1:443 can be read as an address without a port. The IPv4-mapped form is written back
  // as plain IPv4, which leaves one text for one address.
  const Case cases[] = {
      {"192.0.2.7:7842", true, nullptr},
      {"[2001:db8::1]:443", true, nullptr},
      {"[::ffff:192.0.2.7]:9", true, "192.0.2.7:9"},
      {"[fe80::1%1]:5000", true, nullptr},
      {"192.0.2.7", false, nullptr},
      {"192.0.2.7:0", false, nullptr},
      {"192.0.2.7:65536", false, nullptr},
      {"2001:db8::1:443", false, nullptr},
      {"[2001:db8::1]443", false, nullptr},
      {"[nonsense]:1", false, nullptr},
      // Only a link-local address names an interface: on another, the name
      // would make a second path to the same address.
      {"[2001:db8::1%1]:443", false, nullptr},
      {"[::ffff:192.0.2.7%1]:9", false, nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = detail::parse_net_address(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    if (!parsed) continue;
    std::string written = detail::to_text(*parsed);
    // Interface 1 comes back under whatever name this machine gives it, for example lo, so only
    // the part before the name can be compared.
    if (std::string{c.text}.find("%1") != std::string::npos) {
      // The interface is written by name when it has one.
      EXPECT_TRUE(written.starts_with("[fe80::1%")) << written;
      continue;
    }
    EXPECT_EQ(written, c.written ? c.written : c.text);
  }
  // What follows a zero byte would go unread by the system's parsers.
  using namespace std::string_view_literals;
  // The sv suffix matters: it keeps the full length, zero byte included. As a plain C string the
  // text would stop at the zero and be refused merely for its missing port.
  EXPECT_FALSE(detail::parse_net_address("[fe80::1%lo\0junk]:5000"sv));
  EXPECT_FALSE(detail::parse_net_address("192.0.2.7\0junk:9"sv));
  // The relay's paths never look like a real address.
  auto synthetic = detail::relay_path_address(7);
  // Slot 7 goes into a synthetic address and comes out again, while an ordinary IPv6 address gives
  // no slot. Code that holds just an address can therefore tell the two apart.
  EXPECT_EQ(detail::relay_slot_of(synthetic), 7u);
  EXPECT_FALSE(detail::relay_slot_of(*detail::parse_net_address("[2001:db8::1]:443")));
}

TEST(RelayAddressLists, EveryAddressTheReaderTakesIsSent) {
  // 33 lines of the longest length a reader takes: it takes the first 32,
  // and a list written from them reads back whole.
  std::vector<std::string> addresses;
  // Two digits and 62 letters make 64 characters, and the numbers 00 to 32 keep the 33 entries
  // distinct, so a lost or reordered one shows.
  for (int i = 0; i < 33; ++i) addresses.push_back(fmt::format("{:02}", i) + std::string(62, 'a'));
  // Standing second, the overlong entry would push out a good one if it were counted before being
  // skipped.
  addresses.insert(addresses.begin() + 1, std::string(65, 'b'));  // longer than any address: never sent
  const std::vector<std::string> sent = relay::parse_addresses_payload(relay::addresses_payload(addresses));
  ASSERT_EQ(sent.size(), 32u);
  EXPECT_EQ(sent.front(), addresses.front());
  // The insertion shifts the later entries by one: index 0 holds 00, index 1 the overlong text and
  // index 32 holds 31. The last address sent is thus the 32nd valid one, and 32 is left out.
  EXPECT_EQ(sent.back(), addresses[32]);
  EXPECT_EQ(relay::parse_addresses_payload(relay::addresses_payload(sent)), sent);
}

TEST(RelayUrls, HostPortAndDiscoveryPortComeFromTheUrl) {
  // A row with a null host expects a refusal, and then port and discovery are not looked at. An
  // empty why means the message ends after its common part.
  struct Case {
    const char* url;
    const char* host;  // none: refused
    uint16_t port = 0;
    std::optional<uint16_t> discovery;
    const char* why = "";  // what the refusal adds to "… is not the address of a relay"
  };
  // The accepted rows show what is dropped or normalised: the scheme's case, a user name, the
  // path, the brackets of an IPv6 host and the fragment. A URL without a port gets 443, and
  // discovery= is found behind another parameter too.
  const Case cases[] = {
      {"https://relay.example.org/", "relay.example.org", 443},
      {"HTTPS://relay.example.org", "relay.example.org", 443},
      {"https://relay.example.org:8443/path?x", "relay.example.org", 8443},
      {"https://[2001:db8::5]:9000", "2001:db8::5", 9000},
      {"https://user@relay.example.org", "relay.example.org", 443},
      {"https://relay.example.org/?discovery=7900", "relay.example.org", 443, 7900},
      {"https://relay.example.org:8443?x=1&discovery=7900#top", "relay.example.org", 8443, 7900},
      {"http://relay.example.org/",
       nullptr,
       0,
       {},
       ": Velto reaches relays over TLS only, so the address starts with https://"},
      {"wss://relay.example.org/", nullptr, 0, {}, ": the address starts with https://"},
      {"https://relay.example.org/?discovery=0",
       nullptr,
       0,
       {},
       ": discovery= takes the relay's UDP port, a number from 1 to 65535"},
      {"https://relay.example.org/?discovery=udp",
       nullptr,
       0,
       {},
       ": discovery= takes the relay's UDP port, a number from 1 to 65535"},
      {"mailto:someone", nullptr},
      {"https:///nohost", nullptr},
      {"https://relay.example.org:0/", nullptr},
      {"https://relay.example.org:http/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto read = detail::read_relay_url(c.url);
    ASSERT_EQ(read.ok(), c.host != nullptr);
    if (!read) {
      EXPECT_EQ(read.error(), std::string{c.url} + " is not the address of a relay" + c.why);
      // check_relay_url has to refuse with the very same words, so a user sees one message
      // whichever of the two functions read the address.
      auto checked = check_relay_url(c.url);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, read.error());
      continue;
    }
    EXPECT_EQ(read->host, c.host);
    EXPECT_EQ(read->port, c.port);
    EXPECT_EQ(read->discovery_port, c.discovery);
  }
}

// One valid proof sets the baseline, then each refusal changes a single input of the signature:
// the signer, the challenge, the host or the binding. A failure therefore points at the input that
// is not being checked.
TEST(RelayProofs, OnlyTheKeysOwnSignatureOfThisChallengeRelayAndConnectionHolds) {
  SecretKey key = generate_secret_key();
  SecretKey other = generate_secret_key();
  relay::Challenge challenge{}, another{};
  challenge[0] = 1;
  another[0] = 2;
  relay::Binding binding{}, other_binding{};
  binding[0] = 7;
  other_binding[0] = 8;
  const EndpointId id = public_key_of(key);
  // The proof names the id of key whoever signs it, so a different signer gives a well-formed
  // proof whose signature does not belong to the id it claims.
  auto proof = [&](const SecretKey& signer, const relay::Challenge& signed_challenge, std::string_view host,
                   const relay::Binding& signed_binding) {
    return *relay::parse_proof(
        relay::proof_body(id.bytes, relay::sign_proof(signer.bytes, signed_challenge, host, signed_binding)));
  };
  EXPECT_TRUE(
      relay::proof_is_valid(proof(key, challenge, "relay.test", binding), challenge, "relay.test", binding));
  EXPECT_FALSE(relay::proof_is_valid(proof(other, challenge, "relay.test", binding), challenge, "relay.test",
                                     binding));
  // A signature over an earlier challenge must not count for a later one, or a recorded proof
  // could be used again.
  EXPECT_FALSE(
      relay::proof_is_valid(proof(key, another, "relay.test", binding), challenge, "relay.test", binding));
  // The host is part of what is signed, so a proof made for one relay is of no use at another.
  EXPECT_FALSE(
      relay::proof_is_valid(proof(key, challenge, "evil.test", binding), challenge, "relay.test", binding));
  // The binding ties the proof to one TLS connection; the same key, challenge and host on a
  // different connection must fail.
  EXPECT_FALSE(relay::proof_is_valid(proof(key, challenge, "relay.test", other_binding), challenge,
                                     "relay.test", binding));
  EXPECT_FALSE(relay::parse_proof("short"));
  // The host is lowercased before signing, so the spelling in a user's setting does not change the
  // signed bytes.
  EXPECT_EQ(relay::host_for_proof("Relay.TEST"), "relay.test");
}

// A relay on loopback and endpoints configured to use it.
class RelayedEndpoints : public testing::Test {
 protected:
  // The certificate covers both localhost and 127.0.0.1. The endpoints use the name, through
  // url("localhost"), while the relay itself is started on the address.
  void SetUp() override {
    auto authority = test::make_authority(m_dir.path(), {"localhost", "127.0.0.1"});
    ASSERT_TRUE(authority.made) << "openssl could not make the test's certificates";
    m_relay = std::make_unique<test::TestRelay>("127.0.0.1", test::free_port(SOCK_STREAM),
                                                test::free_port(SOCK_DGRAM), authority);
    ASSERT_TRUE(m_relay->start()) << m_relay->log();
  }

  // Binds an endpoint with a new key that uses the fixture's relay, and by default waits until the
  // relay connection is up. Returns null if the bind fails; if the relay is not reached in time,
  // the test is marked failed but still gets its endpoint.
  EndpointPtr bind(std::shared_ptr<AddressMemory> memory = nullptr,
                   const std::function<void(EndpointConfig&)>& adjust = {}, bool config_connects = true) {
    EndpointConfig config;
    config.secret_key = generate_secret_key();
    config.alpns = {"velto/test/1"};
    config.bind_address = "127.0.0.1";
    // The relay's address names its discovery port, as a user's setting would.
    config.relay_url = m_relay->url("localhost") + "?discovery=" + std::to_string(m_relay->discovery_port());
    config.relay_trust_file = m_relay->authority().ca.string();
    config.address_memory = std::move(memory);
    // The adjustment runs after all defaults are set, so it can replace any of them, the trust
    // file included.
    if (adjust) adjust(config);
    auto endpoint = Endpoint::bind(std::move(config));
    EXPECT_TRUE(endpoint.ok()) << (endpoint.ok() ? "" : endpoint.error().message);
    if (!endpoint.ok()) return nullptr;
    // Tests that expect the relay connection to fail pass false, otherwise the bind would wait 20
    // s and record a failure.
    if (config_connects)
      EXPECT_TRUE(test::wait_until([&] { return (*endpoint)->relay_connected(); }, 20s)) << m_relay->log();
    return std::move(*endpoint);
  }

  // The list of direct addresses is left empty, so the dialling side starts with just the id and
  // the relay, and a direct path has to be found by the endpoints themselves.
  PeerAddress through_relay(const Endpoint& endpoint) {
    return PeerAddress{endpoint.id(), m_relay->url("localhost"), {}};
  }

  // Declared before m_relay and so destroyed after it: the directory with the certificates is
  // still there while the relay shuts down.
  test::TempDir m_dir;
  std::unique_ptr<test::TestRelay> m_relay;
};

TEST_F(RelayedEndpoints, ADialByIdGoesThroughTheRelayThenMovesToADirectPath) {
  auto a = bind();
  auto b = bind();
  ASSERT_TRUE(a && b);
  // Address discovery: the relay saw each endpoint at its own socket.
  EXPECT_TRUE(test::wait_until([&] { return a->observed_address().has_value(); }, 10s));
  // On loopback nothing translates addresses, so the address the relay saw must equal the
  // endpoint's own port exactly.
  EXPECT_EQ(a->observed_address(), "127.0.0.1:" + std::to_string(a->port()));

  auto dialled = a->connect(through_relay(*b), "velto/test/1", in(20s));
  ASSERT_TRUE(dialled.ok()) << dialled.error().message;
  auto connection = std::move(*dialled);
  std::mutex mutex;
  std::vector<PathKind> reports;
  // The callback is set after the dial has succeeded, yet the list checked below begins with
  // relay. The path already in use has to be reported too, not just later changes.
  connection->on_path_change([&](PathKind kind) {
    std::scoped_lock lock{mutex};
    reports.push_back(kind);
  });
  bool timed_out = false;
  auto incoming = b->accept_until(in(10s), timed_out);
  ASSERT_TRUE(incoming);
  auto served = incoming->accept();
  ASSERT_TRUE(served.ok());
  EXPECT_EQ((*served)->remote_id(), a->id());

  auto stream = connection->open_bi();
  ASSERT_TRUE(stream.ok());
  // Bytes are written before the other side is asked for the stream, so its accept_bi has
  // something to find.
  ASSERT_TRUE(stream->send->write_some(std::string_view{"through"}).ok());
  auto other = (*served)->accept_bi(in(10s));
  ASSERT_TRUE(other.ok()) << other.error().message;
  char buffer[64];
  auto n = other->recv->read_some_until(buffer, in(10s));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, *n), "through");

  ASSERT_TRUE(test::wait_until([&] { return connection->path() == PathKind::direct; }, 15s));
  // path() may already say direct before the callback has run, so the reports get a wait of their
  // own. Comparing the whole list also catches a repeated report or a fall back to the relay.
  EXPECT_TRUE(test::wait_until(
      [&] {
        std::scoped_lock lock{mutex};
        return reports == std::vector<PathKind>{PathKind::relay, PathKind::direct};
      },
      5s));
  // After the move the remote address is b's real socket and no longer the synthetic address that
  // stands for a relay path.
  EXPECT_EQ(connection->remote_address(), "127.0.0.1:" + std::to_string(b->port()));
  // The direct path carries the stream on.
  ASSERT_TRUE(other->send->write_some(std::string_view{"direct"}).ok());
  n = stream->recv->read_some_until(buffer, in(10s));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, *n), "direct");
  // The text stops after the colon because the source port of the connection to the relay is not
  // known to the test.
  EXPECT_NE(m_relay->log().find("endpoint " + endpoint_id_to_string(a->id()) + " connected from 127.0.0.1:"),
            std::string::npos)
      << m_relay->log();
}

TEST_F(RelayedEndpoints, ARelayedConnectionMovesToADirectPathThatOpensLongAfterItBegan) {
  // The dialling side's direct datagrams are dropped until the test opens the
  // way; its punches (one per round of tries) are counted.
  db::testing::LogRecorder log;
  // Both values are atomic because the filter may run on an endpoint's own thread while the test
  // reads one and changes the other.
  std::atomic<bool> blocked{true};
  std::atomic<int> punches{0};
  const std::string discovery = "127.0.0.1:" + std::to_string(m_relay->discovery_port());
  auto a = bind(nullptr, [&](EndpointConfig& config) {
    // Short retry times keep the test quick: the rounds come between 200 and 400 ms apart, so four
    // of them fit easily in the limit below.
    config.direct_retry_first = 200ms;
    config.direct_retry_longest = 400ms;
    config.direct_filter = [&, discovery](const std::string& to, size_t size) {
      // Traffic to the discovery port is let through before anything is counted. The relay's own
      // probes would otherwise be taken for punches, and blocking them would keep the endpoint
      // from learning its address.
      if (to == discovery) return true;
      if (size == relay::k_probe_size) ++punches;
      // Returning false drops the datagram. A punch is counted even when it is dropped, which is
      // how the test knows that tries are still being made.
      return !blocked.load();
    };
  });
  auto b = bind();
  ASSERT_TRUE(a && b);
  auto dialled = a->connect(through_relay(*b), "velto/test/1", in(20s));
  ASSERT_TRUE(dialled.ok()) << dialled.error().message;
  auto connection = std::move(*dialled);
  std::mutex mutex;
  std::vector<PathKind> reports;
  connection->on_path_change([&](PathKind kind) {
    std::scoped_lock lock{mutex};
    reports.push_back(kind);
  });
  bool timed_out = false;
  auto incoming = b->accept_until(in(10s), timed_out);
  ASSERT_TRUE(incoming);
  auto served = incoming->accept();
  ASSERT_TRUE(served.ok());

  // More rounds than a connection once tried before it gave up for good.
  ASSERT_TRUE(test::wait_until([&] { return punches.load() >= 4; }, 60s)) << punches.load();
  // Checked while the way is still shut; after blocked is cleared the path may change at any
  // moment.
  EXPECT_EQ(connection->path(), PathKind::relay);
  blocked = false;
  ASSERT_TRUE(test::wait_until([&] { return connection->path() == PathKind::direct; }, 30s));
  EXPECT_EQ(connection->remote_address(), "127.0.0.1:" + std::to_string(b->port()));
  EXPECT_TRUE(test::wait_until(
      [&] {
        std::scoped_lock lock{mutex};
        return reports == std::vector<PathKind>{PathKind::relay, PathKind::direct};
      },
      5s));
  // Which way the connection took, and its move, are in the log for the user.
  const std::string peer = endpoint_id_to_string(b->id()).substr(0, 8);
  // Looks for the text in lines of level info alone, so the test fails if the message moves to a
  // level that users do not normally see.
  auto logged = [&](const std::string& text) {
    for (const auto& line : log.lines())
      if (line.level == spdlog::level::info && line.text.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(logged("the connection with " + peer + " goes through the relay"));
  EXPECT_TRUE(
      logged("the connection with " + peer + " is now direct (127.0.0.1:" + std::to_string(b->port()) + ")"));
  // The stream goes on over the direct path.
  auto stream = connection->open_bi();
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE(stream->send->write_some(std::string_view{"direct at last"}).ok());
  auto other = (*served)->accept_bi(in(10s));
  ASSERT_TRUE(other.ok()) << other.error().message;
  char buffer[64];
  auto n = other->recv->read_some_until(buffer, in(10s));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, *n), "direct at last");
}

TEST_F(RelayedEndpoints, AnEndpointThatClosesSaysGoodbyeThroughTheRelayBeforeItLeavesIt) {
  // Neither side's direct datagrams get through: the connection stays on the relay.
  const std::string discovery = "127.0.0.1:" + std::to_string(m_relay->discovery_port());
  auto relay_only = [discovery](EndpointConfig& config) {
    // The discovery address is captured by value, since the filter is stored in the configuration
    // and outlives this call.
    config.direct_filter = [discovery](const std::string& to, size_t) { return to == discovery; };
  };
  auto a = bind(nullptr, relay_only);
  auto b = bind(nullptr, relay_only);
  ASSERT_TRUE(a && b);
  auto dialled = a->connect(through_relay(*b), "velto/test/1", in(20s));
  ASSERT_TRUE(dialled.ok()) << dialled.error().message;
  bool timed_out = false;
  auto incoming = b->accept_until(in(10s), timed_out);
  ASSERT_TRUE(incoming);
  auto served = incoming->accept();
  ASSERT_TRUE(served.ok());
  // This has to hold before the close. On a direct path the goodbye would not pass through the
  // relay, and the test would show nothing about the order of leaving.
  ASSERT_EQ((*dialled)->path(), PathKind::relay);

  a->close();
  // The other side hears of it at once, not when its idle timeout (30 s) gives up on a silent peer.
  ASSERT_TRUE((*served)->wait_closed(in(5s)));
  auto info = (*served)->close_info();
  ASSERT_TRUE(info);
  // A connection given up locally would be closed as well; by_peer shows that the goodbye really
  // arrived.
  EXPECT_TRUE(info->by_peer);
}

// Two different causes, an unknown authority and an unreadable trust file, must each give their
// own text in relay_problem, and a dial that needs the relay must fail with the same text.
TEST_F(RelayedEndpoints, ARelayCertificateThisMachineRejectsIsToldAsSuchAndEndsTheDialsThatNeedIt) {
  auto b = bind();
  ASSERT_TRUE(b);
  struct Case {
    const char* name;
    std::optional<std::string> trust_file;
    std::string problem_start;
  };
  // No file of this name is created, so loading it fails.
  const std::string missing = (m_dir.path() / "missing.pem").string();
  const Case cases[] = {
      {"system authorities only", std::nullopt, "this machine does not trust the certificate of localhost: "},
      {"a trust file that is not there", missing,
       "the certificate authorities for the relay in " + missing + " could not be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trust file set here replaces the fixture's. An absent one means the system's
    // authorities, which do not know the authority just made for this test.
    auto a = bind(
        nullptr, [&](EndpointConfig& config) { config.relay_trust_file = c.trust_file; }, false);
    ASSERT_TRUE(a);
    // The bind succeeds in spite of the bad trust setting. The problem appears later, when the
    // endpoint tries the relay, so it has to be waited for.
    ASSERT_TRUE(test::wait_until([&] { return a->relay_problem().has_value(); }, 20s));
    const std::string problem = *a->relay_problem();
    EXPECT_TRUE(problem.starts_with(c.problem_start)) << problem;
    // The expected start ends with a colon and a space, so anything longer means that a reason
    // follows it.
    EXPECT_GT(problem.size(), c.problem_start.size()) << "the reason is missing";
    EXPECT_FALSE(a->relay_connected());
    // A dial that only the relay could carry fails with that reason.
    auto dialled = a->connect(through_relay(*b), "velto/test/1", in(1500ms));
    ASSERT_FALSE(dialled.ok());
    // The kind has to be relay_unusable and not a plain time-out, so the caller can tell a relay
    // that will not work from a peer that does not answer.
    EXPECT_EQ(dialled.error().kind, ErrorKind::relay_unusable);
    EXPECT_EQ(dialled.error().message, problem);
  }
  // The certificate's own authority makes it trusted; nothing is wrong then.
  EXPECT_FALSE(b->relay_problem());
}

// A TLS client of the relay's protocol that does whatever the test says.
class RawRelayClient {
 public:
  // Does everything up to the TLS handshake. A failed connect returns early with the session and
  // credentials still null, which the destructor allows for, and ready() stays false.
  RawRelayClient(uint16_t port, const std::string& ca) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    // Reads give up after 10 s, so a relay that stays silent fails the test instead of hanging it.
    timeval tv{10, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    gnutls_certificate_allocate_credentials(&m_credentials);
    gnutls_certificate_set_x509_trust_file(m_credentials, ca.c_str(), GNUTLS_X509_FMT_PEM);
    gnutls_init(&m_session, GNUTLS_CLIENT);
    gnutls_set_default_priority(m_session);
    gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials);
    // Makes the handshake fail unless the certificate is valid for localhost under the given
    // authority, so a ready client is known to talk to the test's relay.
    gnutls_session_set_verify_cert(m_session, "localhost", 0);
    gnutls_transport_set_int(m_session, m_fd);
    m_ready = gnutls_handshake(m_session) == 0;
  }
  ~RawRelayClient() {
    // The session goes first: GnuTLS keeps a pointer to the credentials and does not copy them, so
    // they must live until the session is gone.
    if (m_session) gnutls_deinit(m_session);
    if (m_credentials) gnutls_certificate_free_credentials(m_credentials);
    ::close(m_fd);
  }
  bool ready() const { return m_ready; }
  relay::Binding binding() const { return relay::channel_binding(m_session).value_or(relay::Binding{}); }
  bool send(std::string_view bytes) { return gnutls_record_send(m_session, bytes.data(), bytes.size()) > 0; }
  // The next frame; none at the end of the connection.
  std::optional<relay::Frame> next() {
    // A frame is a header of fixed size, which gives the type and the length of the body, followed
    // by exactly that many bytes.
    std::array<uint8_t, relay::k_header_size> header{};
    if (!read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
    auto decoded = relay::decode_header(header);
    if (!decoded) return std::nullopt;
    relay::Frame frame{decoded->first, std::string(decoded->second, '\0')};
    // For an empty body the size is 0 and read succeeds at once without touching the connection.
    if (!read(frame.body.data(), frame.body.size())) return std::nullopt;
    return frame;
  }

 private:
  // One receive may return less than was asked for, so the loop goes on until the buffer is full.
  // The end of the connection, an error and a time-out all give false.
  bool read(char* out, size_t size) {
    while (size > 0) {
      ssize_t n = gnutls_record_recv(m_session, out, size);
      if (n <= 0) return false;
      out += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  int m_fd = -1;
  gnutls_session_t m_session = nullptr;
  gnutls_certificate_credentials_t m_credentials = nullptr;
  bool m_ready = false;
};

// Each round opens a new connection and breaks the exchange in one way where the proof is due. The
// relay must answer with a refusal and then close, and the claimed id must not turn up in its log.
TEST_F(RelayedEndpoints, TheRelayRefusesSendersThatDoNotProveTheirId) {
  auto target = bind();
  ASSERT_TRUE(target);
  const SecretKey claimed = generate_secret_key();
  const SecretKey other = generate_secret_key();
  const EndpointId claimed_id = public_key_of(claimed);
  enum class Move { proof_by_another_key, packet_instead_of_proof, proof_of_another_challenge };
  for (Move move :
       {Move::proof_by_another_key, Move::packet_instead_of_proof, Move::proof_of_another_challenge}) {
    SCOPED_TRACE(static_cast<int>(move));
    // The relay closes after a refusal, so a client cannot be used for a second move.
    RawRelayClient client{m_relay->port(), m_relay->authority().ca.string()};
    ASSERT_TRUE(client.ready());
    auto challenge_frame = client.next();
    ASSERT_TRUE(challenge_frame && challenge_frame->type == relay::FrameType::challenge);
    auto challenge = relay::parse_challenge(challenge_frame->body);
    ASSERT_TRUE(challenge);
    relay::Challenge stale = *challenge;
    // One flipped bit is enough to make it a different challenge, while the proof stays well
    // formed and is signed by the right key.
    stale[0] ^= 1;
    switch (move) {
      case Move::proof_by_another_key:
        client.send(relay::encode_frame(
            relay::FrameType::proof,
            relay::proof_body(claimed_id.bytes,
                              relay::sign_proof(other.bytes, *challenge, "", client.binding()))));
        break;
      case Move::packet_instead_of_proof:
        // A packet for a connected endpoint, sent before any proof, must not be taken as a
        // substitute for one.
        client.send(
            relay::encode_frame(relay::FrameType::packet, relay::peer_body(target->id().bytes, "hello")));
        break;
      case Move::proof_of_another_challenge:
        client.send(relay::encode_frame(
            relay::FrameType::proof,
            relay::proof_body(claimed_id.bytes,
                              relay::sign_proof(claimed.bytes, stale, "", client.binding()))));
        break;
    }
    auto answer = client.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, relay::FrameType::refusal);
    // Nothing more comes: the relay hung up.
    EXPECT_FALSE(client.next());
  }
  // A connected endpoint is logged with its id, as the first test of this fixture checks, so the
  // id's absence shows that none of the three attempts was admitted.
  EXPECT_EQ(m_relay->log().find(endpoint_id_to_string(claimed_id)), std::string::npos);
  EXPECT_NE(m_relay->log().find("refused 127.0.0.1:"), std::string::npos) << m_relay->log();
}

TEST_F(RelayedEndpoints, AddressDiscoveryAnswersFullProbesWithTheAddressSeen) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
  socklen_t length = sizeof self;
  // The socket was bound to port 0, so the system chose the port. It is read back here to be
  // compared with the one the relay reports.
  getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in relay_address{};
  relay_address.sin_family = AF_INET;
  relay_address.sin_port = htons(m_relay->discovery_port());
  relay_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The answer has to carry the same nonce, which ties it to this question.
  relay::Nonce nonce{1, 2, 3, 4, 5, 6, 7, 8};
  std::string probe = relay::encode_probe(nonce);
  // A short probe would let the answer outgrow the question: none comes.
  ::sendto(fd, probe.data(), probe.size() - 1, 0, reinterpret_cast<sockaddr*>(&relay_address),
           sizeof relay_address);
  ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&relay_address),
           sizeof relay_address);
  uint8_t buffer[256];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  // An answer smaller than the probe means that a forged source address cannot make the relay send
  // a third party more than it was sent.
  EXPECT_LT(static_cast<size_t>(n), relay::k_probe_size);
  auto observed = relay::parse_observed({buffer, static_cast<size_t>(n)});
  ASSERT_TRUE(observed);
  EXPECT_EQ(observed->nonce, nonce);
  EXPECT_EQ(observed->port, ntohs(self.sin_port));
  EXPECT_EQ(observed->address[10], 0xff);
  // Both sides are in network byte order, so the bytes can be compared without conversion.
  EXPECT_EQ(std::memcmp(&observed->address[12], &self.sin_addr, 4), 0);
  // Only one answer came, for the full probe.
  tv = {0, 300000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // A negative result is the time-out after 300 ms: the short probe, though sent first, got no
  // answer.
  EXPECT_LT(::recv(fd, buffer, sizeof buffer, 0), 0);
  ::close(fd);
}

// A relay of the test's own over loopback: one connection, TLS with the
// test authority's certificate, the relay's greeting, then whatever the test
// does with the session.
class ScriptedRelay {
 public:
  // Listens on a loopback port picked by the system and reads the number back for port(). The
  // object counts as ready when the key pair loads and both bind and listen succeed.
  explicit ScriptedRelay(const test::TestAuthority& authority) {
    gnutls_certificate_allocate_credentials(&m_credentials);
    m_ready = gnutls_certificate_set_x509_key_file(m_credentials, authority.certificate.c_str(),
                                                   authority.key.c_str(), GNUTLS_X509_FMT_PEM) >= 0;
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ready = m_ready && ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(m_listener, 4) == 0;
    socklen_t length = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~ScriptedRelay() {
    // The session is ended before its credentials are freed, because it still refers to them.
    if (m_session) gnutls_deinit(m_session);
    if (m_fd >= 0) ::close(m_fd);
    ::close(m_listener);
    gnutls_certificate_free_credentials(m_credentials);
  }
  bool ready() const { return m_ready; }
  uint16_t port() const { return m_port; }

  // Accepts one endpoint and welcomes it once its proof for this connection holds.
  bool greet(std::chrono::seconds limit) {
    pollfd pfd{m_listener, POLLIN, 0};
    // Polling first bounds the wait for an endpoint that never connects, where accept4 would
    // block. A limit of 20 s becomes 20000 ms, and a time-out returns 0, which gives false.
    if (::poll(&pfd, 1, static_cast<int>(limit.count() * 1000)) != 1) return false;
    m_fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Set before the handshake, so that the handshake and the wait for the proof are bounded too.
    set_receive_limit(std::chrono::milliseconds{limit});
    gnutls_init(&m_session, GNUTLS_SERVER);
    // TLS 1.3 alone is allowed because the key update the test asks for exists only in that
    // version.
    gnutls_priority_set_direct(m_session, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
    gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials);
    gnutls_transport_set_int(m_session, m_fd);
    if (gnutls_handshake(m_session) != 0) return false;
    relay::Challenge challenge{};
    challenge[0] = 42;
    if (!relay::tls_write_all(
            m_session, relay::encode_frame(relay::FrameType::challenge, relay::challenge_body(challenge))))
      return false;
    auto answer = relay::read_frame(m_session);
    auto binding = relay::channel_binding(m_session);
    if (!answer || answer->type != relay::FrameType::proof || !binding) return false;
    auto proof = relay::parse_proof(answer->body);
    // The host is the one the client was configured with, and the binding is read from this side
    // of the session, so the proof holds only if both ends see the same TLS connection.
    if (!proof || !relay::proof_is_valid(*proof, challenge, "localhost", *binding)) return false;
    return relay::tls_write_all(m_session, relay::encode_frame(relay::FrameType::welcome, {}));
  }
  gnutls_session_t session() const { return m_session; }
  void set_receive_limit(std::chrono::milliseconds limit) {
    // Splits the limit into whole seconds and microseconds: 300 ms gives 0 and 300000, 1500 ms
    // gives 1 and 500000.
    timeval tv{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

 private:
  gnutls_certificate_credentials_t m_credentials = nullptr;
  gnutls_session_t m_session = nullptr;
  int m_listener = -1;
  int m_fd = -1;
  uint16_t m_port = 0;
  bool m_ready = false;
};

// What a relay client heard, for the test's thread.
struct Heard {
  // Guards both lists, which the callbacks fill while the test reads them.
  std::mutex mutex;
  std::vector<std::string> packets;
  std::vector<bool> states;
  size_t packet_count() {
    std::scoped_lock lock{mutex};
    return packets.size();
  }
};

// The callbacks hold a reference to heard, so it has to outlive the client that calls them; the
// test declares it first for that reason.
detail::RelayClient::Callbacks record_into(Heard& heard) {
  detail::RelayClient::Callbacks callbacks;
  callbacks.packet = [&heard](const EndpointId&, std::string_view packet) {
    std::scoped_lock lock{heard.mutex};
    // The view is copied into a string, so the record does not depend on how long the client keeps
    // its buffer.
    heard.packets.emplace_back(packet);
  };
  callbacks.state = [&heard](bool up) {
    std::scoped_lock lock{heard.mutex};
    heard.states.push_back(up);
  };
  return callbacks;
}

TEST(RelayConnections, KeyUpdatesOfTheRelayLeaveTheConnectionCarryingFramesBothWays) {
  test::TempDir dir;
  auto authority = test::make_authority(dir.path(), {"localhost"});
  ASSERT_TRUE(authority.made);
  ScriptedRelay server{authority};
  ASSERT_TRUE(server.ready());
  Heard heard;
  detail::RelayClient client{detail::RelayUrl{"localhost", server.port()}, generate_secret_key(), 1,
                             authority.ca.string(), record_into(heard)};
  // The client is started before the greeting because greet runs on this same thread and waits for
  // the connection to arrive.
  client.start();
  ASSERT_TRUE(server.greet(20s));
  ASSERT_TRUE(test::wait_until([&] { return client.connected(); }, 10s));
  const EndpointId peer = public_key_of(generate_secret_key());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The relay renews its keys and asks the endpoint to renew its own.
    ASSERT_EQ(gnutls_session_key_update(server.session(), GNUTLS_KU_PEER), 0);
    const std::string down = "to the endpoint " + std::to_string(round);
    ASSERT_TRUE(relay::tls_write_all(
        server.session(), relay::encode_frame(relay::FrameType::packet, relay::peer_body(peer.bytes, down))));
    // The list grows over the rounds, so the expected count is round + 1: one packet after the
    // first round, three after the last.
    ASSERT_TRUE(
        test::wait_until([&] { return heard.packet_count() == static_cast<size_t>(round + 1); }, 10s));
    const std::string up = "to the relay " + std::to_string(round);
    client.send_packet(peer, up);
    // The endpoint was asked to renew its keys, so its key update arrives ahead of this frame.
    // read_frame has to get past that record and still return the packet.
    auto frame = relay::read_frame(server.session());
    ASSERT_TRUE(frame);
    auto body = relay::parse_peer_body(frame->body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->payload, up);
  }
  {
    std::scoped_lock lock{heard.mutex};
    // Exactly one state, up, shows that the connection lasted through all three updates; a drop
    // followed by a reconnect would have added entries.
    EXPECT_EQ(heard.states, std::vector<bool>{true});
    EXPECT_EQ(heard.packets.back(), "to the endpoint 2");
  }
  // A read that waits out the socket's time-out is told apart from a key
  // update: it ends, and within its bound.
  server.set_receive_limit(300ms);
  const auto started = Clock::now();
  EXPECT_FALSE(relay::read_frame(server.session()));
  // The lower bound sits a little under the 300 ms limit to leave slack for timing, yet still
  // shows that the read waited and did not fail at once.
  EXPECT_GE(Clock::now() - started, 250ms);
  EXPECT_LT(Clock::now() - started, 10s);
  client.stop();
}

// Has neither relay nor discovery configured, so what such an endpoint knows of a peer comes from
// the dial's own addresses or from the memory. A null memory means it is given none. Returns null
// if the bind fails.
EndpointPtr bind_plain(std::shared_ptr<AddressMemory> memory) {
  EndpointConfig config;
  config.secret_key = generate_secret_key();
  config.alpns = {"velto/test/1"};
  config.bind_address = "127.0.0.1";
  config.address_memory = std::move(memory);
  auto endpoint = Endpoint::bind(std::move(config));
  EXPECT_TRUE(endpoint.ok());
  return endpoint.ok() ? std::move(*endpoint) : nullptr;
}

// Serves every incoming connection until the endpoint closes.
std::thread accept_all(Endpoint& endpoint, std::vector<ConnectionPtr>& kept) {
  // The thread works on both arguments by reference, so it must be joined before either is
  // destroyed. While it runs, kept belongs to it alone and takes no lock.
  return std::thread{[&endpoint, &kept] {
    // accept gives nothing once the endpoint is closed, and that is what ends the thread.
    while (auto incoming = endpoint.accept()) {
      auto connection = incoming->accept();
      if (connection.ok()) kept.push_back(std::move(*connection));
    }
  }};
}

TEST(RememberedAddresses, ADialTriesThemInTurnAndARebuiltEndpointKeepsThem) {
  auto memory = std::make_shared<AddressMemory>();
  auto peer = bind_plain(nullptr);
  ASSERT_TRUE(peer);
  std::vector<ConnectionPtr> kept;
  std::thread serving = accept_all(*peer, kept);
  const std::string live = "127.0.0.1:" + std::to_string(peer->port());

  // The first endpoint reaches the peer at an address it was given, and remembers it.
  auto first = bind_plain(memory);
  ASSERT_TRUE(first);
  // No relay is named and live is the sole address, so success can only come from there.
  auto dialled = first->connect(PeerAddress{peer->id(), std::nullopt, {live}}, "velto/test/1", in(10s));
  ASSERT_TRUE(dialled.ok()) << dialled.error().message;
  EXPECT_EQ(memory->addresses_of(peer->id()).front(), live);
  first->close();

  // A rebuilt endpoint knows no more than the memory; a dead address learned
  // later stands first in line and the dial goes on to the next.
  memory->remember(peer->id(), "127.0.0.1:" + std::to_string(test::free_port(SOCK_DGRAM)));
  // The memory now holds the live address and the dead one, a port that was free a moment ago.
  ASSERT_EQ(memory->addresses_of(peer->id()).size(), 2u);
  auto rebuilt = bind_plain(memory);
  ASSERT_TRUE(rebuilt);
  // Neither a relay nor an address is given, so the dial has nothing but the memory to go by.
  auto again = rebuilt->connect(PeerAddress{peer->id(), std::nullopt, {}}, "velto/test/1", in(10s));
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ((*again)->remote_address(), live);
  // The successful dial moves the live address back to the front, ahead of the one remembered
  // after it, so the next dial tries it first.
  EXPECT_EQ(memory->addresses_of(peer->id()).front(), live);
  rebuilt->close();
  // The peer has to be closed before the join, otherwise the serving thread would stay in accept
  // and the join would never return.
  peer->close();
  serving.join();
}

}  // namespace
}  // namespace velto::p2p
