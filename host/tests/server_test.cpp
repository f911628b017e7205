// The host's server seen from a client on 127.0.0.1: the token line, the
// greeting and the version rule, reading requests, and the relay of questions.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/socket.h>

#include "host/base/log.h"
#include "host/wire/codec.h"
#include "host/wire/events.h"
#include "host/wire/requests.h"
#include "host/wire/responses.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_client.h"
#include "tests/support/test_host.h"

namespace velto::test {
namespace {

namespace req = wire::request;

std::string request_json(wire::Request request) { return wire::encode(request); }

std::string ask_json(wire::Addressee to, std::string question = R"({"type":"listActions"})") {
  return request_json(req::Ask{std::move(to), std::move(question)});
}

void expect_error(const std::optional<wire::ReplyResult>& reply, wire::HostErrorCode code, std::string_view message) {
  ASSERT_TRUE(reply) << "no reply came";
  ASSERT_FALSE(reply->ok()) << "the reply was not an error";
  const auto& error = std::get<wire::HostError>(*reply);
  EXPECT_EQ(wire::enum_name(error.code), wire::enum_name(code));
  EXPECT_EQ(error.message, message);
}

void expect_done(const std::optional<wire::ReplyResult>& reply) {
  ASSERT_TRUE(reply) << "no reply came";
  ASSERT_TRUE(reply->ok()) << std::get<wire::HostError>(*reply).message;
  EXPECT_TRUE(std::holds_alternative<wire::response::Done>(std::get<wire::Response>(*reply)));
}

// The answered text, or a failure.
std::string answer_of(const std::optional<wire::ReplyResult>& reply) {
  if (!reply || !reply->ok()) {
    ADD_FAILURE() << "no answer came";
    return {};
  }
  const auto* answered = std::get_if<wire::response::Answered>(&std::get<wire::Response>(*reply));
  if (!answered) {
    ADD_FAILURE() << "the reply was not an answer";
    return {};
  }
  return answered->answer;
}

std::optional<wire::event::Asked> next_asked(LoopbackClient& client) {
  for (;;) {
    auto event = client.next_event();
    if (!event) return std::nullopt;
    if (auto* asked = std::get_if<wire::event::Asked>(&*event)) return *asked;
  }
}

// ---------------------------------------------------------------------------
// Token line

struct RefusedLine {
  const char* name;
  std::string bytes;
};

class TokenRefusal : public ::testing::TestWithParam<RefusedLine> {};

TEST_P(TokenRefusal, IsClosedWithoutAByte) {
  TestHost host;
  auto client = LoopbackClient::connect(host.port());
  client.send_raw(GetParam().bytes);
  auto received = client.wait_for_close();
  ASSERT_TRUE(received) << "the host kept the connection open";
  EXPECT_EQ(*received, "");
}

const std::string token{TestHost::token};

INSTANTIATE_TEST_SUITE_P(
    Lines, TokenRefusal,
    ::testing::Values(RefusedLine{"Wrong", std::string(32, 'f') + "\n"},
                      RefusedLine{"OneByteShort", token.substr(0, 31) + "\n"},
                      RefusedLine{"LastByteDiffers", token.substr(0, 31) + "0\n"},
                      RefusedLine{"TokenAndMore", token + "0\n"},
                      // Refused at the 33rd byte: the line feed never comes.
                      RefusedLine{"ThirtyThreeBytesWithoutLineFeed", token + "0"},
                      RefusedLine{"Empty", "\n"}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(TokenLine, ThatNeverEndsIsClosedAfterFiveSeconds) {
  TestHost host;
  auto client = LoopbackClient::connect(host.port());
  auto start = Clock::now();
  client.send_raw(token.substr(0, 10));
  auto received = client.wait_for_close(deadline_in(15s));
  ASSERT_TRUE(received) << "the host kept the connection open";
  EXPECT_EQ(*received, "");
  EXPECT_GE(Clock::now() - start, 4500ms);
}

TEST(TokenLine, ClientIdsRiseAlsoForRefusedConnections) {
  TestHost host;
  auto first = host.client();
  {
    auto refused = LoopbackClient::connect(host.port());
    refused.send_raw("wrong\n");
    ASSERT_TRUE(refused.wait_for_close());
  }
  auto third = host.client();
  auto ids = [&] {
    return host.core().clients.with([](const host::ClientTable& table) {
      std::vector<uint64_t> registered;
      for (const auto& [id, entry] : table.clients) registered.push_back(id);
      return registered;
    });
  };
  EXPECT_TRUE(eventually([&] { return ids().size() == 2; }));
  EXPECT_EQ(ids(), (std::vector<uint64_t>{1, 3}));
}

// ---------------------------------------------------------------------------
// Greeting

TEST(Greeting, GoodTokenGetsTheMarkAndTheHostHello) {
  TestHost host;
  auto client = LoopbackClient::connect(host.port());
  client.send_raw(token + "\n");
  const std::string hello = R"({"type":"hello","protocol":3,"oldest":3,"os":"linux"})";
  std::string expected{"\x02VELTO-HOST\x03", 12};
  expected += static_cast<char>(hello.size());
  expected += std::string{"\0\0\0\x01", 4};
  expected += hello;
  EXPECT_EQ(client.read_bytes(expected.size()), expected);
}

struct Versions {
  const char* name;
  uint32_t protocol;
  uint32_t oldest;
};

class VersionRefusal : public ::testing::TestWithParam<Versions> {};

TEST_P(VersionRefusal, IsClosedWithoutAnotherByte) {
  TestHost host;
  auto client = LoopbackClient::connect(host.port());
  client.send_raw(token + "\n");
  ASSERT_EQ(client.read_bytes(12), std::string("\x02VELTO-HOST\x03", 12));
  ASSERT_TRUE(client.next_message());
  client.send_hello(true, "desk", GetParam().protocol, GetParam().oldest);
  auto received = client.wait_for_close();
  ASSERT_TRUE(received) << "the host kept the connection open";
  EXPECT_EQ(*received, "");
}

INSTANTIATE_TEST_SUITE_P(Hellos, VersionRefusal,
                         ::testing::Values(Versions{"ProtocolTwo", 2, 2}, Versions{"OldestFour", 5, 4}),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST(Greeting, FirstMessageOtherThanHelloCloses) {
  TestHost host;
  auto client = LoopbackClient::connect(host.port());
  client.send_raw(token + "\n");
  ASSERT_EQ(client.read_bytes(12).size(), 12u);
  ASSERT_TRUE(client.next_message());
  client.send_request(1, request_json(req::ListSessions{}));
  auto received = client.wait_for_close();
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, "");
}

TEST(Greeting, NewerClientThatStillSpeaksThreeIsServed) {
  TestHost host;
  auto client = LoopbackClient::connect(host.port());
  client.send_raw(token + "\n");
  ASSERT_EQ(client.read_bytes(12).size(), 12u);
  ASSERT_TRUE(client.next_message());
  client.send_hello(false, std::nullopt, 4, 3);
  client.send_request(1, R"({"type":"frobnicate"})");
  expect_error(client.reply_to(1), wire::HostErrorCode::unknown_request, "A request this host does not know");
}

// ---------------------------------------------------------------------------
// Reading requests

TEST(Requests, UnknownKindIsRefused) {
  TestHost host;
  auto client = host.client();
  client.send_request(5, R"({"type":"frobnicate","terminal_id":"t"})");
  expect_error(client.reply_to(5), wire::HostErrorCode::unknown_request, "A request this host does not know");
}

TEST(Requests, UndecodableRequestIsAnsweredUnderItsId) {
  TestHost host;
  auto client = host.client();
  client.send_frame(R"({"type":"request","id":7,"request":{"type":"ptyKill"}})");
  auto reply = client.reply_to(7);
  ASSERT_TRUE(reply && !reply->ok());
  const auto& error = std::get<wire::HostError>(*reply);
  EXPECT_EQ(error.code, wire::HostErrorCode::invalid_request);
  EXPECT_TRUE(error.message.starts_with("The request could not be read: ")) << error.message;
  EXPECT_NE(error.message.find("terminal_id"), std::string::npos) << error.message;
}

// Posts never get a reply; the next message a client sees is the reply to
// the request it sent after them.
TEST(Requests, PostsGetNoReply) {
  TestHost host;
  auto client = host.client();
  client.send_frame(R"({"type":"post","request":{"type":"ptyKill"}})");  // undecodable
  client.send_post(ask_json(wire::addressee::ThisMachine{}));
  client.send_post(request_json(req::Run{"t", {}}));
  client.send_post(R"({"type":"frobnicate"})");
  client.send_frame(R"({"type":"hello","protocol":3,"oldest":3})");  // a second hello
  client.send_request(9, request_json(req::Answer{42, "{}"}));
  auto message = client.next_message();
  ASSERT_TRUE(message);
  const auto* reply = std::get_if<wire::host_json::Reply>(&std::get<wire::HostJson>(*message));
  ASSERT_TRUE(reply) << "something other than a reply came first";
  EXPECT_EQ(reply->id, 9u);
}

TEST(Requests, MessageWithoutAnEnvelopeEndsTheConnection) {
  TestHost host;
  auto client = host.client();
  client.send_frame("[]");
  EXPECT_TRUE(client.wait_for_close());
}

TEST(Requests, PairedMachineRulesAreOnlyForPairedMachines) {
  // A local client's ask goes to the relay, not to the paired-machine refusal.
  TestHost host;
  auto client = host.client();
  client.send_request(1, ask_json(wire::addressee::ThisMachine{}));
  expect_error(client.reply_to(1), wire::HostErrorCode::no_addressee,
               "No Velto shows that terminal or answers those prompts");
}

// ---------------------------------------------------------------------------
// Relay of questions

TEST(Relay, QuestionToThisMachineIsAnsweredThroughTheApplication) {
  TestHost host;
  auto app = host.client(true, "desk");
  auto helper = host.client();
  for (uint64_t round = 1; round <= 2; ++round) {
    helper.send_request(10 + round, ask_json(wire::addressee::ThisMachine{}, R"({"type":"prompt"})"));
    auto asked = next_asked(app);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->relay, round) << "relay ids start at 1 and grow by one";
    EXPECT_TRUE(std::holds_alternative<wire::addressee::ThisMachine>(asked->to));
    EXPECT_EQ(asked->question, R"({"type":"prompt"})");
    app.send_request(100 + round, request_json(req::Answer{asked->relay, R"({"type":"prompt","text":"yes"})"}));
    expect_done(app.reply_to(100 + round));
    EXPECT_EQ(answer_of(helper.reply_to(10 + round)), R"({"type":"prompt","text":"yes"})");
  }
}

TEST(Relay, NobodyToAnswer) {
  struct Case {
    const char* name;
    wire::Addressee to;
  };
  const Case cases[] = {
      {"unknown terminal", wire::addressee::Terminal{"nope"}},
      {"owner of an unknown terminal", wire::addressee::TerminalOwner{"nope"}},
      {"prompt session without owner", wire::addressee::PromptSession{"session-1"}},
      {"this machine without an application", wire::addressee::ThisMachine{}},
  };
  TestHost host;
  auto helper = host.client();
  auto not_an_app = host.client(false, "cli");
  uint64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    helper.send_request(id, ask_json(c.to));
    expect_error(helper.reply_to(id), wire::HostErrorCode::no_addressee,
                 "No Velto shows that terminal or answers those prompts");
    ++id;
  }
  helper.send_request(id, ask_json(wire::addressee::Unknown{}));
  expect_error(helper.reply_to(id), wire::HostErrorCode::invalid_request, "An addressee this host does not know");
}

TEST(Relay, PromptSessionGoesToItsOwner) {
  TestHost host;
  auto first = host.client(true);
  auto owner = host.client(true);
  auto helper = host.client();
  owner.send_request(1, request_json(req::OwnPrompts{"run-7"}));
  expect_done(owner.reply_to(1));
  // A client that does not own the session cannot disown it.
  first.send_request(1, request_json(req::DisownPrompts{"run-7"}));
  expect_done(first.reply_to(1));

  helper.send_request(2, ask_json(wire::addressee::PromptSession{"run-7"}));
  auto asked = next_asked(owner);
  ASSERT_TRUE(asked);
  owner.send_post(request_json(req::Answer{asked->relay, "\"secret\""}));
  EXPECT_EQ(answer_of(helper.reply_to(2)), "\"secret\"");

  owner.send_request(3, request_json(req::DisownPrompts{"run-7"}));
  expect_done(owner.reply_to(3));
  helper.send_request(4, ask_json(wire::addressee::PromptSession{"run-7"}));
  expect_error(helper.reply_to(4), wire::HostErrorCode::no_addressee,
               "No Velto shows that terminal or answers those prompts");
}

TEST(Relay, AnswerFromAnotherClientLeavesTheQuestionPending) {
  TestHost host;
  auto stranger = host.client(true);
  auto app = host.client(true);
  auto helper = host.client();
  helper.send_request(1, ask_json(wire::addressee::ThisMachine{}));
  auto asked = next_asked(app);
  ASSERT_TRUE(asked);
  stranger.send_request(1, request_json(req::Answer{asked->relay, "\"wrong\""}));
  expect_done(stranger.reply_to(1));
  app.send_request(1, request_json(req::Answer{asked->relay, "\"right\""}));
  expect_done(app.reply_to(1));
  EXPECT_EQ(answer_of(helper.reply_to(1)), "\"right\"");
}

TEST(Relay, AskerIsToldWhenItsAnswererDeparts) {
  TestHost host;
  auto older = host.client(true);
  auto helper = host.client();
  {
    auto newer = host.client(true);
    helper.send_request(1, ask_json(wire::addressee::ThisMachine{}));
    ASSERT_TRUE(next_asked(newer)) << "the question went to the application that connected last";
  }
  expect_error(helper.reply_to(1), wire::HostErrorCode::no_answer, "The Velto that was to answer went away");

  helper.send_request(2, ask_json(wire::addressee::ThisMachine{}));
  auto asked = next_asked(older);
  ASSERT_TRUE(asked);
  older.send_post(request_json(req::Answer{asked->relay, "\"late\""}));
  EXPECT_EQ(answer_of(helper.reply_to(2)), "\"late\"");
}

TEST(Relay, AnswerAfterTheAskerLeftHasNoEffect) {
  TestHost host;
  auto app = host.client(true);
  uint64_t relay = 0;
  {
    auto helper = host.client();
    helper.send_request(1, ask_json(wire::addressee::ThisMachine{}));
    auto asked = next_asked(app);
    ASSERT_TRUE(asked);
    relay = asked->relay;
  }
  EXPECT_TRUE(eventually([&] {
    return host.core().clients.with([](const host::ClientTable& table) { return table.pending.empty(); });
  }));
  app.send_request(1, request_json(req::Answer{relay, "\"nobody hears\""}));
  expect_done(app.reply_to(1));
}

// ---------------------------------------------------------------------------
// A client of a paired machine over a transport of its own

TEST(PairedMachine, IsServedFromThePreambleOnWithItsOwnRules) {
  TestHost host;
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  host::base::UniqueFd host_end = host::base::UniqueFd::adopt(pair[0]);
  host::base::UniqueFd write_side = host::base::UniqueFd::adopt(::fcntl(host_end.get(), F_DUPFD_CLOEXEC, 0));
  auto client = LoopbackClient::adopt(host::base::UniqueFd::adopt(pair[1]));
  host::ConnectionControl control;
  std::jthread serving{[&] {
    host::base::SocketStream reader{host_end.get()};
    host::serve_client(host.shared_core(), host.core().next_client_id(), "m1", reader,
                       std::make_unique<host::SocketClientOutput>(std::move(write_side)), control);
  }};

  // No token line: the preamble comes first.
  EXPECT_EQ(client.read_bytes(12), std::string("\x02VELTO-HOST\x03", 12));
  ASSERT_TRUE(client.next_message());
  client.send_hello(true, "far");
  auto offered = client.next_event();
  ASSERT_TRUE(offered);
  EXPECT_EQ(*offered, wire::Event{wire::event::ProfilesOffered{}});

  client.send_request(1, request_json(req::ListShells{}));
  expect_error(client.reply_to(1), wire::HostErrorCode::invalid_request,
               "This is not for a Velto on another machine to ask");
  client.send_request(2, ask_json(wire::addressee::ThisMachine{}));
  expect_error(client.reply_to(2), wire::HostErrorCode::invalid_request,
               "This is not for a Velto on another machine to ask");
  auto machine = host.core().clients.with([](const host::ClientTable& table) {
    return table.clients.empty() ? std::nullopt : table.clients.begin()->second.machine;
  });
  EXPECT_EQ(machine, "m1");

  client.close();
  serving.join();
  EXPECT_TRUE(host.core().clients.with([](const host::ClientTable& table) { return table.clients.empty(); }));
}

// ---------------------------------------------------------------------------
// Out of descriptors

// Lowers the process's descriptor limit and uses up what is left.
class DescriptorDrought {
 public:
  DescriptorDrought() {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit lowered = m_saved;
    lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      m_fds.push_back(fd);
    }
  }
  ~DescriptorDrought() { end(); }
  // The limit goes back up first, so that whatever the host opens next
  // finds room at once.
  void end() {
    ::setrlimit(RLIMIT_NOFILE, &m_saved);
    for (int fd : m_fds) ::close(fd);
    m_fds.clear();
  }

 private:
  rlimit m_saved{};
  std::vector<int> m_fds;
};

TEST(Accept, OutOfDescriptorsIsPacedAndServingGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checks of this build open pipes to check types
  // they meet for the first time; without descriptors they report false faults.
  GTEST_SKIP() << "runs in the ThreadSanitizer and plain builds";
#endif
  LogCapture log;
  host::base::log::set_level(spdlog::level::debug);
  auto failed_accepts = [&] {
    size_t count = 0;
    for (const auto& record : log.records()) count += record.text.starts_with("could not accept a connection");
    return count;
  };
  TestHost host;
  auto served = host.client();
  auto waiting = LoopbackClient::unconnected();  // its socket exists before the drought
  {
    DescriptorDrought drought;
    waiting.connect_to(host.port());  // stays in the backlog: the host cannot accept it
    waiting.send_raw(token + "\n");
    ASSERT_TRUE(eventually([&] { return failed_accepts() >= 1; }));
    size_t seen = failed_accepts();
    auto first = Clock::now();
    ASSERT_TRUE(eventually([&] { return failed_accepts() >= seen + 3; }));
    // Failures come further and further apart (10, 20, 40 ms...) instead of in
    // a spin: the next three take at least the two later pauses.
    EXPECT_GE(Clock::now() - first, 50ms);
    // The clients it has are served all the while.
    served.send_request(1, R"({"type":"frobnicate"})");
    expect_error(served.reply_to(1), wire::HostErrorCode::unknown_request, "A request this host does not know");
    drought.end();
  }
  EXPECT_EQ(waiting.read_bytes(12), std::string("\x02VELTO-HOST\x03", 12));
  host::base::log::set_level(spdlog::level::info);
}

}  // namespace
}  // namespace velto::test
