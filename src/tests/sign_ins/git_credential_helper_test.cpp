// The git credential helper mode: what it reads of git's request, whom it asks, what it prints for each
// answer of a scripted host, and the executable itself as git runs it.
#include "src/sign_ins/git_credential_helper.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "src/tests/scripted_host.h"
#include "tests/support/child_process.h"

namespace velto::sign_ins {
namespace {

using namespace std::chrono_literals;
using host_asks::CredentialOperation;
using host_asks::CredentialRequest;
using test::FakeHost;
using test::ScopedEnv;

TEST(GitCredentialHelper, ReadsGitsRequestUpToTheFirstEmptyLine) {
  // Lines may end in \r\n or \n, and a key given twice keeps its last value, here http. A line is
  // split at its first equals sign, so the password is a=b=, and a line without one is skipped.
  // The password after the empty line is not read.
  EXPECT_EQ(read_git_request("get",
                             "protocol=https\r\nhost=host:8443\nusername=me\npassword=a=b=\nnoise\n"
                             "protocol=http\n\npassword=after\n"),
            (CredentialRequest{CredentialOperation::get, "http", "host:8443", "me", "a=b="}));
  // The end of the input closes the last line too. An unused key such as path is dropped, and
  // password= gives an empty password, which differs from none at all.
  EXPECT_EQ(read_git_request("erase", "host=h\npath=x\npassword="),
            (CredentialRequest{CredentialOperation::erase, std::nullopt, "h", std::nullopt, ""}));
  // Empty input is still a valid request with every field unset; only the operation decides
  // whether there is a request.
  EXPECT_EQ(read_git_request("store", ""), (CredentialRequest{CredentialOperation::store}));
  for (const char* operation : {"", "GET", "fill", "approve"})
    EXPECT_EQ(read_git_request(operation, "host=h\n"), std::nullopt);
}

TEST(GitCredentialHelper, AsksTheRunsSessionElseTheTerminalsOwner) {
  // The variables are set or removed explicitly, so that the environment the tests were started
  // from cannot change the route.
  ScopedEnv session{"VELTO_RUN_SESSION", std::nullopt};
  ScopedEnv token{"VELTO_RUN_TOKEN", std::nullopt};
  // Set but empty, this variable does not keep the question from going to the owner of T1.
  ScopedEnv run_terminal{"VELTO_RUN_TERMINAL", ""};
  ScopedEnv terminal{"VELTO_TERMINAL_ID", "T1"};
  const CredentialRequest get{CredentialOperation::get};
  auto route = git_question_route(get);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->to, (host::wire::Addressee{host::wire::addressee::TerminalOwner{"T1"}}));
  EXPECT_EQ(route->token, std::nullopt);
  // Outside a run, git's store asks nothing, and an erase only with a password.
  EXPECT_FALSE(git_question_route(CredentialRequest{CredentialOperation::store, "https", "h", "u", "p"}));
  EXPECT_FALSE(git_question_route(CredentialRequest{CredentialOperation::erase, "https", "h"}));
  EXPECT_TRUE(git_question_route(CredentialRequest{CredentialOperation::erase, "https", "h", "u", "p"}));
  {
    // Hides T1 until the block ends; with neither a run session nor a terminal there is nobody to
    // ask.
    ScopedEnv none{"VELTO_TERMINAL_ID", std::nullopt};
    EXPECT_FALSE(git_question_route(get));
  }
  // T1 is in force again here, so this also shows that the run's session wins over the terminal.
  // Inside a run a store is passed on too, since that report is what confirms a typed password.
  ScopedEnv in_run{"VELTO_RUN_SESSION", "S1"};
  route = git_question_route(CredentialRequest{CredentialOperation::store});
  ASSERT_TRUE(route);
  EXPECT_EQ(route->to, (host::wire::Addressee{host::wire::addressee::PromptSession{"S1"}}));
  // In a run a missing token is sent as an empty string; on the terminal's route above there is no
  // token at all.
  EXPECT_EQ(route->token, "");
}

TEST(GitCredentialHelper, PrintsOnlyWhatGitCanRead) {
  struct Case {
    const char* name;
    test::FakeHostScript script;
    std::string printed;
  };
  // Whatever is not a readable reply prints nothing, so git carries on as if the helper knew no
  // answer. A line break or NUL in either field withholds the whole credential: printed as it is,
  // the password "p\nquit=1" would add a quit line of its own.
  const Case cases[] = {
      {"a credential",
       test::answering(
           R"({"type":"credential","reply":{"kind":"credential","username":"u","password":"p w"}})"),
       "username=u\npassword=p w\n"},
      {"quit", test::answering(R"({"type":"credential","reply":{"kind":"quit"}})"), "quit=1\n"},
      {"nothing", test::answering(R"({"type":"credential","reply":{"kind":"nothing"}})"), ""},
      {"a line break",
       test::answering(
           R"({"type":"credential","reply":{"kind":"credential","username":"u","password":"p\nquit=1"}})"),
       ""},
      {"a NUL",
       test::answering(
           R"({"type":"credential","reply":{"kind":"credential","username":"u\u0000","password":"p"}})"),
       ""},
      {"another answer", test::answering(R"({"type":"unknown"})"), ""},
      {"an unknown reply", test::answering(R"({"type":"credential","reply":{"kind":"maybe"}})"), ""},
      {"a refusal", test::refusing("noAddressee", "nobody"), ""},
      {"a hang-up", test::greeted({test::fake_host::HangUp{}}), ""},
  };
  ScopedEnv session{"VELTO_RUN_SESSION", "S1"};
  ScopedEnv token{"VELTO_RUN_TOKEN", "tok"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a host of its own, as the script describes a single exchange.
    FakeHost host{c.script};
    std::istringstream in{"protocol=https\nhost=example.com\n\n"};
    std::ostringstream out;
    git_credential_helper("get", in, out, host.endpoint_path(), 10s);
    EXPECT_EQ(out.str(), c.printed);
  }

  // The loop checked what is printed; this exchange checks what is sent. Its input has no empty
  // line, so the end of the input completes the request.
  FakeHost host{test::answering(R"({"type":"credential","reply":{"kind":"nothing"}})")};
  std::istringstream in{"protocol=https\nhost=example.com\nusername=me\n"};
  std::ostringstream out;
  git_credential_helper("get", in, out, host.endpoint_path(), 10s);
  auto logs = host.wait_for_connections(1);
  ASSERT_EQ(logs.size(), 1u);
  ASSERT_EQ(logs[0].client_frames.size(), 2u);
  // The question travels as JSON text inside a string of the outer request, hence the escaped
  // quotes. The fields keep a fixed order, and the password git did not give is sent as null.
  EXPECT_EQ(
      logs[0].client_frames[1],
      R"({"type":"request","id":1,"request":{"type":"ask","to":{"type":"promptSession","session":"S1"},)"
      R"("question":"{\"type\":\"credential\",\"token\":\"tok\",\"request\":{\"operation\":\"get\",)"
      R"(\"protocol\":\"https\",\"host\":\"example.com\",\"username\":\"me\",\"password\":null}}"}})");
}

// Standard input that gives `prefix` and then 'x' without end, counting what was taken.
class EndlessInput : public std::streambuf {
 public:
  explicit EndlessInput(std::string prefix) : m_prefix{std::move(prefix)} {}
  size_t taken() const { return m_taken; }

 protected:
  // Hands out one byte at a time, so m_taken grows only when the reader really asks for more; a
  // larger buffer would count bytes that nobody had read.
  int_type underflow() override {
    m_byte = m_taken < m_prefix.size() ? m_prefix[m_taken] : 'x';
    // The readable area is exactly m_byte. It is returned without being consumed, as underflow
    // requires, and the next read past it comes back here.
    setg(&m_byte, &m_byte, &m_byte + 1);
    ++m_taken;
    return traits_type::to_int_type(m_byte);
  }

 private:
  std::string m_prefix;
  size_t m_taken = 0;
  char m_byte = 0;
};

TEST(GitCredentialHelper, ReadsNoFurtherThanTheRequestAndItsCap) {
  ScopedEnv terminal{"VELTO_TERMINAL_ID", "T1"};
  {
    // Input that never ends after the blank line: the request is read and asked.
    FakeHost host{test::answering(R"({"type":"credential","reply":{"kind":"quit"}})")};
    const std::string request = "protocol=https\nhost=example.com\n\n";
    EndlessInput input{request};
    std::istream in{&input};
    std::ostringstream out;
    git_credential_helper("get", in, out, host.endpoint_path(), 10s);
    EXPECT_EQ(out.str(), "quit=1\n");
    // Not one byte beyond the empty line may be read: on a pipe that git keeps open, such a read
    // would wait without end.
    EXPECT_EQ(input.taken(), request.size());
  }
  {
    // A request without end is given up at the cap, and nothing is asked.
    FakeHost host{test::answering(R"({"type":"credential","reply":{"kind":"quit"}})")};
    // The host value never ends, so neither a line end nor an empty line can stop the reading;
    // only the cap does.
    EndlessInput input{"protocol=https\nhost="};
    std::istream in{&input};
    std::ostringstream out;
    git_credential_helper("get", in, out, host.endpoint_path(), 10s);
    EXPECT_EQ(out.str(), "");
    // One byte more than the cap is allowed, as a reader may need it to notice that the input is
    // too long.
    EXPECT_LE(input.taken(), max_git_request_bytes + 1);
  }
}

TEST(GitCredentialHelper, TheExecutableAnswersGitAndNeverFails) {
  FakeHost host{test::answering(
      R"({"type":"credential","reply":{"kind":"credential","username":"u","password":"tok"}})")};
  test::Environment env = test::clean_environment();
  // Points the executable at the scripted host's endpoint file, so that the child process asks
  // this test and not a host running on the machine.
  env["VELTO_HOST"] = host.endpoint_path().string();
  env["VELTO_TERMINAL_ID"] = "T1";
  auto ran =
      test::run_child({VELTO_EXECUTABLE, {"git-credential", "get"}, env, "protocol=https\nhost=h\n\n"}, 20s);
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.out, "username=u\npassword=tok\n");
  EXPECT_EQ(ran.err, "");

  // No host to ask, an unknown operation, a store outside a run: nothing printed, status 0.
  test::Environment no_host = test::clean_environment();
  // The directory exists but the file does not, so the helper finds no host to connect to.
  no_host["VELTO_HOST"] = (host.endpoint_path().parent_path() / "missing.json").string();
  no_host["VELTO_TERMINAL_ID"] = "T1";
  // The store has a terminal but no run session, so it has no route and ends before any host is
  // looked for.
  const std::vector<std::vector<std::string>> calls = {
      {"git-credential", "get"}, {"git-credential", "fill"}, {"git-credential"}, {"git-credential", "store"}};
  for (const auto& args : calls) {
    auto quiet = test::run_child(
        {VELTO_EXECUTABLE, args, no_host, "protocol=https\nhost=h\nusername=u\npassword=p\n"}, 20s);
    // Status 0 with empty output lets git go on to its other helpers or its prompt without
    // reporting a broken helper.
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out, "");
  }
}

}  // namespace
}  // namespace velto::sign_ins
