/*
 * Finds a program on the login shell's search path, runs it under a time limit and reports whether
 * it was found and how it exited. The command body at the end unpacks the call and moves the work
 * to the blocking pool, since run_agent_program sleeps between polls. That function looks the
 * program up with find_executable, asks the login shell again if the first lookup fails, and
 * starts the child with the search path that found it. A result with `found` true but no exit code
 * covers a failed start, a signal, a failed wait and a timeout alike.
 */
#include "src/commands/agent_programs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/base/child_process.h"
#include "host/runner.h"
#include "src/app/command_call.h"
#include "src/commands/bodies.h"

namespace velto::commands {

namespace fs = std::filesystem;

namespace {

// Directories usually carry the execute bit too, so access alone would accept them; stat follows
// symbolic links, so a link to a program passes.
bool is_executable_file(const fs::path& candidate) {
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(candidate.c_str(), X_OK) == 0;
}

// The directory of a search-path entry: "~" and "~/..." in the home directory, a relative one below `base`.
fs::path search_directory(std::string_view entry, const fs::path& base, const fs::path& home) {
  if (entry == "~") return home;
  if (entry.starts_with("~/")) return home / std::string{entry.substr(2)};
  fs::path dir{std::string{entry}};
  return dir.is_absolute() ? dir : base / dir;
}

}  // namespace

// A name with a slash is checked as a path and never falls back to the search path. Otherwise the
// first match in order wins.
std::optional<fs::path> find_executable(std::string_view program,
                                        const std::optional<std::string>& search_path, const fs::path& base,
                                        const fs::path& home) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    fs::path candidate{std::string{program}};
    if (!candidate.is_absolute()) candidate = base / candidate;
    if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
  }
  if (!search_path) return std::nullopt;
  std::string_view rest = *search_path;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // Empty entries are skipped rather than read as the current directory: "/usr/bin::~/bin" tries
    // /usr/bin and then bin in the home directory.
    if (!entry.empty()) {
      fs::path candidate = search_directory(entry, base, home) / std::string{program};
      if (is_executable_file(candidate)) return candidate;
    }
    // Must come before remove_prefix: with no colon left, npos + 1 wraps to 0, nothing would be
    // removed and the loop would never end.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

fs::path user_home() {
  // A HOME that is set but empty counts as missing and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path{home};
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return fs::path{entry->pw_dir};
  return fs::path{"/"};
}

namespace {

std::optional<std::string> own_path() {
  if (const char* path = std::getenv("PATH")) return std::string{path};
  return std::nullopt;
}

// The application's environment with the login environment's variables set over it and PATH set to `path`.
std::vector<std::string> program_environment(const host::LoginEnvironment& login,
                                             const std::optional<std::string>& path) {
  // Holds each name once: a later value replaces the earlier one in place, so the child never gets
  // two entries for one variable.
  std::vector<std::pair<std::string, std::string>> variables;
  auto set = [&](const std::string& name, const std::string& value) {
    for (auto& variable : variables) {
      if (variable.first == name) {
        variable.second = value;
        return;
      }
    }
    variables.emplace_back(name, value);
  };
  for (const std::string& entry : host::base::current_environment()) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    set(entry.substr(0, equals), entry.substr(equals + 1));
  }
  for (const auto& [name, value] : login.variables) set(name, value);
  // Set last, so that PATH in the child is the one the program was looked up with, even if the
  // login variables carry another.
  if (path) set("PATH", *path);
  std::vector<std::string> env;
  env.reserve(variables.size());
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

AgentProgramRun run_agent_program(const std::string& program, const std::vector<std::string>& args,
                                  const LoginEnvironmentSource& login, std::chrono::milliseconds limit) {
  const fs::path home = user_home();
  std::optional<std::string> search_path = login.wait(std::chrono::seconds{2}).path;
  std::optional<fs::path> found = find_executable(program, search_path, home, home);
  if (!found) {
    // The login shell may know more by now, or the first capture failed: ask it again.
    if (auto captured = login.capture()) {
      // The path is copied out before `captured` is moved into the store.
      search_path = captured->path;
      login.store(std::move(*captured));
    } else if (auto stored = login.stored()) {
      search_path = stored->path;
    } else {
      // The application's own PATH is used only when there is neither a new capture nor a stored
      // one.
      search_path = own_path();
    }
    found = find_executable(program, search_path, home, home);
  }
  if (!found) return AgentProgramRun{false, std::nullopt};

  host::base::ChildSpec spec;
  spec.program = found->string();
  spec.args = args;
  spec.env = program_environment(login.stored().value_or(host::LoginEnvironment{}), search_path);
  spec.working_dir = home.string();
  auto child = host::spawn_command(std::move(spec));
  if (!child) return AgentProgramRun{true, std::nullopt};

  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Two layers: an empty outer result means the wait itself failed, an empty inner one that the
    // program is still running.
    auto ended = child->try_wait();
    if (!ended) break;
    if (*ended) {
      if ((*ended)->signal) return AgentProgramRun{true, std::nullopt};
      return AgentProgramRun{true, (*ended)->code};
    }
    // Checked after the poll, so a program that has already ended is reported even at the
    // deadline, and a limit of zero still polls once. With 100 ms the polls fall at about 0, 25,
    // 50, 75 and 100 ms.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds{25});
  }
  // Reached on timeout and also when try_wait fails, so the program is not left running in either
  // case.
  host::kill_process_group(*child);
  return AgentProgramRun{true, std::nullopt};
}

}  // namespace velto::commands

// The body of `run_agent_program`, which waits for the program on the blocking pool.

namespace velto::app::bodies {
namespace {

using nlohmann::ordered_json;

}  // namespace

CommandResult run_agent_program(CommandCall& call) {
  std::string program = VELTO_TRY(call.text("program"));
  auto args = VELTO_TRY(call.texts("args"));
  // Both values are moved into the task, which therefore holds no reference to this function's
  // locals.
  return call.run_blocking([program = std::move(program), args = std::move(args)]() -> CommandResult {
    const commands::AgentProgramRun ran = commands::run_agent_program(program, args);
    return ordered_json{{"found", ran.found},
                        {"exitCode", ran.exit_code ? ordered_json(*ran.exit_code) : ordered_json(nullptr)}};
  });
}

}  // namespace velto::app::bodies
