#include "host/login_environment.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "host/base/child_process.h"
#include "host/base/log.h"
#include "host/base/text.h"
#include "host/base/unique_fd.h"

namespace velto::host {

namespace {

constexpr std::string_view k_path_begin = "VELTO_LOGIN_PATH_BEGIN>";
constexpr std::string_view k_path_end = "<VELTO_LOGIN_PATH_END";
constexpr std::string_view k_env_begin = "VELTO_LOGIN_ENVIRONMENT_BEGIN>";
constexpr std::string_view k_env_end = "<VELTO_LOGIN_ENVIRONMENT_END";

constexpr auto k_shell_limit = std::chrono::seconds{5};
constexpr auto k_output_limit = std::chrono::seconds{1};
constexpr auto k_poll_step = std::chrono::milliseconds{25};

base::log::Logger log() {
  return base::log::target("velto_host::login_environment");
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string{value};
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Variables that describe the capture's own shell, or Velto's own, rather than
// the user's login.
bool is_dropped_variable(std::string_view name) {
  return name == "PWD" || name == "OLDPWD" || name == "SHLVL" || name == "_" || starts_with(name, "VELTO_") ||
         starts_with(name, "CLAUDECODE");
}

// Reads what is there without blocking; false at the end of the pipe.
bool drain(int fd, std::string& out) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    return false;  // a read error ends the reading with what was read
  }
}

void wait_readable(int fd, std::chrono::milliseconds limit) {
  pollfd entry{fd, POLLIN, 0};
  ::poll(&entry, 1, static_cast<int>(limit.count()));
}

// One attempt: the shell with `flags`, "-c" and the script. Output is read
// while the shell runs, so a large environment cannot fill the pipe and stall
// it; every wait is bounded.
std::optional<LoginEnvironment> attempt(const std::string& shell, const std::vector<std::string>& flags,
                                        const std::string& script) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
  base::UniqueFd read_end = base::UniqueFd::adopt(fds[0]);
  base::UniqueFd write_end = base::UniqueFd::adopt(fds[1]);
  // The shell's side must block as usual.
  ::fcntl(write_end.get(), F_SETFL, 0);

  base::ChildSpec spec;
  spec.program = shell;
  spec.args = flags;
  spec.args.push_back("-c");
  spec.args.push_back(script);
  spec.stdout_fd = write_end.get();
  auto child = base::spawn_child(spec);
  write_end.reset();
  if (!child) return std::nullopt;

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  std::string output;
  bool open = true;
  for (;;) {
    if (open) open = drain(read_end.get(), output);
    auto ended = child->try_wait();
    if (!ended) {
      (void)child->signal(SIGKILL);
      (void)child->wait();
      return std::nullopt;
    }
    if (*ended) break;
    if (clock::now() - start >= k_shell_limit) {
      (void)child->signal(SIGKILL);
      (void)child->wait();
      return std::nullopt;
    }
    if (open)
      wait_readable(read_end.get(), k_poll_step);
    else
      std::this_thread::sleep_for(k_poll_step);
  }

  // A process the shell left behind may hold the pipe open: give it a second.
  const auto output_deadline = clock::now() + k_output_limit;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(output_deadline - clock::now());
    if (left.count() <= 0) return std::nullopt;
    wait_readable(read_end.get(), left);
    open = drain(read_end.get(), output);
  }
  return parse_login_output(base::lossy_utf8(output));
}

}  // namespace

// ---------------------------------------------------------------------------
// The cell (any thread)

void LoginEnvironmentCell::store(LoginEnvironment value) {
  {
    std::lock_guard lock{m_mutex};
    m_value = std::move(value);
  }
  m_stored.notify_all();
}

LoginEnvironment LoginEnvironmentCell::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock{m_mutex};
  if (!m_stored.wait_for(lock, limit, [&] { return m_value.has_value(); })) return {};
  return *m_value;
}

std::optional<LoginEnvironment> LoginEnvironmentCell::stored() {
  std::lock_guard lock{m_mutex};
  return m_value;
}

namespace {

// Never destroyed: the detached capture thread may still store into it while
// the process exits.
LoginEnvironmentCell& process_cell() {
  static auto* s_cell = new LoginEnvironmentCell;
  return *s_cell;
}

// The background capture (its own thread).
void capture_thread() {
  (void)fallback_locale();
  auto found = capture_login_environment();
  log()->info("login environment detected path_present={}", found && found->path ? "true" : "false");
  process_cell().store(found ? std::move(*found) : LoginEnvironment{});
}

}  // namespace

void login_environment_init() {
  static std::once_flag s_started;
  std::call_once(s_started, [] {
    // Runs at most ~12 seconds and touches only the process-wide cell.
    std::thread{capture_thread}.detach();
  });
}

LoginEnvironment wait_login_environment(std::chrono::seconds limit) {
  login_environment_init();
  return process_cell().wait(limit);
}

void store_login_environment(LoginEnvironment value) {
  process_cell().store(std::move(value));
}

std::optional<LoginEnvironment> stored_login_environment() {
  return process_cell().stored();
}

// ---------------------------------------------------------------------------
// The capture (calling thread)

std::string login_shell_from(std::optional<std::string_view> shell_variable) {
  if (shell_variable && base::is_valid_utf8(*shell_variable)) {
    const std::string shell{base::trim(*shell_variable)};
    struct stat st {};
    if (!shell.empty() && ::stat(shell.c_str(), &st) == 0) return shell;
  }
  return "/bin/bash";
}

std::string login_script(bool fish) {
  const std::string joined_path = fish ? "(string join : $PATH)" : "\"$PATH\"";
  const std::string path_part = "printf '%s%s%s' '" + std::string{k_path_begin} + "' " + joined_path + " '" +
                                std::string{k_path_end} + "'";
  return path_part + "; printf '%s' '" + std::string{k_env_begin} + "'; env -0; printf '%s' '" +
         std::string{k_env_end} + "'";
}

std::optional<LoginEnvironment> parse_login_output(std::string_view text) {
  const size_t path_begin = text.find(k_path_begin);
  if (path_begin == std::string_view::npos) return std::nullopt;
  const size_t path_start = path_begin + k_path_begin.size();
  const size_t path_end = text.find(k_path_end, path_start);
  if (path_end == std::string_view::npos) return std::nullopt;
  const std::string_view path = base::trim(text.substr(path_start, path_end - path_start));
  if (path.empty()) return std::nullopt;

  LoginEnvironment found;
  found.path = std::string{path};
  const size_t env_begin = text.find(k_env_begin);
  if (env_begin == std::string_view::npos) return found;
  const size_t env_start = env_begin + k_env_begin.size();
  const size_t env_end = text.find(k_env_end, env_start);
  if (env_end == std::string_view::npos) return found;

  std::string_view entries = text.substr(env_start, env_end - env_start);
  while (!entries.empty()) {
    const size_t nul = entries.find('\0');
    const std::string_view entry = entries.substr(0, nul);
    entries = nul == std::string_view::npos ? std::string_view{} : entries.substr(nul + 1);
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    const std::string_view name = entry.substr(0, equals);
    if (is_dropped_variable(name)) continue;
    found.variables.emplace_back(std::string{name}, std::string{entry.substr(equals + 1)});
  }
  return found;
}

std::optional<LoginEnvironment> capture_login_environment() {
  const auto shell = environment_variable("SHELL");
  return capture_login_environment_with(
      login_shell_from(shell ? std::optional<std::string_view>{*shell} : std::nullopt));
}

std::optional<LoginEnvironment> capture_login_environment_with(const std::string& shell) {
  const size_t slash = shell.rfind('/');
  const bool fish = (slash == std::string::npos ? shell : shell.substr(slash + 1)) == "fish";
  const std::string script = login_script(fish);
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{"-l", "-i"}, std::vector<std::string>{"-l"}}) {
    if (auto found = attempt(shell, flags, script)) return found;
    log()->warn("login PATH capture failed shell={} flags={}", shell, base::quoted_list(flags));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Locale fallback

std::optional<std::string> fallback_locale_for(
    const std::function<std::optional<std::string>(const char*)>& lookup) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const auto value = lookup(name);
    if (value && base::is_valid_utf8(*value) && !base::trim(*value).empty()) return std::nullopt;
  }
  return std::string{"C.UTF-8"};
}

const std::optional<std::string>& fallback_locale() {
  // Never destroyed, for the same reason as the cell.
  static const auto* s_fallback = new std::optional<std::string>([] {
    auto fallback = fallback_locale_for(environment_variable);
    log()->info("fallback lang={}", fallback ? "Some(\"" + *fallback + "\")" : std::string{"None"});
    return fallback;
  }());
  return *s_fallback;
}

}  // namespace velto::host
