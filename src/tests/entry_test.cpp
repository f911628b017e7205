// The process entry with its modes replaced: which mode runs, what it is
// given, what reaches the environment, and how the answers of the running
// application to `action run` are told.
#include "src/app/entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/env_guard.h"

namespace velto::app {
namespace {

using test::EnvGuard;

// Records which mode the entry handed over to and what it saw then.
struct Recorder {
  // One entry per mode handed over to, in call order, with the arguments joined by single spaces.
  // An empty list proves that the entry refused the words before reaching any mode.
  std::vector<std::string> calls;
  std::optional<Cli> run_cli;
  // Copied while the run mode executes, so a value here shows that the variable was set before the
  // application started, not merely by the time the entry returned.
  std::optional<std::string> config_path_at_run;
  std::optional<std::string> overrides_at_run;
  // What `action run` inside a terminal comes to: an exit code, or none to fall back.
  std::optional<int> in_terminal;

  // The callbacks hold a pointer to this recorder, so it must outlive the modes made from it.
  Modes modes() {
    return Modes{
        .git_credential_helper = [this](const std::string& op) { calls.push_back("git-credential " + op); },
        .askpass_client =
            [this](const std::string& session, const std::vector<std::string>& args) {
              std::string call = "askpass [" + session + "]";
              for (const auto& arg : args) call += " " + arg;
              calls.push_back(call);
              // Differs from the 0 of the other modes, so a test can tell that this exit code came
              // through the entry unchanged.
              return 7;
            },
        .mcp_serve =
            [this] {
              calls.push_back("mcp");
              return 0;
            },
        .action_run_in_terminal =
            [this](const command::ActionRun& action, std::ostream& out, std::ostream&) {
              std::string call = "in terminal " + action.name;
              for (const auto& arg : action.args) call += " " + arg;
              calls.push_back(call);
              // Written only when there is an answer, so a fallback leaves the output empty and
              // the two cases can be told apart.
              if (in_terminal) out << "answered\n";
              return in_terminal;
            },
        .run =
            [this](const Cli& cli) {
              calls.push_back("run");
              run_cli = cli;
              // An unset variable gives null and leaves the optional empty, which keeps it
              // distinct from a variable set to an empty string.
              if (const char* path = std::getenv("VELTO_CONFIG_PATH")) config_path_at_run = path;
              if (const char* set = std::getenv("VELTO_CONFIG_SET_OVERRIDES")) overrides_at_run = set;
              return 0;
            },
    };
  }
};

struct Outcome {
  int code;
  std::string out, err;
};

Outcome enter(Recorder& recorder, std::vector<std::string> words) {
  words.insert(words.begin(), "velto");
  std::ostringstream out, err;
  const int code = main_entry(words, recorder.modes(), out, err);
  return {code, out.str(), err.str()};
}

// Clears the variables the entry depends on before each test, so the shell that starts the tests
// cannot change which mode is chosen or what the run mode sees.
class Entry : public ::testing::Test {
 protected:
  EnvGuard m_session{"VELTO_RUN_SESSION", std::nullopt};
  EnvGuard m_terminal{"VELTO_TERMINAL_ID", std::nullopt};
  EnvGuard m_path{"VELTO_CONFIG_PATH", std::nullopt};
  EnvGuard m_overrides{"VELTO_CONFIG_SET_OVERRIDES", std::nullopt};
  Recorder m_recorder;
};

TEST_F(Entry, HandsTheHelperModesWhatTheyNeed) {
  EXPECT_EQ(enter(m_recorder, {"git-credential", "erase", "extra"}).code, 0);
  // A missing operation arrives as an empty string, hence the trailing space in the expected call;
  // the surplus word of the call before is dropped.
  EXPECT_EQ(enter(m_recorder, {"git-credential"}).code, 0);
  {
    // With a session set, the words are a prompt and not a command line, so even --help is passed
    // on as text. The guard must end with this block, or the mcp call below would be taken for a
    // prompt too.
    EnvGuard session{"VELTO_RUN_SESSION", "s-9"};
    EXPECT_EQ(enter(m_recorder, {"Password for 'https://x':", "--help"}).code, 7);
  }
  EXPECT_EQ(enter(m_recorder, {"mcp"}).code, 0);
  EXPECT_EQ(m_recorder.calls,
            (std::vector<std::string>{"git-credential erase", "git-credential ",
                                      "askpass [s-9] Password for 'https://x': --help", "mcp"}));
}

TEST_F(Entry, CopiesConfigAndSetIntoTheEnvironmentBeforeTheApplication) {
  ASSERT_EQ(enter(m_recorder, {"--config", "/a b.config", "--set", "x = 1", "run", "--set", "y=2=3"}).code,
            0);
  EXPECT_EQ(m_recorder.config_path_at_run, "/a b.config");
  // Only the first equals sign splits an entry, so y=2=3 sets y to 2=3. Blanks around the key and
  // value go, and entries given before and after the command are joined by newlines in their
  // order.
  EXPECT_EQ(m_recorder.overrides_at_run, "x=1\ny=2=3");
  ASSERT_TRUE(m_recorder.run_cli);
  // The parsed command line keeps the entries as typed; only the environment gets the trimmed
  // form.
  EXPECT_EQ(m_recorder.run_cli->config_set_overrides, (std::vector<std::string>{"x = 1", "y=2=3"}));
}

TEST_F(Entry, LeavesInheritedOverridesAloneWithoutSet) {
  EnvGuard inherited{"VELTO_CONFIG_SET_OVERRIDES", "a=1"};
  ASSERT_EQ(enter(m_recorder, {}).code, 0);
  EXPECT_EQ(m_recorder.overrides_at_run, "a=1");
  EXPECT_EQ(m_recorder.config_path_at_run, std::nullopt);
}

TEST_F(Entry, McpAndHookDoNotTouchTheEnvironment) {
  EXPECT_EQ(enter(m_recorder, {"--config", "/x", "--set", "a=1", "mcp"}).code, 0);
  EXPECT_EQ(enter(m_recorder, {"--config", "/x", "--set", "a=1", "hook", "whatever"}).code, 0);
  EXPECT_EQ(std::getenv("VELTO_CONFIG_PATH"), nullptr);
  EXPECT_EQ(std::getenv("VELTO_CONFIG_SET_OVERRIDES"), nullptr);
}

TEST_F(Entry, AnInvalidSetEntryStopsBeforeTheApplication) {
  const Outcome outcome = enter(m_recorder, {"--set", "nokey", "run"});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "Invalid --set value 'nokey'. Expected format: key=value\n");
  EXPECT_TRUE(m_recorder.calls.empty());
}

TEST_F(Entry, ActionRunOutsideATerminalStartsTheApplicationForAKnownAction) {
  // The recorder has no terminal answer here, so the entry asks, gets nothing and goes on to the
  // application.
  EXPECT_EQ(enter(m_recorder, {"action", "run", "select_tab_3"}).code, 0);
  EXPECT_EQ(m_recorder.calls, (std::vector<std::string>{"in terminal select_tab_3", "run"}));
  ASSERT_TRUE(m_recorder.run_cli && m_recorder.run_cli->command);
  const Command expected = command::Action{command::ActionRun{"select_tab_3", {}}};
  EXPECT_EQ(*m_recorder.run_cli->command, expected);
}

// The outcome texts of the question itself are the relayed client's; here
// only what the entry makes of an answered question and of one that could
// not be asked.
TEST_F(Entry, ActionRunAsksFirstAndFallsBackOnlyWhenNothingCouldBeAsked) {
  const std::string unsupported =
      "Unsupported action name: nope\nUse `velto action list` to see all supported actions.\n";
  struct Row {
    const char* name;
    std::optional<int> in_terminal;
    std::string action;
    int code;
    std::string out, err;
    bool runs;
  };
  const std::vector<Row> rows = {
      {"answered", 0, "new_tab", 0, "answered\n", "", false},
      {"answered with feature off", 2, "open_git", 2, "answered\n", "", false},
      {"answered with a failure", 1, "nope", 1, "answered\n", "", false},
      {"nothing asked: a known action starts the application", std::nullopt, "copy", 0, "", "", true},
      {"nothing asked: an unsupported name is refused", std::nullopt, "nope", 1, "", unsupported, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh recorder for each row, so that the first call checked below belongs to this row.
    Recorder recorder;
    recorder.in_terminal = row.in_terminal;
    // The colon in a:b stays, since only the word that names the action is split at colons.
    const Outcome outcome = enter(recorder, {"action", "run", row.action, "a:b", "--x"});
    EXPECT_EQ(outcome.code, row.code);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.err, row.err);
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls[0], "in terminal " + row.action + " a:b --x");
    EXPECT_EQ(recorder.calls.size() == 2 && recorder.calls[1] == "run", row.runs);
  }
}

TEST_F(Entry, ActionRunTakesTheColonFormOfTheActionList) {
  m_recorder.in_terminal = 0;
  // Each colon in the action word starts a new argument: echo hi, then there\r, followed by the
  // separate word more. The backslash and the r stay two characters.
  EXPECT_EQ(enter(m_recorder, {"action", "run", "send_text:echo hi:there\\r", "more"}).code, 0);
  EXPECT_EQ(m_recorder.calls, (std::vector<std::string>{"in terminal send_text echo hi there\\r more"}));
}

TEST_F(Entry, ActionRunRefusesAnActionWithoutWhatItNeeds) {
  for (const std::vector<std::string> words : {std::vector<std::string>{"action", "run", "send_text"},
                                               std::vector<std::string>{"action", "run", "send_text:"}}) {
    SCOPED_TRACE(words.back());
    Recorder recorder;
    // An answer of 0 stands ready, so an exit code of 1 with no calls shows that the missing text
    // is refused before the question is asked.
    recorder.in_terminal = 0;
    const Outcome outcome = enter(recorder, words);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, "The action send_text needs its TEXT: velto action run send_text:TEXT\n");
    EXPECT_TRUE(recorder.calls.empty());
  }
}

}  // namespace
}  // namespace velto::app
