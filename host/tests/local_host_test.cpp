// The client end of this machine's host: the Velto home, the endpoint file,
// dialling (token line and mark) and the one-shot question, against a
// scripted fake host.
#include "host/local_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace velto::host {
namespace {

namespace fs = std::filesystem;
namespace step = test::fake_host;
using base::IoErrorKind;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using test::FakeHost;
using test::FakeHostScript;
using test::TempDir;

constexpr const char* question = R"({"type":"prompt","text":"Password:"})";

// ---------------------------------------------------------------------------
// Home directory

class VeltoHome : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) m_saved = home;
  }
  void TearDown() override {
    if (m_saved)
      ::setenv("HOME", m_saved->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> m_saved;
};

TEST_F(VeltoHome, ComesFromHome) {
  struct Case {
    const char* home;
    bool dev;
    const char* expected;
  };
  const Case cases[] = {
      {"/home/a", false, "/home/a/.velto"},
      {"/home/a", true, "/home/a/.velto-dev"},
      {"/home/a/", false, "/home/a/.velto"},
      {"/home/a/", true, "/home/a/.velto-dev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.home << (c.dev ? " dev" : ""));
    ::setenv("HOME", c.home, 1);
    auto dir = velto_home_dir(c.dev);
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir->string(), c.expected);
  }
  EXPECT_EQ(velto_cli_path("/home/a/.velto").string(), "/home/a/.velto/bin/velto");
}

TEST_F(VeltoHome, FallsBackToTheUserDatabase) {
  passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0')
    GTEST_SKIP() << "this user has no home in the user database";
  const fs::path expected = fs::path{entry->pw_dir} / ".velto";

  ::setenv("HOME", "", 1);
  auto empty = velto_home_dir(false);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, expected);

  ::unsetenv("HOME");
  auto unset = velto_home_dir(false);
  ASSERT_TRUE(unset.ok()) << unset.error();
  EXPECT_EQ(*unset, expected);
}

// ---------------------------------------------------------------------------
// Endpoint file

TEST(ReadEndpoint, TakesTheObjectOrTheArray) {
  struct Case {
    const char* name;
    const char* content;
  };
  const Case cases[] = {
      {"token before port", R"({"token":"s3cret","port":4711})"},
      {"array form", R"([4711,"s3cret"])"},
      {"an extra key", R"({"port":4711,"pid":99,"token":"s3cret"})"},
      {"whitespace around", " \n{\"port\": 4711, \"token\": \"s3cret\"}\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream{dir / "host.json", std::ios::trunc} << c.content;
    auto endpoint = read_endpoint(dir / "host.json");
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
    EXPECT_EQ(endpoint->port, 4711);
    EXPECT_EQ(endpoint->token, "s3cret");
  }
}

TEST(ReadEndpoint, RefusesWhatIsNoEndpoint) {
  const char* cases[] = {
      R"({"port":70000,"token":"s3cret"})",
      R"({"port":-1,"token":"s3cret"})",
      R"({"port":"4711","token":"s3cret"})",
      R"({"port":4711.0,"token":"s3cret"})",
      R"({"port":4711})",
      R"({"port":4711,"port":4712,"token":"s3cret"})",
      R"({"port":4711,"token":5})",
      R"({"port":4711,"token":"s3cret"} x)",
      R"([4711,"s3cret",1])",
      R"([4711])",
      "",
      "not json",
  };
  TempDir dir;
  for (const char* content : cases) {
    SCOPED_TRACE(content);
    std::ofstream{dir / "host.json", std::ios::trunc} << content;
    auto endpoint = read_endpoint(dir / "host.json");
    ASSERT_FALSE(endpoint.ok());
    EXPECT_EQ(endpoint.error().kind, IoErrorKind::invalid_data) << endpoint.error().text();
  }
}

TEST(ReadEndpoint, AMissingFileIsTheFileSystemsError) {
  TempDir dir;
  auto endpoint = read_endpoint(dir / "host.json");
  ASSERT_FALSE(endpoint.ok());
  EXPECT_TRUE(endpoint.error().is_errno(ENOENT)) << endpoint.error().text();
}

// ---------------------------------------------------------------------------
// Host name

TEST(MachineHostName, TakesValidUtf8UpToTheFirstZero) {
  using namespace std::string_literals;
  struct Case {
    std::string buffer;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"desk\0\0\0\0"s, "desk"}, {"desk"s, "desk"},   {"bürо\0"s, "bürо"},
      {"\0desk"s, std::nullopt}, {""s, std::nullopt}, {"de\xffsk\0"s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer);
    EXPECT_EQ(host_name_from_buffer(c.buffer), c.expected);
  }
  if (auto name = machine_host_name()) {
    EXPECT_FALSE(name->empty());
    EXPECT_EQ(name->find('\0'), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Dialling

TEST(DialLocalHost, NothingListeningIsRefusedAtOnce) {
  TempDir dir;
  test::write_endpoint_file(dir / "host.json", test::unused_loopback_port(), "t");
  auto start = steady_clock::now();
  auto dialled = dial_local_host(dir / "host.json");
  auto took = steady_clock::now() - start;
  ASSERT_FALSE(dialled.ok());
  EXPECT_TRUE(dialled.error().is_errno(ECONNREFUSED)) << dialled.error().text();
  EXPECT_LT(took, milliseconds{300});
}

TEST(DialLocalHost, NoEndpointFile) {
  TempDir dir;
  auto dialled = dial_local_host(dir / "host.json");
  ASSERT_FALSE(dialled.ok());
  EXPECT_TRUE(dialled.error().is_errno(ENOENT));
}

milliseconds timeout_of(int fd, int option) {
  timeval tv{};
  socklen_t length = sizeof tv;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, option, &tv, &length), 0);
  return milliseconds{tv.tv_sec * 1000 + tv.tv_usec / 1000};
}

TEST(DialLocalHost, LeavesTheMarkInAPlainBlockingSocket) {
  FakeHost host{{step::ExpectToken{}, step::SendMark{}, step::SendHello{}}};
  auto dialled = dial_local_host(host.endpoint_path());
  ASSERT_TRUE(dialled.ok()) << dialled.error().text();
  const int fd = dialled->get();
  EXPECT_EQ(timeout_of(fd, SO_RCVTIMEO), milliseconds{0});
  EXPECT_EQ(timeout_of(fd, SO_SNDTIMEO), milliseconds{0});
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  char mark[12];
  ASSERT_EQ(::recv(fd, mark, sizeof mark, MSG_WAITALL), 12);
  EXPECT_EQ(std::string(mark, 12), test::host_mark_bytes());
  dialled->reset();

  auto logs = host.wait_for_connections(1);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].token_line, host.token());
}

TEST(DialLocalHost, RefusesWhatIsNoVeltoHost) {
  struct Case {
    const char* name;
    FakeHostScript script;
    IoErrorKind kind;
    const char* text;
  };
  const std::string mark = test::host_mark_bytes();
  const Case cases[] = {
      {"closes after the token line",
       {step::ExpectToken{}, step::HangUp{}},
       IoErrorKind::invalid_data,
       "what answers on the port is no Velto host"},
      {"answers with other bytes",
       {step::ExpectToken{}, step::SendBytes{"HTTP/1.1 400 Bad Request\r\n"}},
       IoErrorKind::invalid_data,
       "what answers on the port is no Velto host"},
      {"goes wrong after the first byte",
       {step::ExpectToken{}, step::SendBytes{"\x02VELTO-GUEST"}},
       IoErrorKind::invalid_data,
       "what answers on the port is no Velto host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host{c.script};
    auto dialled = dial_local_host(host.endpoint_path());
    ASSERT_FALSE(dialled.ok());
    EXPECT_EQ(dialled.error().kind, c.kind);
    EXPECT_EQ(dialled.error().text(), c.text);
  }
}

TEST(DialLocalHost, AWrongTokenMeetsSilence) {
  FakeHost host{{step::ExpectToken{}, step::SendMark{}}};
  test::write_endpoint_file(host.endpoint_path(), host.port(), "not-the-token");
  auto dialled = dial_local_host(host.endpoint_path());
  ASSERT_FALSE(dialled.ok());
  EXPECT_EQ(dialled.error().text(), "what answers on the port is no Velto host");
}

TEST(DialLocalHost, GivesUpOnAHalfMarkAfterTwoSeconds) {
  FakeHost host{{step::ExpectToken{}, step::SendBytes{test::host_mark_bytes().substr(0, 6)}}};
  auto start = steady_clock::now();
  auto dialled = dial_local_host(host.endpoint_path());
  auto took = steady_clock::now() - start;
  ASSERT_FALSE(dialled.ok());
  EXPECT_EQ(dialled.error().kind, IoErrorKind::timed_out);
  EXPECT_EQ(dialled.error().text(), "the Velto host did not finish its answer");
  EXPECT_GE(took, milliseconds{1500});
  EXPECT_LE(took, milliseconds{4000});
}

// ---------------------------------------------------------------------------
// The one-shot question

enum class Outcome { answer, unreachable, unsupported, no_answer, refused };

std::ostream& operator<<(std::ostream& out, Outcome outcome) {
  static constexpr const char* names[] = {"answer", "Unreachable", "Unsupported", "NoAnswer", "Refused"};
  return out << names[static_cast<int>(outcome)];
}

Outcome outcome_of(const base::Result<std::string, LocalHostError>& result) {
  if (result) return Outcome::answer;
  switch (result.error().reason.index()) {
    case 0:
      return Outcome::unreachable;
    case 1:
      return Outcome::unsupported;
    case 2:
      return Outcome::no_answer;
    default:
      return Outcome::refused;
  }
}

std::string text_of(const base::Result<std::string, LocalHostError>& result) {
  return result ? *result : result.error().text();
}

// The host's part up to the moment the question has arrived.
FakeHostScript greeted(FakeHostScript rest) {
  FakeHostScript script{step::ExpectToken{}, step::SendMark{}, step::SendHello{}, step::ReadClientFrame{},
                        step::ReadClientFrame{}};
  script.insert(script.end(), rest.begin(), rest.end());
  return script;
}

const wire::Addressee to_terminal{wire::addressee::Terminal{"t-1"}};

TEST(AskLocalHost, SkipsEverythingButItsReply) {
  FakeHost host{greeted({
      step::SendJson{R"({"type":"event","event":{"type":"somethingNew","at":1}})"},
      step::SendOutput{3, 1, std::nullopt, false, "live output"},
      step::SendOutput{3, 2, wire::TerminalSize{80, 24}, true, "kept output"},
      step::SendFrame{7, "a kind nobody reads"},
      step::SendJson{R"({"type":"hello","protocol":3,"oldest":3,"os":"linux"})"},
      step::SendJson{R"({"type":"novelty"})"},
      step::SendJson{R"({"type":"reply","id":2,"reply":{"Ok":{"type":"answered","answer":"not ours"}}})"},
      step::SendJson{
          R"({"type":"reply","id":1,"reply":{"Ok":{"type":"answered","answer":"{\"type\":\"text\",\"text\":\"hunter2\"}"}}})"},
  })};
  auto answer = ask_local_host(host.endpoint_path(), to_terminal, question,
                               steady_clock::now() + std::chrono::seconds{10});
  ASSERT_EQ(outcome_of(answer), Outcome::answer) << text_of(answer);
  EXPECT_EQ(*answer, R"({"type":"text","text":"hunter2"})");

  auto logs = host.wait_for_connections(1);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].failure, "");
  EXPECT_EQ(logs[0].token_line, host.token());
  ASSERT_EQ(logs[0].client_frames.size(), 2u);
  EXPECT_EQ(logs[0].client_frames[0],
            R"({"type":"hello","protocol":3,"oldest":3,"name":null,"velto":false})");
  EXPECT_EQ(
      logs[0].client_frames[1],
      R"({"type":"request","id":1,"request":{"type":"ask","to":{"type":"terminal","terminal_id":"t-1"},)"
      R"("question":"{\"type\":\"prompt\",\"text\":\"Password:\"}"}})");
  EXPECT_TRUE(logs[0].client_closed);
  EXPECT_EQ(logs[0].after_script, "") << "one request, nothing more";
}

TEST(AskLocalHost, JudgesTheReply) {
  struct Case {
    const char* name;
    std::string reply;
    Outcome outcome;
    std::string text;
  };
  const Case cases[] = {
      {"an error",
       R"({"Err":{"code":"noAddressee","message":"No Velto shows that terminal or answers those prompts"}})",
       Outcome::refused, "No Velto shows that terminal or answers those prompts"},
      {"another response", R"({"Ok":{"type":"done"}})", Outcome::refused, "The host answered something else"},
      {"a response from the future", R"({"Ok":{"type":"teleported"}})", Outcome::refused,
       "The host answered something else"},
      {"an unreadable reply", R"({"Done":{}})", Outcome::refused, "The host's answer could not be read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host{greeted({step::SendJson{R"({"type":"reply","id":1,"reply":)" + c.reply + "}"}})};
    auto answer = ask_local_host(host.endpoint_path(), wire::Addressee{wire::addressee::ThisMachine{}},
                                 question, std::nullopt);
    ASSERT_EQ(outcome_of(answer), c.outcome) << text_of(answer);
    EXPECT_EQ(text_of(answer).substr(0, c.text.size()), c.text);
    if (c.outcome == Outcome::refused && c.reply.find("Err") == std::string::npos) {
      EXPECT_EQ(std::get<LocalHostError::Refused>(answer.error().reason).error.code,
                wire::HostErrorCode::unknown);
    }
  }
}

TEST(AskLocalHost, FailuresAfterTheRequestAreNoAnswer) {
  struct Case {
    const char* name;
    FakeHostScript rest;
    std::string text;
  };
  const Case cases[] = {
      {"the host hangs up",
       {step::HangUp{}},
       "no answer came: the Velto host hung up before the answer came"},
      {"a broken output frame",
       {step::SendFrame{3, std::string(16, '\0')}},
       "no answer came: an output frame without its header"},
      {"a message not even its envelope reads", {step::SendJson{R"({"id":1})"}}, "no answer came: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host{greeted(c.rest)};
    auto answer = ask_local_host(host.endpoint_path(), to_terminal, question, std::nullopt);
    ASSERT_EQ(outcome_of(answer), Outcome::no_answer) << text_of(answer);
    EXPECT_EQ(text_of(answer).substr(0, c.text.size()), c.text);
  }
}

TEST(AskLocalHost, APastDeadlineReadsNoFrame) {
  // The answer is already waiting in the socket; it must not count.
  FakeHost host{greeted(
      {step::SendJson{R"({"type":"reply","id":1,"reply":{"Ok":{"type":"answered","answer":"{}"}}})"}})};
  auto answer =
      ask_local_host(host.endpoint_path(), to_terminal, question, steady_clock::now() - milliseconds{1});
  ASSERT_EQ(outcome_of(answer), Outcome::no_answer) << text_of(answer);
  EXPECT_EQ(text_of(answer), "no answer came: no answer came in time");
  // The request still went out.
  auto logs = host.wait_for_connections(1);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].client_frames.size(), 2u);
}

TEST(AskLocalHost, ADeadlineEndsTheWait) {
  FakeHost host{greeted({step::Pause{milliseconds{5000}}})};
  auto start = steady_clock::now();
  auto answer = ask_local_host(host.endpoint_path(), to_terminal, question, start + milliseconds{400});
  auto took = steady_clock::now() - start;
  ASSERT_EQ(outcome_of(answer), Outcome::no_answer) << text_of(answer);
  EXPECT_GE(took, milliseconds{400});
  EXPECT_LT(took, milliseconds{1900});
}

TEST(AskLocalHost, WithoutADeadlineWaitsPastTheGreetingsTimeOut) {
  FakeHost host{greeted({
      step::Pause{milliseconds{2500}},
      step::SendJson{
          R"({"type":"reply","id":1,"reply":{"Ok":{"type":"answered","answer":"{\"late\":true}"}}})"},
  })};
  auto answer = ask_local_host(host.endpoint_path(), to_terminal, question, std::nullopt);
  ASSERT_EQ(outcome_of(answer), Outcome::answer) << text_of(answer);
  EXPECT_EQ(*answer, R"({"late":true})");
}

TEST(AskLocalHost, FailuresUpToTheRequestAreUnreachable) {
  struct Case {
    const char* name;
    FakeHostScript script;
    Outcome outcome;
    std::string text;
  };
  const Case cases[] = {
      {"no hello",
       {step::ExpectToken{}, step::SendMark{}, step::HangUp{}},
       Outcome::unreachable,
       "no Velto host took it: the host did not say hello"},
      {"another message first",
       {step::ExpectToken{}, step::SendMark{}, step::SendJson{R"({"type":"event","event":{"type":"x"}})"}},
       Outcome::unreachable,
       "no Velto host took it: the host did not say hello"},
      {"a hello that does not read",
       {step::ExpectToken{}, step::SendMark{}, step::SendJson{R"({"type":"hello"})"}},
       Outcome::unreachable,
       "no Velto host took it: missing field `protocol`"},
      {"an older host",
       {step::ExpectToken{}, step::SendMark{}, step::SendHello{2, 2}},
       Outcome::unsupported,
       "the Velto host speaks no protocol version this Velto does"},
      {"a host that dropped our version",
       {step::ExpectToken{}, step::SendMark{}, step::SendHello{5, 4}},
       Outcome::unsupported,
       "the Velto host speaks no protocol version this Velto does"},
      {"no Velto host",
       {step::ExpectToken{}, step::SendBytes{"SSH-2.0-OpenSSH\r\n"}},
       Outcome::unreachable,
       "no Velto host took it: what answers on the port is no Velto host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host{c.script};
    auto answer = ask_local_host(host.endpoint_path(), to_terminal, question, std::nullopt);
    ASSERT_EQ(outcome_of(answer), c.outcome) << text_of(answer);
    EXPECT_EQ(text_of(answer), c.text);
    auto logs = host.wait_for_connections(1);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].after_script, "") << "no hello and no request after a failed greeting";
  }

  TempDir dir;
  auto missing = ask_local_host(dir / "host.json", to_terminal, question, std::nullopt);
  ASSERT_EQ(outcome_of(missing), Outcome::unreachable);
  EXPECT_TRUE(std::get<LocalHostError::Unreachable>(missing.error().reason).error.is_errno(ENOENT));
}

}  // namespace
}  // namespace velto::host
