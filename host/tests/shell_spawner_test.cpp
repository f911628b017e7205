#include "host/shell_spawner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>

#include "host/tests/terminal_fixture.h"
#include "host/tests/test_files.h"
#include "tests/support/temp_dir.h"

namespace velto::host {
namespace {

using testing::read_until;
using wire::ShellType;

// What the printing program reported.
struct Seen {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string cwd;
};

std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string{hex.substr(i, 2)}, nullptr, 16)));
  return out;
}

Seen parse_seen(const std::string& output) {
  Seen seen;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 2 || line[1] != ' ') continue;
    const std::string value = unhex(std::string_view{line}.substr(2));
    if (line[0] == 'A') seen.args.push_back(value);
    if (line[0] == 'C') seen.cwd = value;
    if (line[0] == 'E') {
      const size_t equals = value.find('=');
      seen.env[value.substr(0, equals)] = value.substr(equals + 1);
    }
  }
  return seen;
}

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A spawn whose outside facts are all fixed by the test.
class SpawnedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_scratch / "home");
    m_facts.base_env = {"PATH=/usr/bin:/bin",
                        "HOME=" + home(),
                        "SHELL=/bin/sh",
                        "TERM=dumb",
                        "VELTOX=kept",                      // "VELTO" and a letter is not ours
                        "VELTO_HOST=/inherited/host.json",  // ours: never inherited
                        "velto_log_level=debug",            // ours in any case
                        "velto=1"};
    m_facts.login_path = "/login/bin:/usr/bin";
    m_facts.executable = "/opt/velto/bin/velto";
    m_facts.home = home();
    m_facts.temp_dir = m_scratch / "tmp";
  }

  ShellStartRequest request(wire::ShellProfile profile) const {
    ShellStartRequest out;
    out.terminal_id = "term-1";
    out.size = {80, 24};
    out.profile = std::move(profile);
    out.integration_root = root();
    out.log_dir = "/var/log/velto-shells";
    out.host_endpoint = "/home/u/.velto/host.json";
    return out;
  }

  // Starts the printing program and returns what it saw, with the spawn.
  std::pair<Seen, std::unique_ptr<testing::RunningShell>> run(const ShellStartRequest& request) {
    auto running = testing::run_shell(request, m_facts);
    if (!running) return {};
    Seen seen = parse_seen(read_until(running->shell.reader.get(), "END"));
    return {std::move(seen), std::move(running)};
  }

  std::string home() const { return (m_scratch / "home").string(); }
  std::string root() const { return (m_scratch / "integration" / "1.2.3").string(); }

  test::TempDir m_scratch;
  ShellFacts m_facts;
};

wire::ShellProfile printing_profile(ShellType type, std::vector<std::string> args) {
  wire::ShellProfile profile;
  profile.shell_type = type;
  profile.path = VELTO_PRINT_ARGS_ENV;
  profile.args = std::move(args);
  return profile;
}

// Every shell type with and without integration, user start-up files and the
// command-line tool: the exact arguments and environment the program sees.
TEST_F(SpawnedProgram, ArgumentsAndEnvironmentForEveryProfile) {
  struct TypeCase {
    ShellType type;
    std::vector<std::string> args;
    std::vector<std::string> with_integration;
    std::vector<std::string> without_user_rc;  // integration off, load_user_rc off
    std::vector<std::string> with_user_rc;     // integration off, load_user_rc on
    std::vector<std::string> integration_env;
  };
  const TypeCase types[] = {
      {ShellType::bash,
       {"-l", "-i", "--NoRc"},
       {"--NoRc", "--rcfile", "<root>/bash/bootstrap.bash"},
       {"--noprofile", "-l", "-i", "--NoRc"},
       {"-l", "-i", "--NoRc"},
       {"VELTO_LINE_EDITOR_FILE=<line-editor>"}},
      {ShellType::zsh,
       {"-l"},
       {"-l"},
       {"-f", "-l"},
       {"-l"},
       {"ZDOTDIR=<root>/zsh", "VELTO_LINE_EDITOR_PIPE=<line-editor>"}},
      {ShellType::power_shell,
       {"-NoLogo"},
       {"-NoLogo", "-NoExit", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
        ". '<root>/pwsh/bootstrap.ps1'"},
       {"-NoProfile", "-NoLogo"},
       {"-NoLogo"},
       {}},
  };
  struct ModeCase {
    bool integration, user_rc, cli;
    std::vector<std::string> env;
  };
  const std::vector<std::string> integration_vars = {
      "VELTO_INTEGRATION_ROOT=<root>", "VELTO_LINE_EDITOR_PIPE_NAME=<pipe>",
      "VELTO_LOG_DIR=/var/log/velto-shells", "VELTO_LOGIN_PATH=/login/bin:/usr/bin", "PATH=/usr/bin:/bin"};
  const std::vector<std::string> cli_vars = {"VELTO_PATH_PREFIX=/opt/velto/bin",
                                             "VELTO_CLI_PATH=/opt/velto/bin/velto"};
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const ModeCase modes[] = {
      {true, true, true, join(join(integration_vars, cli_vars), {"VELTO_ALLOW_USER_RC=1"})},
      {true, false, true, join(join(integration_vars, cli_vars), {"VELTO_ALLOW_USER_RC=0"})},
      {true, true, false, join(integration_vars, {"VELTO_ALLOW_USER_RC=1"})},
      {true, false, false, join(integration_vars, {"VELTO_ALLOW_USER_RC=0"})},
      {false, true, true, join(cli_vars, {"PATH=/opt/velto/bin:/login/bin:/usr/bin"})},
      {false, false, true, join(cli_vars, {"PATH=/opt/velto/bin:/login/bin:/usr/bin"})},
      {false, true, false, {"PATH=/login/bin:/usr/bin"}},
      {false, false, false, {"PATH=/login/bin:/usr/bin"}},
  };
  const std::vector<std::string> always = {"HOME=<home>",
                                           "SHELL=/bin/sh",
                                           "VELTOX=kept",
                                           "TERM=xterm-256color",
                                           "TERM_PROGRAM=velto",
                                           "VELTO=1",
                                           "VELTO_SESSION_ID=<session>",
                                           "VELTO_WORKING_DIR=~",
                                           "VELTO_HOST=/home/u/.velto/host.json",
                                           "VELTO_TERMINAL_ID=term-1"};

  for (const auto& type : types) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(std::string{wire::enum_name(type.type)} + (mode.integration ? " integration" : " plain") +
                   (mode.user_rc ? " user-rc" : " no-user-rc") + (mode.cli ? " cli" : " no-cli"));
      auto profile = printing_profile(type.type, type.args);
      profile.enable_shell_integration = mode.integration;
      profile.load_user_rc = mode.user_rc;
      profile.inject_velto_cli = mode.cli;
      auto [seen, running] = run(request(profile));
      ASSERT_TRUE(running);

      const std::string session = running->shell.session_id;
      ASSERT_TRUE(std::regex_match(
          session, std::regex{"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"}))
          << session;
      const std::string line_editor = (m_facts.temp_dir / ("velto-" + session) / "line-editor").string();
      auto fill = [&](const std::string& text) {
        std::string out = replace_all(text, "<root>", root());
        out = replace_all(out, "<home>", home());
        out = replace_all(out, "<session>", session);
        out = replace_all(out, "<pipe>", line_editor_pipe_name(session));
        return replace_all(out, "<line-editor>", line_editor);
      };

      std::vector<std::string> args = mode.integration
                                          ? type.with_integration
                                          : (mode.user_rc ? type.with_user_rc : type.without_user_rc);
      for (auto& arg : args) arg = fill(arg);
      EXPECT_EQ(seen.args, args);

      std::map<std::string, std::string> env;
      auto add = [&](const std::vector<std::string>& entries) {
        for (const auto& entry : entries) {
          const std::string filled = fill(entry);
          env[filled.substr(0, filled.find('='))] = filled.substr(filled.find('=') + 1);
        }
      };
      add(always);
      add(mode.env);
      if (mode.integration) add(type.integration_env);
      EXPECT_EQ(seen.env, env);
      EXPECT_EQ(seen.cwd, home());

      struct stat st {};
      const bool made = ::lstat(line_editor.c_str(), &st) == 0;
      EXPECT_EQ(made,
                mode.integration && type.type == ShellType::zsh);  // bash's file comes with the first action
      if (made) {
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
      }
      EXPECT_EQ(running->ended.wait(), wire::ExitReason{wire::exit_reason::Exited{0}});
      running.reset();
      EXPECT_FALSE(std::filesystem::exists(m_facts.temp_dir / ("velto-" + session)));
    }
  }
}

TEST_F(SpawnedProgram, TheProfilesVariablesComeAfterOursButNotOverTheHostAndTerminal) {
  auto profile = printing_profile(ShellType::zsh, {});
  profile.env = std::map<std::string, std::string>{{"TERM", "vt100"},
                                                   {"VELTO_HOST", "/elsewhere/host.json"},
                                                   {"VELTO_TERMINAL_ID", "other"},
                                                   {"VELTO_SESSION_ID", "../../escape"},
                                                   {"EDITOR", "vi"}};
  auto [seen, running] = run(request(profile));
  ASSERT_TRUE(running);
  EXPECT_EQ(seen.env["TERM"], "vt100");
  EXPECT_EQ(seen.env["EDITOR"], "vi");
  EXPECT_EQ(seen.env["VELTO_HOST"], "/home/u/.velto/host.json");
  EXPECT_EQ(seen.env["VELTO_TERMINAL_ID"], "term-1");
  EXPECT_EQ(seen.env["VELTO_SESSION_ID"], "../../escape");
  // The channel is named after the id this spawn drew, whatever the profile says.
  EXPECT_EQ(seen.env["VELTO_LINE_EDITOR_PIPE"],
            (m_facts.temp_dir / ("velto-" + running->shell.session_id) / "line-editor").string());
}

TEST_F(SpawnedProgram, StartsInTheExpandedWorkingDirectory) {
  std::filesystem::create_directories(m_scratch / "home" / "projects");
  auto profile = printing_profile(ShellType::bash, {});
  profile.working_dir = "~/projects";
  auto [seen, running] = run(request(profile));
  ASSERT_TRUE(running);
  EXPECT_EQ(seen.cwd, home() + "/projects");
  EXPECT_EQ(seen.env["VELTO_WORKING_DIR"], "~/projects");
}

TEST_F(SpawnedProgram, FailuresBeforeTheShellRuns) {
  struct Case {
    const char* name;
    std::optional<std::string> program;
    std::optional<std::string> working_dir;
    std::string message;
  };
  const Case cases[] = {
      {"no program", std::nullopt, std::nullopt, "The shell profile names no program"},
      {"program missing", "/nonexistent/shell", std::nullopt,
       "The shell could not be started: cannot run /nonexistent/shell: No such file or directory"},
      {"directory missing", VELTO_PRINT_ARGS_ENV, "/nonexistent/dir",
       "The shell could not be started: cannot enter /nonexistent/dir: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto profile = printing_profile(ShellType::zsh, {});
    profile.path = c.program;
    profile.working_dir = c.working_dir;
    auto started = start_shell(request(profile), m_facts);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, wire::HostErrorCode::spawn_failed);
    EXPECT_EQ(started.error().message, c.message);
  }
  // A spawn that failed after its channel was made leaves no directory behind.
  EXPECT_TRUE(!std::filesystem::exists(m_facts.temp_dir) || std::filesystem::is_empty(m_facts.temp_dir));
}

TEST(ShellPlan, LocaleFallbackAndLoginPathWithoutIntegration) {
  struct Case {
    const char* name;
    std::optional<std::string> locale;
    std::optional<std::string> login_path;
    std::optional<std::string> host_path;
    bool cli;
    std::optional<std::string> lang, path;
  };
  const Case cases[] = {
      {"host has a locale", std::nullopt, "/login", "/host", false, std::nullopt, "/login"},
      {"host has none", "C.UTF-8", "/login", "/host", false, "C.UTF-8", "/login"},
      {"no login PATH, cli", std::nullopt, std::nullopt, "/host", true, std::nullopt, "/opt/v:/host"},
      {"no PATH at all, cli", std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, std::nullopt},
      {"no login PATH, no cli", std::nullopt, std::nullopt, "/host", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellPlanInputs in;
    in.profile.path = "/bin/bash";
    in.profile.enable_shell_integration = false;
    in.profile.inject_velto_cli = c.cli;
    in.locale_fallback = c.locale;
    in.login_path = c.login_path;
    in.host_path = c.host_path;
    in.executable = "/opt/v/velto";
    in.session_id = "00000000-0000-4000-8000-000000000000";
    auto plan = plan_shell(in);
    ASSERT_TRUE(plan);
    auto value = [&](std::string_view name) {
      const std::string* found = plan->variables.find(name);
      return found ? std::optional<std::string>{*found} : std::nullopt;
    };
    EXPECT_EQ(value("LANG"), c.lang);
    EXPECT_EQ(value("PATH"), c.path);
  }
}

TEST(ShellPlan, WorkingDirectoryExpansion) {
  struct Case {
    const char* text;
    std::optional<std::string> home;
    const char* expected;
  };
  const Case cases[] = {
      {"~", "/home/u", "/home/u"},
      {"~/src/app", "/home/u", "/home/u/src/app"},
      {"~\\src", "/home/u", "/home/u\\src"},
      {"~other/src", "/home/u", "~other/src"},
      {"/srv/~", "/home/u", "/srv/~"},
      {"~/src", std::nullopt, "~/src"},
      {"~", std::nullopt, "~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expand_working_dir(c.text, c.home), c.expected);
  }
}

TEST(ShellPlan, PowerShellQuoting) {
  struct Case {
    const char* path;
    const char* quoted;
  };
  const Case cases[] = {
      {"/home/u/.velto/pwsh/bootstrap.ps1", "'/home/u/.velto/pwsh/bootstrap.ps1'"},
      {"/home/o'brien/b.ps1", "'/home/o''brien/b.ps1'"},
      {"/x/\xE2\x80\x98q\xE2\x80\x99/\xE2\x80\x9A\xE2\x80\x9B",
       "'/x/\xE2\x80\x98\xE2\x80\x98q\xE2\x80\x99\xE2\x80\x99/"
       "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'"},
      {"/x/\xE2\x80\x9C", "'/x/\xE2\x80\x9C'"},  // a double typographic quote is no quote here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(powershell_quote(c.path), c.quoted);
  }
  ShellPlanInputs in;
  in.profile.shell_type = ShellType::power_shell;
  in.profile.path = "pwsh";
  in.integration_root = "/home/o'brien/.velto/shell-integration/1";
  in.session_id = "00000000-0000-4000-8000-000000000000";
  auto plan = plan_shell(in);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->args.back(), ". '/home/o''brien/.velto/shell-integration/1/pwsh/bootstrap.ps1'");
}

TEST(ShellPlan, EverySpawnDrawsItsOwnSessionId) {
  const std::string first = new_session_id();
  const std::string second = new_session_id();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(line_editor_pipe_name(first).size(), 50u);
}

}  // namespace
}  // namespace velto::host
