// The user's login environment: asks the login shell once, in the background,
// for its PATH and its whole environment between markers, and keeps the result
// in one process-wide cell that shells and commands wait for, a bounded time.
// Also the locale fallback for a host that has no locale of its own.
//
// Threads: one capture thread per process (started by the first
// `login_environment_init`); waiters on any thread. The cell's lock guards only
// the stored value; the capture runs outside it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::host {

struct LoginEnvironment {
  // In the order the shell printed them, filtered (see `parse_login_output`).
  std::vector<std::pair<std::string, std::string>> variables;
  std::optional<std::string> path;
  bool operator==(const LoginEnvironment&) const = default;
};

// One stored value, absent until the first store; waiters sleep until a store
// or their limit. Any thread.
class LoginEnvironmentCell {
 public:
  void store(LoginEnvironment value);
  // The stored value, or an empty one when nothing was stored within `limit`.
  LoginEnvironment wait(std::chrono::milliseconds limit);
  std::optional<LoginEnvironment> stored();

 private:
  std::mutex m_mutex;
  std::condition_variable m_stored;
  std::optional<LoginEnvironment> m_value;
};

// The process-wide cell; the first call also starts the background capture.
void login_environment_init();
LoginEnvironment wait_login_environment(std::chrono::seconds limit);
void store_login_environment(LoginEnvironment value);
// The stored value without waiting, none before the capture has finished.
std::optional<LoginEnvironment> stored_login_environment();

// Runs the capture on the calling thread: at most two attempts of 5 seconds
// for the shell and 1 second for its output. None when both fail.
std::optional<LoginEnvironment> capture_login_environment();
std::optional<LoginEnvironment> capture_login_environment_with(const std::string& shell);

// "C.UTF-8" when none of LC_ALL, LC_CTYPE and LANG names a locale; computed on
// first use.
const std::optional<std::string>& fallback_locale();

// The pieces of the capture, for tests and for the callers above.

// SHELL trimmed, when it is valid UTF-8, not empty and names an existing path;
// else "/bin/bash".
std::string login_shell_from(std::optional<std::string_view> shell_variable);

// The script that prints the PATH and the environment between the markers.
std::string login_script(bool fish);

// The PATH between its markers (trimmed, not empty) and the variables between
// theirs. None when the PATH cannot be found.
std::optional<LoginEnvironment> parse_login_output(std::string_view text);

// The fallback given a lookup of the three variables.
std::optional<std::string> fallback_locale_for(
    const std::function<std::optional<std::string>(const char*)>& lookup);

}  // namespace velto::host
