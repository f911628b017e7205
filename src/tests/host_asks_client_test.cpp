// The relayed client: what the environment of a terminal tells a helper, and
// one question to the running application against a scripted host and
// against no host at all.
#include <gtest/gtest.h>

#include <chrono>

#include "src/host_asks/client.h"
#include "src/tests/scripted_host.h"
#include "tests/support/temp_dir.h"

namespace velto::host_asks {
namespace {

namespace step = test::fake_host;
using test::FakeHost;
using test::ScopedEnv;

// The first tests set environment variables and check which endpoint file, terminal id and run
// token a helper derives from them. The others put a question to a scripted host and look at both
// ends: the frames the host logged and the kind of outcome the caller gets. Failures to connect
// and a host that stays silent past the limit must come back as different reasons of the same
// outcome.
TEST(RelayedEnvironment, HostEndpoint) {
  // The default path is built from HOME, so a fixed value makes the expected texts independent of
  // who runs the test.
  ScopedEnv home{"HOME", "/home/someone"};
  struct Case {
    std::optional<std::string> velto_host;
    const char* expected;
  };
  // A value that is set is taken as it stands, even a relative one. Empty, not UTF-8 and unset all
  // lead to the default under HOME.
  const Case cases[] = {
      {"/run/velto/host.json", "/run/velto/host.json"}, {"relative/host.json", "relative/host.json"},
      {"", "/home/someone/.velto/host.json"},           {"\xff\xfe", "/home/someone/.velto/host.json"},
      {std::nullopt, "/home/someone/.velto/host.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.velto_host.value_or("(unset)"));
    ScopedEnv host{"VELTO_HOST", c.velto_host};
    auto endpoint = host_endpoint();
    ASSERT_TRUE(endpoint.ok()) << endpoint.error();
    EXPECT_EQ(endpoint->string(), c.expected);
  }
}

TEST(RelayedEnvironment, TerminalIdAndRunToken) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> terminal_id;
    std::string token;
  };
  // The byte 0xc3 opens a two-byte sequence that 0x28 cannot continue, so this is not UTF-8. An
  // unusable value gives no terminal id but an empty run token: the two functions report absence
  // differently.
  const Case cases[] = {
      {"t-1", "t-1", "t-1"},
      {"", std::nullopt, ""},
      {"\xc3\x28", std::nullopt, ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv terminal{"VELTO_TERMINAL_ID", c.value};
    ScopedEnv token{"VELTO_RUN_TOKEN", c.value};
    EXPECT_EQ(terminal_id_from_env(), c.terminal_id);
    EXPECT_EQ(run_token_from_env(), c.token);
  }
}

constexpr std::chrono::seconds limit{10};

TEST(AskRunningApp, AsksTheTerminalOrThisMachine) {
  struct Case {
    std::optional<std::string> terminal_id;
    std::string_view to;
  };
  const Case cases[] = {
      {"t-7", R"({"type":"terminal","terminal_id":"t-7"})"},
      {std::nullopt, R"({"type":"thisMachine"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.to});
    FakeHost host{test::answering(R"({"type":"actionRun","status":"dispatched"})")};
    auto outcome = ask_running_app(host.endpoint_path(), c.terminal_id,
                                   question::RunAction{"send_text", {"a", "b"}}, limit);
    auto* answered = std::get_if<ask_outcome::Answered>(&outcome);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->answer, Answer{answer::ActionRun{ActionStatus::dispatched}});

    auto logs = host.wait_for_connections(1);
    ASSERT_EQ(logs.size(), 1u);
    // The request is the second frame the client sends, so both must be there before index 1 is
    // read.
    ASSERT_EQ(logs[0].client_frames.size(), 2u);
    // The question travels as a string that itself holds JSON, which is why its quotes are escaped
    // once more, while the addressee is a plain object.
    EXPECT_EQ(
        logs[0].client_frames[1],
        R"({"type":"request","id":1,"request":{"type":"ask","to":)" + std::string{c.to} +
            R"(,"question":"{\"type\":\"runAction\",\"name\":\"send_text\",\"args\":[\"a\",\"b\"]}"}})");
  }
}

TEST(AskRunningApp, Outcomes) {
  // The order must follow the alternatives of the outcome variant, because the check below
  // compares index() with these values: answered is 0, unreadable 1 and host_failed 2.
  enum class Kind { answered, unreadable, host_failed };
  struct Case {
    const char* name;
    test::FakeHostScript script;
    Kind kind;
  };
  // An answer followed by more text is as unreadable as one that was never JSON; a refusal and a
  // hang-up both count as a failure of the host.
  const Case cases[] = {
      {"an answer", test::answering(R"({"type":"noWindow"})"), Kind::answered},
      {"an answer in words nobody knows", test::answering(R"({"type":"noWindow"} trailing)"),
       Kind::unreadable},
      {"not an answer at all", test::answering("hunter2"), Kind::unreadable},
      {"a refusal", test::refusing("noAddressee", "nobody"), Kind::host_failed},
      {"a hang-up", test::greeted({step::HangUp{}}), Kind::host_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host{c.script};
    auto outcome = ask_running_app(host.endpoint_path(), "t-1", question::ListActions{}, limit);
    EXPECT_EQ(outcome.index(), static_cast<size_t>(c.kind));
  }
}

TEST(AskRunningApp, NoHostIsUnreachable) {
  test::TempDir dir;
  // This file is well formed but names a port where nobody listens; the other path has no file.
  // Both must give the same reason.
  test::write_endpoint_file(dir / "host.json", test::unused_loopback_port(), "t");
  const std::filesystem::path endpoints[] = {dir / "host.json", dir / "missing.json"};
  for (const auto& endpoint : endpoints) {
    SCOPED_TRACE(endpoint.string());
    auto outcome = ask_running_app(endpoint, std::nullopt, question::ListActions{}, limit);
    auto* failed = std::get_if<ask_outcome::HostFailed>(&outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(std::holds_alternative<host::LocalHostError::Unreachable>(failed->error.reason))
        << failed->error.text();
  }
}

// The host pauses for 5 seconds and the limit is 1. Returning in under 4 shows that the limit
// ended the wait and not the host, with 3 seconds to spare on a slow machine.
TEST(AskRunningApp, GivesUpAtItsLimit) {
  FakeHost host{test::greeted({step::Pause{std::chrono::milliseconds{5000}}})};
  const auto start = std::chrono::steady_clock::now();
  auto outcome =
      ask_running_app(host.endpoint_path(), "t-1", question::ListActions{}, std::chrono::seconds{1});
  const auto took = std::chrono::steady_clock::now() - start;
  auto* failed = std::get_if<ask_outcome::HostFailed>(&outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(std::holds_alternative<host::LocalHostError::NoAnswer>(failed->error.reason))
      << failed->error.text();
  EXPECT_LT(took, std::chrono::milliseconds{4000});
}

// The caller learns only that there are no bytes; the reason of the failure does not get through.
TEST(ReplyBytesOrNone, DropsTheError) {
  EXPECT_EQ(reply_bytes_or_none(std::string{"{}"}), "{}");
  host::LocalHostError error{host::LocalHostError::NoAnswer{host::base::IoError::timed_out("late")}};
  EXPECT_EQ(reply_bytes_or_none(error), std::nullopt);
}

}  // namespace
}  // namespace velto::host_asks
