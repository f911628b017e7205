// The askpass helper: the prompt it asks, and what it prints and returns for
// each answer, against a scripted host and against no host at all.
#include "src/askpass/askpass.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "src/tests/scripted_host.h"
#include "tests/support/temp_dir.h"

namespace velto::askpass {
namespace {

namespace step = test::fake_host;
using test::FakeHost;
using test::ScopedEnv;

TEST(Askpass, AsksTheJoinedPromptOfItsSession) {
  FakeHost host{test::answering(R"({"type":"prompt","answer":"hunter2"})")};
  ScopedEnv velto_host{"VELTO_HOST", host.endpoint_path().string()};
  ScopedEnv token{"VELTO_RUN_TOKEN", "tok-1"};
  // The words are joined with single spaces, and the empty last word still adds its separator.
  // That is why the expected prompt ends with a blank after the colon.
  const std::vector<std::string> args{"Password", "for 'me@host':", ""};
  std::ostringstream out;
  EXPECT_EQ(askpass_client("session-9", args, out), 0);
  EXPECT_EQ(out.str(), "hunter2\n");

  auto logs = host.wait_for_connections(1);
  ASSERT_EQ(logs.size(), 1u);
  // The request is the second frame the client sends, so the count is asserted before index 1 is
  // read.
  ASSERT_EQ(logs[0].client_frames.size(), 2u);
  // The question is JSON text carried inside a JSON string, hence the escaped quotes. Comparing
  // the whole frame also fixes the order of the keys and the request id 1.
  EXPECT_EQ(
      logs[0].client_frames[1],
      R"({"type":"request","id":1,"request":{"type":"ask","to":{"type":"promptSession","session":"session-9"},)"
      R"("question":"{\"type\":\"prompt\",\"token\":\"tok-1\",\"prompt\":\"Password for 'me@host': \"}"}})");
}

TEST(Askpass, WithoutATokenItStillAsks) {
  FakeHost host{test::answering(R"({"type":"prompt","answer":null})")};
  ScopedEnv velto_host{"VELTO_HOST", host.endpoint_path().string()};
  // With neither a token nor any words, the request still goes out, carrying an empty token and an
  // empty prompt. The status 1 below comes from the null answer, not from the missing token.
  ScopedEnv token{"VELTO_RUN_TOKEN", std::nullopt};
  std::ostringstream out;
  EXPECT_EQ(askpass_client("", {}, out), 1);
  EXPECT_EQ(out.str(), "");
  auto logs = host.wait_for_connections(1);
  ASSERT_EQ(logs.size(), 1u);
  ASSERT_EQ(logs[0].client_frames.size(), 2u);
  EXPECT_NE(logs[0].client_frames[1].find(R"(\"token\":\"\",\"prompt\":\"\")"), std::string::npos)
      << logs[0].client_frames[1];
}

TEST(Askpass, PrintsOnlyAPromptAnswerWithText) {
  struct Case {
    const char* name;
    test::FakeHostScript script;
    int status;
    std::string printed;
  };
  // Status 0 needs an answer of type "prompt" whose "answer" is a string. An empty string counts
  // and prints just the line break, while null or a missing key prints nothing and gives 1. The
  // unreadable case has one closing brace too many, so it is not valid JSON. In the last three
  // cases no answer arrives at all: the host refuses, hangs up or greets with other versions.
  const Case cases[] = {
      {"an answer", test::answering(R"({"type":"prompt","answer":"a b\tc"})"), 0, "a b\tc\n"},
      {"an empty answer", test::answering(R"({"type":"prompt","answer":""})"), 0, "\n"},
      {"an answer with a line break", test::answering(R"({"type":"prompt","answer":"x\ny"})"), 0, "x\ny\n"},
      {"no text", test::answering(R"({"type":"prompt","answer":null})"), 1, ""},
      {"no answer key", test::answering(R"({"type":"prompt"})"), 1, ""},
      {"another answer", test::answering(R"({"type":"window","reply":"hunter2"})"), 1, ""},
      {"an unknown answer", test::answering(R"({"type":"typed","answer":"hunter2"})"), 1, ""},
      {"an unreadable answer", test::answering(R"({"type":"prompt","answer":"x"}})"), 1, ""},
      {"a refusal", test::refusing("noAddressee", "No Velto answers those prompts"), 1, ""},
      {"a hang-up", test::greeted({step::HangUp{}}), 1, ""},
      {"an old host", {step::ExpectToken{}, step::SendMark{}, step::SendHello{2, 2}}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own host, and this overload takes the endpoint, session and token
    // directly, so the environment plays no part here.
    FakeHost host{c.script};
    std::ostringstream out;
    EXPECT_EQ(askpass_client(host.endpoint_path(), "s", "t", std::vector<std::string>{"Password:"}, out),
              c.status);
    EXPECT_EQ(out.str(), c.printed);
  }
}

TEST(Askpass, NoHostFailsAtOnce) {
  test::TempDir dir;
  // The endpoint file is well formed but names a loopback port on which nothing listens, so the
  // first case gets as far as connecting and fails there.
  test::write_endpoint_file(dir / "host.json", test::unused_loopback_port(), "t");
  struct Case {
    const char* name;
    std::optional<std::string> velto_host;
    std::optional<std::string> home;
  };
  // The first two cases name the endpoint through VELTO_HOST and point HOME at a missing
  // directory, so a real endpoint of the user running the test cannot be picked up. The third
  // leaves VELTO_HOST without a value, and the default place under the temporary home is searched
  // instead.
  const Case cases[] = {
      {"nothing listens", (dir / "host.json").string(), "/nonexistent"},
      {"no endpoint file", (dir / "missing.json").string(), "/nonexistent"},
      {"the default endpoint of an empty home", std::nullopt, dir.path().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv velto_host{"VELTO_HOST", c.velto_host};
    ScopedEnv home{"HOME", c.home};
    std::ostringstream out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(askpass_client("s", std::vector<std::string>{"Password:"}, out), 1);
    // The limit would catch a client that waits or retries until a host turns up: whoever asked
    // for the password would hang for that long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{1});
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace velto::askpass
