// The command runner: the environment of a command, the program look-up, the
// output bounds, and real commands run through /bin/sh (exit codes, the
// silence limit, input, output held open by a process left behind).
#include "host/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/processes.h"
#include "tests/support/loopback_client.h"
#include "tests/support/temp_dir.h"

namespace velto::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using test::TempDir;

// An unset variable comes back as nullopt and one set to nothing as "". The paired machine test
// needs that difference: GIT_ASKPASS must be present but empty, SSH_ASKPASS must be gone.
std::optional<std::string> variable(const std::vector<std::string>& env, std::string_view name) {
  return base::find_variable(env, name);
}

// ---------------------------------------------------------------------------
// Collectors

TEST(OutputCollector, HeadKeepsTheFirstBytesAndDropsACutCharacter) {
  // Six bytes go in against a cap of 4. The first four are a, b, c and 0xC3, the first half of
  // "é"; the lone half is dropped, so three bytes come out. total() still counts everything added.
  OutputCollector head{OutputCollector::Keep::head, 4};
  head.add("ab");
  head.add("c\xC3\xA9z");  // the cap falls inside "é"
  EXPECT_EQ(head.total(), 6u);
  EXPECT_TRUE(head.truncated());
  EXPECT_EQ(head.text(), "abc");

  // The cap counts bytes as they came in, not the text that comes out: three bytes stay under the
  // cap of 4, though the replacement character for 0xFF makes the text five bytes long.
  OutputCollector whole{OutputCollector::Keep::head, 4};
  whole.add(
      "a\xFF"
      "b");
  EXPECT_FALSE(whole.truncated());
  EXPECT_EQ(whole.text(),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(OutputCollector, TailKeepsTheLastBytesFromACharacterBoundary) {
  // Of the six bytes the last four are A9 E2 82 AC. A9 only continues a character whose start is
  // gone, so it is dropped and the three bytes of "€" remain.
  OutputCollector tail{OutputCollector::Keep::tail, 4};
  tail.add("a\xC3\xA9\xE2\x82\xAC");  // "aé€": the last 4 bytes start inside "é"
  EXPECT_TRUE(tail.truncated());
  EXPECT_EQ(tail.text(), "\xE2\x82\xAC");

  OutputCollector many{OutputCollector::Keep::tail, 5};
  // Many small pieces push the kept tail along: the last five digits come from 995 to 999.
  for (int i = 0; i < 1000; ++i) many.add(std::to_string(i % 10));
  EXPECT_EQ(many.total(), 1000u);
  EXPECT_EQ(many.text(), "56789");
}

// ---------------------------------------------------------------------------
// Environment

RunContext context_with(std::vector<std::string> inherited) {
  // The context is that of a local run with a known executable, the case in which prompts are
  // answered. Tests that want another case change the fields afterwards.
  RunContext context;
  context.terminal_id = "t1";
  context.inherited = std::move(inherited);
  context.executable = "/opt/velto/velto";
  context.host.endpoint = "/home/u/.velto/host.json";
  return context;
}

wire::RunSpec spec_of(std::string program, std::vector<std::string> args = {}) {
  wire::RunSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.cwd = "/";
  // Each spec carries prompt values, so a test that finds VELTO_RUN_SESSION unset shows that the
  // environment left it out, not that there was none to pass.
  spec.prompt_session = "prompts-1";
  spec.prompt_token = "token-1";
  return spec;
}

TEST(CommandEnvironment, ALocalRunAsksThroughThisProgram) {
  const auto env = command_environment(spec_of("git"), context_with({"PATH=/bin", "HOME=/home/u"}));
  EXPECT_EQ(variable(env, "GIT_OPTIONAL_LOCKS"), "0");
  EXPECT_EQ(variable(env, "GIT_TERMINAL_PROMPT"), "0");
  EXPECT_EQ(variable(env, "VELTO_HOST"), "/home/u/.velto/host.json");
  EXPECT_EQ(variable(env, "GIT_ASKPASS"), "/opt/velto/velto");
  EXPECT_EQ(variable(env, "SSH_ASKPASS"), "/opt/velto/velto");
  EXPECT_EQ(variable(env, "SSH_ASKPASS_REQUIRE"), "force");
  EXPECT_EQ(variable(env, "VELTO_RUN_SESSION"), "prompts-1");
  EXPECT_EQ(variable(env, "VELTO_RUN_TOKEN"), "token-1");
  EXPECT_EQ(variable(env, "VELTO_RUN_TERMINAL"), std::nullopt);
  EXPECT_EQ(variable(env, "HOME"), "/home/u");
  // WSLENV lists the names that cross between Windows and WSL, and /p has the value translated as
  // a path. The comparison is of the whole string, so the order of the names counts too.
  EXPECT_EQ(
      variable(env, "WSLENV"),
      "GIT_TERMINAL_PROMPT:GIT_OPTIONAL_LOCKS:VELTO_HOST:GIT_ASKPASS/p:SSH_ASKPASS/p:SSH_ASKPASS_REQUIRE:"
      "VELTO_RUN_SESSION:VELTO_RUN_TOKEN");
}

TEST(CommandEnvironment, APairedMachinesRunGetsNoPrompts) {
  // Both inherited values matter: the askpass program must not survive into the run, while the
  // WSLENV entry must stay in front of the names added here.
  auto context = context_with({"SSH_ASKPASS=/usr/bin/ssh-askpass", "WSLENV=FOO/u"});
  context.from_paired_machine = true;
  const auto env = command_environment(spec_of("git"), context);
  // Git falls back to core.askPass and SSH_ASKPASS when GIT_ASKPASS is unset, but not when it is
  // set and empty. Removing the variable would therefore not be enough to keep prompts away.
  EXPECT_EQ(variable(env, "GIT_ASKPASS"), "");
  EXPECT_EQ(variable(env, "SSH_ASKPASS"), std::nullopt);
  EXPECT_EQ(variable(env, "SSH_ASKPASS_REQUIRE"), "never");
  EXPECT_EQ(variable(env, "GCM_INTERACTIVE"), "never");
  EXPECT_EQ(variable(env, "VELTO_RUN_TERMINAL"), "t1");
  EXPECT_EQ(variable(env, "VELTO_RUN_SESSION"), std::nullopt);
  EXPECT_EQ(
      variable(env, "WSLENV"),
      "FOO/"
      "u:GIT_TERMINAL_PROMPT:GIT_OPTIONAL_LOCKS:VELTO_HOST:GIT_ASKPASS:SSH_ASKPASS_REQUIRE:GCM_INTERACTIVE:"
      "VELTO_RUN_TERMINAL");
}

TEST(CommandEnvironment, DropsVeltosOwnVariablesAndTakesTheLoginPath) {
  // The name VELTO and names starting with VELTO_ are dropped in either case of letters; VELTOX
  // has no underscore after the prefix and stays. The login path replaces the inherited PATH.
  auto context = context_with(
      {"VELTO=1", "velto_session_id=x", "VELTO_TERMINAL_ID=t0", "VELTOX=kept", "PATH=/host/bin", "WSLENV="});
  context.executable.reset();
  context.login_path = "/login/bin:/usr/bin";
  // VELTO_GIT_CREDENTIAL has the prefix that is dropped from inherited variables, yet must reach
  // the command: the host's extra variables are not subject to that rule. Only names in
  // extra_wsl_names join WSLENV, so this one is missing from the list expected below.
  context.host.extra_variables = {{"VELTO_GIT_CREDENTIAL", "/opt/velto/velto"}, {"GIT_CONFIG_COUNT", "1"}};
  context.host.extra_wsl_names = {"GIT_CONFIG_COUNT"};
  const auto env = command_environment(spec_of("git"), context);
  EXPECT_EQ(variable(env, "VELTO"), std::nullopt);
  EXPECT_EQ(variable(env, "velto_session_id"), std::nullopt);
  EXPECT_EQ(variable(env, "VELTO_TERMINAL_ID"), std::nullopt);
  EXPECT_EQ(variable(env, "VELTOX"), "kept");
  EXPECT_EQ(variable(env, "PATH"), "/login/bin:/usr/bin");
  EXPECT_EQ(variable(env, "VELTO_GIT_CREDENTIAL"), "/opt/velto/velto");
  // Without a known executable nobody answers prompts.
  EXPECT_EQ(variable(env, "GIT_ASKPASS"), std::nullopt);
  EXPECT_EQ(variable(env, "VELTO_RUN_SESSION"), std::nullopt);
  // An empty inherited WSLENV is not kept in front.
  EXPECT_EQ(variable(env, "WSLENV"), "GIT_TERMINAL_PROMPT:GIT_OPTIONAL_LOCKS:VELTO_HOST:GIT_CONFIG_COUNT");
}

// ---------------------------------------------------------------------------
// Program look-up

class ProgramLookup : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_dir / "bin");
    make_file(m_dir / "bin" / "tool", 0755);
    make_file(m_dir / "bin" / "plain", 0644);
  }
  static void make_file(const fs::path& path, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the content is written before
    // the mode changes. Creating a file this way never gives it an execute bit, hence the separate
    // chmod.
    std::ofstream{path} << "#!/bin/sh\necho tool\n";
    ::chmod(path.c_str(), mode);
  }
  std::string bin() const { return (m_dir / "bin").string(); }
  // The path is relative to the test's own working directory, so it really leads to the tool and a
  // look-up that accepted relative entries would find it.
  std::string relative_bin() const { return fs::relative(m_dir / "bin", fs::current_path()).string(); }

  TempDir m_dir;
};

TEST_F(ProgramLookup, TakesTheFirstAbsoluteEntryThatHoldsAnExecutable) {
  EXPECT_EQ(find_program("tool", "/nonexistent:" + bin()), bin() + "/tool");
  EXPECT_EQ(find_program("tool", bin() + "/"), bin() + "/tool");
  EXPECT_EQ(find_program("plain", bin()), std::nullopt);
  // Directories usually carry execute bits, so checking those bits alone would accept this one.
  EXPECT_EQ(find_program("bin", m_dir.path().string()), std::nullopt);  // a directory
  EXPECT_EQ(find_program("", bin()), std::nullopt);
  // A name with a slash is returned as given, without a search through the path.
  EXPECT_EQ(find_program("./tool", ""), "./tool");
}

TEST_F(ProgramLookup, SkipsEmptyAndRelativeEntries) {
  // Without this check a wrong relative path would also give nullopt below, and the test would
  // pass for the wrong reason.
  ASSERT_TRUE(fs::exists(relative_bin() + "/tool"));
  // The string holds three empty entries besides the relative one. By Unix tradition an empty
  // entry means the current directory; here it is passed over.
  EXPECT_EQ(find_program("tool", "::" + relative_bin() + ":"), std::nullopt);
  EXPECT_EQ(find_program("tool", relative_bin() + ":" + bin()), bin() + "/tool");
}

TEST_F(ProgramLookup, ARunDoesNotPickUpAProgramFromItsWorkingDirectory) {
  auto spec = spec_of("tool");
  // The working directory holds an executable "tool", and both the empty entry and "." in the
  // login path would lead to it if they were followed.
  spec.cwd = bin();
  auto context = context_with({});
  context.login_path = ":.:bin";
  auto ran = run_command(spec, context);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, wire::HostErrorCode::io);
  EXPECT_EQ(ran.error().message, "tool: No such file or directory");
}

// ---------------------------------------------------------------------------
// Running

struct RunOptions {
  // Fields left out stay empty and are handed on that way. The cases name fields with designated
  // initializers, which must follow the order of declaration here.
  std::optional<std::string> stdin_text;
  std::optional<uint64_t> timeout_ms;
  std::optional<uint64_t> max_output_bytes;
  std::function<bool()> question_pending;
};

class Runs : public testing::Test {
 protected:
  base::Result<wire::RunResult, wire::HostError> run_sh(const std::string& script, RunOptions options = {}) {
    auto spec = spec_of("sh", {"-c", script});
    spec.cwd = m_dir.path().string();
    spec.stdin_text = std::move(options.stdin_text);
    spec.timeout_ms = options.timeout_ms;
    spec.max_output_bytes = options.max_output_bytes;
    // The real environment supplies the PATH on which sh and the tools used by the scripts are
    // found.
    auto context = context_with(base::current_environment());
    context.question_pending = std::move(options.question_pending);
    return run_command(spec, context);
  }
  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  TempDir m_dir;
};

std::string seq(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += std::to_string(i) + "\n";
  return out;
}

struct RunCase {
  std::string name;
  std::string script;
  RunOptions options;
  // The cases fill this by position: standard output, standard error, exit code, truncated.
  wire::RunResult expected;
};

TEST_F(Runs, ResultsOfCommands) {
  // This is 348894 bytes, so the last 262144 begin inside the line "16310", at "310". The cut
  // ignores line ends, and the expected text has the marker in front of those bytes. A cut of
  // standard error does not set the truncated flag.
  const std::string stderr_seq = seq(1, 60000);
  // The time limit measures silence, not duration: six outputs 200 ms apart take 1.2 s under a
  // limit of 500 ms. The two huge limits probe overflow: 10^13 ms is 10^19 ns, above the 9.2 *
  // 10^18 a signed 64-bit count holds, and the largest does not even fit as signed milliseconds.
  // The message about silence appears only where standard error is otherwise empty. A command
  // ended by a signal reports 1, not the shell's 128 plus the signal number.
  const RunCase cases[] = {
      {"3 MiB of standard output keep their first 2 MiB",
       "head -c 3145728 /dev/zero | tr '\\0' a",
       {},
       {std::string(2097152, 'a'), "", 0, true}},
      {"the output limit of the run, cut inside a character",
       "printf a; i=0; while [ $i -lt 100 ]; do printf '\\303\\251'; i=$((i+1)); done",
       {.max_output_bytes = 100},
       {"a" +
            [] {
              // The script prints 201 bytes. Of the first 100, one is "a" and 98 are 49 whole
              // characters; the last is half of the fiftieth and is dropped, which leaves 99.
              std::string s;
              for (int i = 0; i < 49; ++i) s += "\xC3\xA9";
              return s;
            }(),
        "", 0, true}},
      {"an output limit above 2 MiB keeps 2 MiB",
       "head -c 2097160 /dev/zero | tr '\\0' b",
       {.max_output_bytes = 5000000},
       {std::string(2097152, 'b'), "", 0, true}},
      {"300 KiB of standard error keep their last 256 KiB",
       "seq 1 60000 >&2",
       {},
       {"", "[...]\n" + stderr_seq.substr(stderr_seq.size() - 262144), 0, false}},
      {"invalid bytes become replacement characters",
       "printf 'a\\377b'",
       {},
       {"a\xEF\xBF\xBD"
        "b",
        "", 0, false}},
      {"an exit status", "echo out; echo err >&2; exit 3", {}, {"out\n", "err\n", 3, false}},
      {"a signal's end is a failure", "kill -TERM $$", {}, {"", "", 1, false}},
      {"input is written and closed",
       "cat; echo end",
       {.stdin_text = "hello\n"},
       {"hello\nend\n", "", 0, false}},
      {"without input the command reads nothing", "cat; echo end", {}, {"end\n", "", 0, false}},
      {"input that is never read is dropped",
       "exit 0",
       {.stdin_text = std::string(4 * 1024 * 1024, 'x')},
       {"", "", 0, false}},
      {"output every 200 ms keeps a 500 ms limit from running out",
       "for i in 1 2 3 4 5 6; do echo $i; sleep 0.2; done",
       {.timeout_ms = 500},
       {seq(1, 6), "", 0, false}},
      {"a limit of 0 is no limit", "sleep 0.3; echo ok", {.timeout_ms = 0}, {"ok\n", "", 0, false}},
      {"a limit of 10^13 ms lets the command end by itself",
       "sleep 0.3; echo ok",
       {.timeout_ms = 10'000'000'000'000},
       {"ok\n", "", 0, false}},
      {"the largest limit there is lets the command end by itself",
       "sleep 0.3; echo ok",
       {.timeout_ms = std::numeric_limits<uint64_t>::max()},
       {"ok\n", "", 0, false}},
      {"silence ends the command with 124 and says so",
       "sleep 20",
       {.timeout_ms = 500},
       {"", "Command showed no output for 500ms and was ended", 124, false}},
      {"silence after some output keeps what came",
       "echo partial; echo oops >&2; sleep 20",
       {.timeout_ms = 300},
       {"partial\n", "oops\n", 124, false}},
      {"a pending question holds the silence limit off",
       "sleep 0.6; echo answered",
       {.timeout_ms = 200, .question_pending = [] { return true; }},
       {"answered\n", "", 0, false}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = Clock::now();
    // The options are copied into the call, so the limit can still be read from the case
    // afterwards.
    auto ran = run_sh(c.script, c.options);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->exit_code, c.expected.exit_code);
    EXPECT_EQ(ran->truncated, c.expected.truncated);
    EXPECT_EQ(ran->stdout_text.size(), c.expected.stdout_text.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text; the sizes
    // above give the first hint.
    EXPECT_TRUE(ran->stdout_text == c.expected.stdout_text);
    EXPECT_EQ(ran->stderr_text.size(), c.expected.stderr_text.size());
    EXPECT_TRUE(ran->stderr_text == c.expected.stderr_text) << ran->stderr_text.substr(0, 200);
    const auto took = Clock::now() - started;
    // Well under the 20 s that the silent scripts sleep, so a command that was not ended fails
    // here.
    EXPECT_LT(took, milliseconds{5000});
    // A case that expects 124 must set a time limit, since it is read below without a check.
    if (c.expected.exit_code == 124) {
      // Ended about one silence limit after the last output.
      EXPECT_GE(took, milliseconds{*c.options.timeout_ms});
      EXPECT_LT(took, milliseconds{*c.options.timeout_ms + 1500});
    }
  }
}

TEST_F(Runs, SilenceEndsTheWholeProcessGroup) {
  // The background sleep stays in the shell's process group, and its pid goes to a file. Ending
  // only the shell would leave it running.
  auto ran = run_sh("sleep 30 & echo $! > " + path("pid") + "; wait", {.timeout_ms = 300});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->exit_code, 124);
  uint32_t pid = 0;
  std::ifstream{path("pid")} >> pid;
  ASSERT_NE(pid, 0u);
  // The process may vanish a little after the reply, so this polls. A zombie that awaits reaping
  // counts as ended, as does a pid that now belongs to a program of another name.
  EXPECT_TRUE(test::eventually([&] {
    const auto left = read_process(pid);
    return !left || left->name != "sleep" || left->state == 'Z';
  }));
}

TEST_F(Runs, AProcessLeftHoldingTheOutputDoesNotHoldTheReply) {
  const auto started = Clock::now();
  // The sleep inherits standard output, so the pipe does not reach its end when the shell exits.
  auto ran = run_sh("sleep 20 & echo $! > " + path("pid") + "; echo hi");
  const auto took = Clock::now() - started;
  uint32_t pid = 0;
  std::ifstream{path("pid")} >> pid;
  // The cleanup comes before the assertions, since a failed ASSERT would return and leave the
  // sleep behind. The check for zero matters: kill with pid 0 signals the test's own process
  // group.
  if (pid) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->stdout_text, "hi\n");
  EXPECT_EQ(ran->exit_code, 0);
  // After the shell's exit the runner still waits about half a second for the output to end, then
  // replies with what it has.
  EXPECT_GE(took, milliseconds{450});
  EXPECT_LT(took, milliseconds{3000});
}

TEST_F(Runs, RunsInTheGivenDirectory) {
  auto ran = run_sh("pwd");
  ASSERT_TRUE(ran);
  // The shell reports the resolved directory, so the expected path is resolved too in case the
  // temporary one goes through a symbolic link.
  EXPECT_EQ(ran->stdout_text, fs::canonical(m_dir.path()).string() + "\n");
}

TEST_F(Runs, ACommandThatCannotStartIsAnIoError) {
  auto context = context_with(base::current_environment());
  auto missing = run_command(spec_of("velto-no-such-program"), context);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, wire::HostErrorCode::io);
  EXPECT_EQ(missing.error().message, "velto-no-such-program: No such file or directory");

  auto spec = spec_of("sh", {"-c", "true"});
  // Here the program exists and the directory does not. The error still names the program, and its
  // text is the same as for a missing program.
  spec.cwd = path("nowhere");
  auto no_dir = run_command(spec, context);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().message, "sh: No such file or directory");
}

TEST_F(Runs, TheCommandSeesItsEnvironment) {
  // The expected values come from the context and spec helpers. This shows that the environment
  // built there reaches a real process, which the tests on the list of variables do not.
  auto ran = run_sh("echo \"$GIT_TERMINAL_PROMPT $VELTO_HOST $VELTO_RUN_SESSION\"");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->stdout_text, "0 /home/u/.velto/host.json prompts-1\n");
}

}  // namespace
}  // namespace velto::host
