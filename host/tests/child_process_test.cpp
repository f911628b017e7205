/*
 * Starts real `/bin/sh` children through `spawn_child` and checks what the parent can learn from
 * them and do to them: exit status, signals, captured output, start errors and inherited
 * environment. Most tests follow one path: build a `ChildSpec`, spawn, check that the result holds
 * a child, then wait for it or signal it. The environment test also changes this process's own
 * variables, so it depends on state that outlives a single child.
 */
#include "host/base/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "host/tests/test_files.h"
#include "tests/support/loopback_client.h"
#include "tests/support/temp_dir.h"

namespace velto::host::base {
namespace {

ChildSpec shell_command(std::string script) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", std::move(script)};
  return spec;
}

// Runs `spec` with its output into a pipe; what it printed, once it ended.
std::string output_of(ChildSpec spec) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  spec.stdout_fd = fds[1];
  auto child = spawn_child(spec);
  ::close(fds[1]);
  // The parent's copy of the write end must be closed by now, or `read` would never report end of
  // file. Reading comes before `wait` because a child that fills the pipe blocks until someone
  // drains it.
  std::string out;
  char buffer[256];
  for (ssize_t got; child && (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(got));
  ::close(fds[0]);
  // Failures come back as text in place of the output, so a caller's string comparison fails and
  // shows the reason.
  if (!child) return "(not started: " + child.error().text() + ")";
  if (!child->wait()) return "(not waited for)";
  return out;
}

TEST(ChildProcess, ReportsExitCodesAndSignals) {
  struct Case {
    const char* name;
    const char* script;
    ExitStatus expected;
  };
  // A death by signal fills both fields: SIGKILL is 9, so the code is 128 + 9 = 137 and the signal
  // is 9. A plain exit leaves the signal empty.
  const Case cases[] = {
      {"success", "exit 0", {0, std::nullopt}},
      {"exit code", "exit 3", {3, std::nullopt}},
      {"killed by a signal", "kill -KILL $$", {128 + SIGKILL, SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = spawn_child(shell_command(c.script));
    ASSERT_TRUE(child) << child.error().text();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.expected);
  }
}

TEST(ChildProcess, RefusesToSignalAReapedChild) {
  // Once reaped, the id may belong to any other process: a late signal must
  // not be sent at all.
  auto child = spawn_child(shell_command("exit 0"));
  ASSERT_TRUE(child);
  // Taken before the wait, so that it is still held after the child has been reaped.
  ChildKiller killer = child->killer();
  ASSERT_TRUE(child->wait());
  auto sent = killer.signal(SIGTERM);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().is_errno(ESRCH));
}

TEST(ChildProcess, KillerReachesARunningChild) {
  // `exec` replaces the shell with `sleep`, so the signal hits the process that sleeps and no
  // grandchild is left behind.
  auto child = spawn_child(shell_command("exec sleep 30"));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->killer().signal(SIGTERM));
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST(ChildProcess, TryWaitSeesARunningThenAnEndedChild) {
  auto child = spawn_child(shell_command("exec sleep 30"));
  ASSERT_TRUE(child);
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  // Two layers: the outer result says the call worked, the inner one is empty while the child
  // still runs.
  EXPECT_FALSE(*running);
  ASSERT_TRUE(child->signal(SIGTERM));
  std::optional<ExitStatus> ended;
  EXPECT_TRUE(test::eventually([&] {
    auto status = child->try_wait();
    if (status && *status) ended = *status;
    return ended.has_value();
  }));
  EXPECT_EQ(ended->signal, SIGTERM);
}

TEST(ChildProcess, DroppingARunningChildKillsAndReapsIt) {
  // Copied out because the child object ends with the inner block. Afterwards `waitpid` would give
  // 0 for a child still running and the pid for a zombie; -1 with ECHILD means neither is left.
  pid_t pid;
  {
    auto child = spawn_child(shell_command("exec sleep 30"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // Reaped: not even a zombie is left under that id for us.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, FailuresToStartAreErrors) {
  test::TempDir dir;
  struct Case {
    const char* name;
    ChildSpec spec;
    const char* text;
  };
  ChildSpec missing;
  missing.program = "velto-no-such-program";
  ChildSpec bad_dir = shell_command("exit 0");
  bad_dir.working_dir = (dir / "absent").string();
  ChildSpec not_executable;
  not_executable.program = testing::write_file(dir / "plain.txt", "text").string();
  const Case cases[] = {
      {"unknown program", missing, "cannot run velto-no-such-program: No such file or directory"},
      {"missing directory", bad_dir, "No such file or directory"},
      {"not executable", not_executable, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = spawn_child(c.spec);
    ASSERT_FALSE(child);
    // A substring match: only the first case also pins the message's prefix and program name.
    EXPECT_NE(child.error().text().find(c.text), std::string::npos) << child.error().text();
  }
}

TEST(ChildProcess, GivesTheChildItsEnvironmentDirectoryAndOutput) {
  test::TempDir dir;
  ChildSpec spec = shell_command("printf '%s|%s' \"$ONLY\" \"$(pwd)\"");
  spec.env = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"};
  spec.working_dir = dir.path().string();
  EXPECT_EQ(output_of(spec), "this|" + dir.path().string());
}

// A variable the process set for itself alone reaches no child, by the environment they inherit or by
// default; a name that only starts like it still does.
TEST(ChildProcess, KeepsTheProcessOwnVariablesFromChildren) {
  ::setenv("VELTO_TEST_OWN", "1", 1);
  ::setenv("VELTO_TEST_OWN_NOT", "2", 1);
  keep_from_children("VELTO_TEST_OWN");
  const std::vector<std::string> env = current_environment();
  EXPECT_FALSE(find_variable(env, "VELTO_TEST_OWN"));
  EXPECT_EQ(find_variable(env, "VELTO_TEST_OWN_NOT"), "2");

  // `${NAME-unset}` falls back only when the variable is absent; one passed on empty would print
  // nothing before the bar.
  EXPECT_EQ(output_of(shell_command("printf '%s|%s' \"${VELTO_TEST_OWN-unset}\" \"$VELTO_TEST_OWN_NOT\"")),
            "unset|2");
  // Compares the whole list, so another name registered earlier in this process would fail it.
  EXPECT_EQ(kept_from_children(), std::vector<std::string>{"VELTO_TEST_OWN"});
  ::unsetenv("VELTO_TEST_OWN");
  ::unsetenv("VELTO_TEST_OWN_NOT");
}

}  // namespace
}  // namespace velto::host::base
