#include "host/login_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "host/tests/test_files.h"
#include "tests/support/temp_dir.h"

namespace velto::host {
namespace {

using namespace std::chrono_literals;
using Vars = std::vector<std::pair<std::string, std::string>>;

std::string path_part(std::string_view path) {
  return "VELTO_LOGIN_PATH_BEGIN>" + std::string{path} + "<VELTO_LOGIN_PATH_END";
}
std::string env_part(std::string_view entries) {
  return "VELTO_LOGIN_ENVIRONMENT_BEGIN>" + std::string{entries} + "<VELTO_LOGIN_ENVIRONMENT_END";
}

TEST(LoginEnvironment, ParsesWhatTheShellPrinted) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string output;
    std::optional<LoginEnvironment> expected;
  };
  const Case cases[] = {
      {"markers among other output",
       "Welcome!\n" + path_part(" /usr/bin:/bin \n") + env_part("A=1\0B=x=y\0"s) + "bye\n",
       LoginEnvironment{{{"A", "1"}, {"B", "x=y"}}, "/usr/bin:/bin"}},
      {"entries that are dropped",
       path_part("/bin") + env_part("=nameless\0no-equals\0PWD=/x\0OLDPWD=/y\0SHLVL=2\0_=/usr/bin/env\0"
                                    "VELTO_HOST=/h\0CLAUDECODE=1\0CLAUDECODE_ENTRY=x\0"s),
       LoginEnvironment{{}, "/bin"}},
      {"look-alikes that stay", path_part("/bin") + env_part("VELTOX=1\0OLDPWDS=2\0VELTO=3\0PWD2=4\0"s),
       LoginEnvironment{{{"VELTOX", "1"}, {"OLDPWDS", "2"}, {"VELTO", "3"}, {"PWD2", "4"}}, "/bin"}},
      {"an empty value is a value", path_part("/bin") + env_part("EMPTY=\0"s),
       LoginEnvironment{{{"EMPTY", ""}}, "/bin"}},
      {"no environment markers", path_part("/bin"), LoginEnvironment{{}, "/bin"}},
      {"environment without its end", path_part("/bin") + "VELTO_LOGIN_ENVIRONMENT_BEGIN>A=1",
       LoginEnvironment{{}, "/bin"}},
      {"PATH without its end", "VELTO_LOGIN_PATH_BEGIN>/bin" + env_part("A=1"), std::nullopt},
      {"no PATH marker", env_part("A=1"), std::nullopt},
      {"blank PATH", path_part("  \n ") + env_part("A=1"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_login_output(c.output), c.expected);
  }
}

TEST(LoginEnvironment, ChoosesTheShell) {
  struct Case {
    const char* name;
    std::optional<std::string> shell;
    const char* expected;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "/bin/bash"},
      {"empty", "", "/bin/bash"},
      {"surrounded by blanks", "  /bin/sh \n", "/bin/sh"},
      {"a path that does not exist", "/nonexistent/zsh", "/bin/bash"},
      {"not UTF-8", "/bin/\xff", "/bin/bash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(login_shell_from(c.shell ? std::optional<std::string_view>{*c.shell} : std::nullopt),
              c.expected);
  }
}

TEST(LoginEnvironment, Script) {
  EXPECT_EQ(
      login_script(false),
      "printf '%s%s%s' 'VELTO_LOGIN_PATH_BEGIN>' \"$PATH\" '<VELTO_LOGIN_PATH_END'; "
      "printf '%s' 'VELTO_LOGIN_ENVIRONMENT_BEGIN>'; env -0; printf '%s' '<VELTO_LOGIN_ENVIRONMENT_END'");
  EXPECT_TRUE(login_script(true).starts_with(
      "printf '%s%s%s' 'VELTO_LOGIN_PATH_BEGIN>' (string join : $PATH) '<VELTO_LOGIN_PATH_END'; "));
}

TEST(LoginEnvironment, LocaleFallback) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no locale at all", {}, "C.UTF-8"},
      {"a blank LANG", {{"LANG", "  "}}, "C.UTF-8"},
      {"LANG set", {{"LANG", "de_DE.UTF-8"}}, std::nullopt},
      {"LC_CTYPE set", {{"LC_CTYPE", "C"}, {"LANG", ""}}, std::nullopt},
      {"LC_ALL not UTF-8, nothing else", {{"LC_ALL", "\xff"}}, "C.UTF-8"},
      {"a blank LC_ALL before a LANG", {{"LC_ALL", ""}, {"LANG", "C.UTF-8"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>{it->second};
    };
    EXPECT_EQ(fallback_locale_for(lookup), c.expected);
  }
}

TEST(LoginEnvironmentCell, WaitersGetTheStoredValueOrNothingAtTheirLimit) {
  LoginEnvironmentCell cell;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cell.wait(50ms), LoginEnvironment{});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  // A waiter that started before the store is woken by it.
  const LoginEnvironment value{{{"A", "1"}}, "/login"};
  std::optional<LoginEnvironment> seen;
  std::thread waiter{[&] { seen = cell.wait(10s); }};
  cell.store(value);
  waiter.join();
  EXPECT_EQ(seen, value);
  // One that starts after it returns at once.
  EXPECT_EQ(cell.wait(0ms), value);
}

// Capturing through stand-in login shells: scripts that run the capture's
// script and may misbehave around it.
class LoginCapture : public ::testing::Test {
 protected:
  std::string shell(std::string_view name, std::string_view body) {
    const auto path = testing::write_file(m_dir / name, "#!/bin/sh\n" + std::string{body});
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  std::string calls() { return testing::read_file(m_dir / "calls"); }
  test::TempDir m_dir;
  std::string m_log = (m_dir / "calls").string();
};

TEST_F(LoginCapture, ReadsThePathAndTheVariablesAroundTheShellsOwnOutput) {
  const std::string sh =
      shell("loud", "echo 'motd'\nfor arg; do script=$arg; done\n/bin/sh -c \"$script\"\necho 'bye'\n");
  auto found = capture_login_environment_with(sh);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, std::string{std::getenv("PATH")});
  bool has_home = false;
  for (const auto& [name, value] : found->variables)
    has_home = has_home || (name == "HOME" && value == std::getenv("HOME"));
  EXPECT_TRUE(has_home);
}

TEST_F(LoginCapture, FallsBackToANonInteractiveLoginWhenTheFirstAttemptPrintsHalfAPath) {
  const std::string sh =
      shell("half", "echo \"$1 $2\" >> '" + m_log +
                        "'\nif [ \"$2\" = -i ]; then printf 'VELTO_LOGIN_PATH_BEGIN>/half'; exit 0; fi\n"
                        "for arg; do script=$arg; done\n/bin/sh -c \"$script\"\n");
  auto found = capture_login_environment_with(sh);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, std::string{std::getenv("PATH")});
  EXPECT_EQ(calls(), "-l -i\n-l -c\n");
}

TEST_F(LoginCapture, AShellThatLeavesItsOutputOpenFailsWithinItsBound) {
  // A process left behind holds the output open; the capture gives up after a
  // second per attempt instead of waiting for it.
  const std::string sh =
      shell("lingering", "for arg; do script=$arg; done\n/bin/sh -c \"$script\"\nsleep 4 &\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(capture_login_environment_with(sh), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
}

}  // namespace
}  // namespace velto::host
