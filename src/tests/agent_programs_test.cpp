// Coding-agent programs: found along the login shell's search path (with "~" and relative entries), started
// with the login environment in the home directory, their exit told apart from a signal and from a program
// stopped at the limit; a fresh capture of the login environment when the first search fails.
#include "src/commands/agent_programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace velto::commands {
namespace {

namespace fs = std::filesystem;

void write_script(const fs::path& path, const std::string& body, bool executable = true) {
  fs::create_directories(path.parent_path());
  std::ofstream{path} << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

class AgentPrograms : public ::testing::Test {
 protected:
  // A login environment whose search path is `path`, never captured anew unless `fresh` is given.
  LoginEnvironmentSource login(std::optional<std::string> path,
                               std::optional<std::string> fresh = std::nullopt) {
    auto stored = std::make_shared<std::optional<host::LoginEnvironment>>(
        host::LoginEnvironment{{{"AGENT_LOGIN", "yes"}}, path});
    LoginEnvironmentSource source;
    source.wait = [stored](std::chrono::seconds) { return stored->value_or(host::LoginEnvironment{}); };
    source.capture = [this, fresh]() -> std::optional<host::LoginEnvironment> {
      ++m_captures;
      if (!fresh) return std::nullopt;
      return host::LoginEnvironment{{{"AGENT_LOGIN", "fresh"}}, fresh};
    };
    source.store = [stored](host::LoginEnvironment value) { *stored = std::move(value); };
    source.stored = [stored] { return *stored; };
    return source;
  }

  test::TempDir m_home;
  test::EnvGuard m_home_var{"HOME", m_home.path().string()};
  int m_captures = 0;
};

TEST_F(AgentPrograms, AreFoundOnlyAsExecutableFiles) {
  write_script(m_home / "bin/agent", "exit 0");
  write_script(m_home / "other/agent", "exit 0");
  write_script(m_home / "plain/agent", "exit 0", false);
  fs::create_directories(m_home / "dirs/agent");
  const fs::path home = m_home.path();
  struct Case {
    std::string_view name;
    std::string program;
    std::optional<std::string> path;
    std::optional<fs::path> found;
  };
  const std::vector<Case> cases{
      {"in the home's bin through ~", "agent", "~/bin", home / "bin/agent"},
      {"the first directory that has it", "agent", (home / "other").string() + ":~/bin",
       home / "other/agent"},
      {"a relative entry below the home", "agent", "bin", home / "bin/agent"},
      {"a file that is not executable is skipped", "agent", (home / "plain").string() + ":~/bin",
       home / "bin/agent"},
      {"a directory of that name is skipped", "agent", (home / "dirs").string(), std::nullopt},
      {"nowhere on the path", "nothing-like-it", "~/bin", std::nullopt},
      {"no path at all", "agent", std::nullopt, std::nullopt},
      {"a path relative to the home", "bin/agent", std::nullopt, home / "bin/agent"},
      {"an absolute path", (home / "other/agent").string(), std::nullopt, home / "other/agent"},
      {"an absolute path that cannot run", (home / "plain/agent").string(), "~/bin", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_executable(c.program, c.path, home, home), c.found);
  }
}

TEST_F(AgentPrograms, RunWithTheLoginEnvironmentInTheHome) {
  // Only the login shell's path has it; what it sees of its environment goes into a file.
  write_script(m_home / "login-bin/agent", "echo \"$AGENT_LOGIN $PATH $(pwd) $1\" > \"$HOME/seen\"; exit 3");
  const std::string path = (m_home / "login-bin").string();
  EXPECT_EQ(run_agent_program("agent", {"first"}, login(path)), (AgentProgramRun{true, 3}));
  std::ifstream seen{m_home / "seen"};
  std::string line;
  std::getline(seen, line);
  EXPECT_EQ(line, "yes " + path + " " + m_home.path().string() + " first");
  EXPECT_EQ(m_captures, 0);
}

TEST_F(AgentPrograms, AreLookedForAgainInAFreshLoginEnvironment) {
  write_script(m_home / "new-bin/agent", "[ \"$AGENT_LOGIN\" = fresh ] && exit 5; exit 1");
  EXPECT_EQ(run_agent_program("agent", {}, login("~/old-bin", (m_home / "new-bin").string())),
            (AgentProgramRun{true, 5}));
  EXPECT_EQ(m_captures, 1);

  EXPECT_EQ(run_agent_program("nothing-like-it", {}, login("~/old-bin")),
            (AgentProgramRun{false, std::nullopt}));
}

TEST_F(AgentPrograms, EndedBySignalOrTimeHaveNoExitCode) {
  write_script(m_home / "bin/killed", "kill -TERM $$");
  EXPECT_EQ(run_agent_program("killed", {}, login("~/bin")), (AgentProgramRun{true, std::nullopt}));

  // The program and the child it started are both ended at the limit.
  write_script(m_home / "bin/slow", "/bin/sleep 60 & echo $! > \"$HOME/child\"; wait");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_agent_program("slow", {}, login("~/bin"), std::chrono::milliseconds{300}),
            (AgentProgramRun{true, std::nullopt}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{10});
  std::ifstream child_file{m_home / "child"};
  pid_t child = 0;
  child_file >> child;
  ASSERT_GT(child, 0);
  // Killed with its group: gone, or at most a zombie awaiting its reaper.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream stat{"/proc/" + std::to_string(child) + "/stat"};
    std::string pid, name, state;
    gone = !(stat >> pid >> name >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace velto::commands
