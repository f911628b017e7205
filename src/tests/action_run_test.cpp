// `action run` from inside a terminal: every answer and failure turned into
// its output, its exit code, or the fall-back to starting the application.
#include "src/host_asks/action_run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "src/tests/scripted_host.h"
#include "tests/support/temp_dir.h"

namespace velto::host_asks {
namespace {

namespace step = test::fake_host;
using test::FakeHost;

struct Printed {
  ActionRunResult result;
  std::string out;
  std::string err;
};

// Runs the action with its output caught in strings, so that a test can compare both streams
// exactly. The ten-second limit is an upper bound for hosts that answer at once; the test of a
// late answer passes its own.
Printed run_action(const std::optional<std::string>& terminal_id,
                   const host::base::Result<std::filesystem::path, std::string>& endpoint,
                   std::string_view name, std::chrono::seconds limit = std::chrono::seconds{10}) {
  std::ostringstream out, err;
  // A fixed single argument, which the request test expects to find again as `["1"]` in the frame.
  const std::vector<std::string> args{"1"};
  ActionRunResult result = action_run_through_host(terminal_id, endpoint, name, args, limit, out, err);
  return {result, out.str(), err.str()};
}

// Lies outside the exit codes 0, 1 and 2 of the table below, so a row that falls back by mistake
// shows up as a wrong code.
constexpr int falls_back = -1;

int code_of(const ActionRunResult& result) {
  return result.exit_code.value_or(falls_back);
}

// Terminal and action are the same for each row, so the host's script alone decides the outcome.
// Each row expects an exit code: once a host has been reached, even an answer that cannot be
// understood must not lead to the fall-back.
TEST(ActionRun, EveryAnswer) {
  struct Case {
    const char* name;
    test::FakeHostScript script;
    int code;
    std::string out;
    std::string err;
  };
  // Code 0 is for a dispatched action, the one row that writes to the output; 2 is for an action
  // whose feature is off, and 1 for the rest. A host's error text is passed on with the action in
  // front and a full stop behind: "A question must be text" becomes "Action 'new_tab': A question
  // must be text."
  const Case cases[] = {
      {"dispatched", test::answering(R"({"type":"actionRun","status":"dispatched"})"), 0,
       "dispatched: new_tab\n", ""},
      {"inactive", test::answering(R"({"type":"actionRun","status":"inactive"})"), 2, "",
       "Action 'new_tab' is not active (its feature is off).\n"},
      {"not found", test::answering(R"({"type":"actionRun","status":"notFound"})"), 1, "",
       "Unknown action: new_tab\nUse `velto action list` to see all supported actions.\n"},
      {"a status from a newer Velto", test::answering(R"({"type":"actionRun","status":"queued"})"), 1, "",
       "Unexpected response for action 'new_tab'.\n"},
      {"no window", test::answering(R"({"type":"noWindow"})"), 1, "",
       "Action 'new_tab': Velto has no window open. Nothing was done.\n"},
      {"refused", test::answering(R"({"type":"refused"})"), 1, "",
       "Action 'new_tab': Refused: this terminal is shown on another machine, and it does not act for this "
       "one.\n"},
      {"a prompt answer", test::answering(R"({"type":"prompt","answer":"x"})"), 1, "",
       "Unexpected response for action 'new_tab'.\n"},
      {"an unknown answer", test::answering(R"({"type":"later"})"), 1, "",
       "Unexpected response for action 'new_tab'.\n"},
      {"an unreadable answer", test::answering(R"({"type":"actionRun"})"), 1, "",
       "Unexpected response for action 'new_tab'.\n"},
      {"no addressee", test::refusing("noAddressee", "No Velto shows that terminal"), 1, "",
       "Action 'new_tab': No Velto shows that terminal.\n"},
      {"an invalid request", test::refusing("invalidRequest", "A question must be text"), 1, "",
       "Action 'new_tab': A question must be text.\n"},
      {"another response", test::replying(R"({"Ok":{"type":"done"}})"), 1, "",
       "Action 'new_tab': The host answered something else.\n"},
      {"a hang-up", test::greeted({step::HangUp{}}), 1, "",
       "Action 'new_tab': no answer came: the Velto host hung up before the answer came.\n"},
      {"an old host",
       {step::ExpectToken{}, step::SendMark{}, step::SendHello{2, 2}},
       1,
       "",
       "Action 'new_tab': the Velto host speaks no protocol version this Velto does.\n"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as the checks below are the same lines for each of them.
    SCOPED_TRACE(c.name);
    // A new host for each row, so that no connection or unused step carries over to the next.
    FakeHost host{c.script};
    Printed printed = run_action("t-1", host.endpoint_path(), "new_tab");
    EXPECT_EQ(code_of(printed.result), c.code);
    EXPECT_EQ(printed.out, c.out);
    EXPECT_EQ(printed.err, c.err);
  }
}

TEST(ActionRun, AsksTheTerminalToRunTheAction) {
  FakeHost host{test::answering(R"({"type":"actionRun","status":"dispatched"})")};
  Printed printed = run_action("t-3", host.endpoint_path(), "select_workspace");
  EXPECT_EQ(code_of(printed.result), 0);
  auto logs = host.wait_for_connections(1);
  // Assertions rather than expectations: they end the test before the indexing below could read
  // past the end.
  ASSERT_EQ(logs.size(), 1u);
  ASSERT_EQ(logs[0].client_frames.size(), 2u);
  // Compared as text, so the order of the keys counts too. The question is JSON carried inside a
  // JSON string, hence the escaped quotes.
  EXPECT_EQ(
      logs[0].client_frames[1],
      R"({"type":"request","id":1,"request":{"type":"ask","to":{"type":"terminal","terminal_id":"t-3"},)"
      R"("question":"{\"type\":\"runAction\",\"name\":\"select_workspace\",\"args\":[\"1\"]}"}})");
}

// In the four cases no host receives the question, so starting the application cannot run the
// action twice. The first two stay silent; the last two, where an endpoint was known but could not
// be used, leave a note in the error stream.
TEST(ActionRun, FallsBackOnlyWhenNobodyCanBeAsked) {
  test::TempDir dir;
  // The file is well formed but names a port where nothing listens. The first case therefore falls
  // back for want of a terminal, and the third gets as far as a refused connection.
  test::write_endpoint_file(dir / "host.json", test::unused_loopback_port(), "t");

  Printed outside = run_action(std::nullopt, dir / "host.json", "copy");
  EXPECT_TRUE(outside.result.falls_back());
  EXPECT_EQ(outside.out + outside.err, "");

  Printed homeless = run_action("t-1", std::string{"Could not determine home directory"}, "copy");
  EXPECT_TRUE(homeless.result.falls_back());
  EXPECT_EQ(homeless.out + homeless.err, "");

  Printed unreachable = run_action("t-1", dir / "host.json", "copy");
  EXPECT_TRUE(unreachable.result.falls_back());
  EXPECT_EQ(unreachable.out, "");
  EXPECT_EQ(unreachable.err, "Could not reach the Velto host (Connection refused); falling back.\n");

  Printed no_file = run_action("t-1", dir / "missing.json", "copy");
  EXPECT_TRUE(no_file.result.falls_back());
  // `rfind` with position 0 matches only at the start, so this checks the prefix and leaves the
  // system's wording of the reason open.
  EXPECT_EQ(no_file.err.rfind("Could not reach the Velto host (", 0), 0u) << no_file.err;
}

// The host was reached and may already have acted on the request, so a fall-back here could run
// the action a second time.
TEST(ActionRun, ALateAnswerIsAFailureNotAFallBack) {
  // The host stays silent for five seconds against a limit of one, so the limit runs out first
  // even on a slow machine.
  FakeHost host{test::greeted({step::Pause{std::chrono::milliseconds{5000}}})};
  Printed printed = run_action("t-1", host.endpoint_path(), "copy", std::chrono::seconds{1});
  EXPECT_EQ(code_of(printed.result), 1);
  EXPECT_EQ(printed.out, "");
  // The host client's own words for the time that ran out.
  EXPECT_EQ(printed.err.rfind("Action 'copy': no answer came: ", 0), 0u) << printed.err;
  EXPECT_EQ(printed.err.back(), '\n');
}

// Uses the overload that takes neither terminal nor endpoint. The same host is reachable in both
// halves, so the terminal variable alone makes the difference between falling back and getting an
// answer.
TEST(ActionRun, ReadsItsTerminalFromTheEnvironment) {
  FakeHost host{test::answering(R"({"type":"actionRun","status":"dispatched"})")};
  test::ScopedEnv velto_host{"VELTO_HOST", host.endpoint_path().string()};
  const std::vector<std::string> args;
  {
    // The inner block ends this setting before the second one is made, so the two do not overlap.
    test::ScopedEnv terminal{"VELTO_TERMINAL_ID", ""};
    std::ostringstream out, err;
    EXPECT_TRUE(action_run_through_host("copy", args, out, err).falls_back());
    EXPECT_EQ(out.str() + err.str(), "");
  }
  test::ScopedEnv terminal{"VELTO_TERMINAL_ID", "t-1"};
  std::ostringstream out, err;
  EXPECT_EQ(action_run_through_host("copy", args, out, err).exit_code, 0);
  EXPECT_EQ(out.str(), "dispatched: copy\n");
}

}  // namespace
}  // namespace velto::host_asks
