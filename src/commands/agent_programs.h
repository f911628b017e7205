// Coding-agent programs: the web interface runs an outside program (an agent's command-line tool) without a
// terminal. The program is found as the user's login shell would find it, started with the user's login
// environment in the home directory with nothing on its standard streams, and waited for a bounded time; its
// output is not collected.
//
// `run_agent_program` blocks for up to 30 seconds, plus the wait for the login environment and a fresh
// capture of it, so the dispatcher runs it on the blocking pool; several may run at once. Any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/login_environment.h"

namespace velto::commands {

struct AgentProgramRun {
  bool found = false;
  std::optional<int> exit_code;  // none: not started, ended by a signal, or stopped after the limit
  bool operator==(const AgentProgramRun&) const = default;
};

// The first candidate for `program` that is a regular file (links followed) that the user may execute: a
// text with a "/" is its one candidate (joined to `base` unless absolute); a bare name is looked for in each
// directory of `search_path` in order, a leading "~" standing for `home` and relative directories joined to
// `base`. None without a search path.
std::optional<std::filesystem::path> find_executable(std::string_view program,
                                                     const std::optional<std::string>& search_path,
                                                     const std::filesystem::path& base,
                                                     const std::filesystem::path& home);

// The user's home directory: HOME, else the password database's entry.
std::filesystem::path user_home();

// How the login environment is had; the process-wide one in the application.
struct LoginEnvironmentSource {
  std::function<host::LoginEnvironment(std::chrono::seconds)> wait = host::wait_login_environment;
  std::function<std::optional<host::LoginEnvironment>()> capture = [] {
    return host::capture_login_environment();
  };
  std::function<void(host::LoginEnvironment)> store = host::store_login_environment;
  std::function<std::optional<host::LoginEnvironment>()> stored = host::stored_login_environment;
};

inline constexpr std::chrono::seconds agent_program_limit{30};

AgentProgramRun run_agent_program(const std::string& program, const std::vector<std::string>& args,
                                  const LoginEnvironmentSource& login = {},
                                  std::chrono::milliseconds limit = agent_program_limit);

}  // namespace velto::commands
