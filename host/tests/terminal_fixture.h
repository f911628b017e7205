// Helpers for the tests of shells on pseudo-terminals: a bounded reader of a
// PTY's output, a recorder of how a terminal ended, and a started shell with
// its threads.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/pty.h"
#include "host/shell_spawner.h"

namespace velto::host::testing {

// Reads a PTY until `marker` has appeared (or the output ended, or the limit
// passed) and returns everything read.
inline std::string read_until(int fd, std::string_view marker,
                              std::chrono::milliseconds limit = std::chrono::seconds{10}) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (out.find(marker) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    auto got = read_pty(fd, buffer);
    if (!got || *got == 0) break;
    out.append(buffer, *got);
  }
  return out;
}

// Records the first reason a terminal was ended with, the way ending a
// terminal once works; later ends are counted but change nothing.
class EndRecorder {
 public:
  EndTerminal callback() {
    auto self = m_state;
    return [self](const wire::ExitReason& reason) {
      std::lock_guard lock{self->mutex};
      ++self->calls;
      if (!self->reason) self->reason = reason;
      self->changed.notify_all();
    };
  }

  std::optional<wire::ExitReason> wait(std::chrono::milliseconds limit = std::chrono::seconds{10}) {
    std::unique_lock lock{m_state->mutex};
    m_state->changed.wait_for(lock, limit, [&] { return m_state->reason.has_value(); });
    return m_state->reason;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<wire::ExitReason> reason;
    int calls = 0;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A profile that starts `program` with `args` and none of Velto's additions.
inline wire::ShellProfile plain_profile(std::string program, std::vector<std::string> args) {
  wire::ShellProfile profile;
  profile.shell_type = wire::ShellType::bash;
  profile.path = std::move(program);
  profile.args = std::move(args);
  profile.enable_shell_integration = false;
  profile.load_user_rc = true;
  profile.inject_velto_cli = false;
  return profile;
}

inline ShellStartRequest start_request(wire::ShellProfile profile, wire::TerminalSize size = {80, 24}) {
  ShellStartRequest request;
  request.terminal_id = "t1";
  request.size = size;
  request.profile = std::move(profile);
  request.integration_root = "/nonexistent/shell-integration/1";
  request.host_endpoint = "/nonexistent/host.json";
  return request;
}

// Facts of this process without waiting for the login environment.
inline ShellFacts quick_facts() {
  ShellFacts facts;
  facts.base_env = pty_base_environment();
  facts.home = home_directory();
  facts.temp_dir = temporary_directory();
  return facts;
}

// A started shell with its PTY writer and child-exit watcher running. When it
// goes, it hangs the shell up and waits (bounded) until the watcher is done,
// so that no test leaves its threads behind.
struct RunningShell {
  StartedShell shell;
  EndRecorder ended;
  std::shared_ptr<ExitSignal> exit_signal;

  RunningShell() = default;
  RunningShell(const RunningShell&) = delete;
  RunningShell& operator=(const RunningShell&) = delete;
  ~RunningShell() {
    { ShellProcess gone = std::move(shell.process); }
    if (exit_signal) exit_signal->wait_for(std::chrono::seconds{5});
  }
};

inline std::unique_ptr<RunningShell> run_shell(const ShellStartRequest& request, const ShellFacts& facts) {
  auto started = start_shell(request, facts);
  if (!started) return nullptr;
  auto running = std::make_unique<RunningShell>();
  running->shell = std::move(started).value();
  running->exit_signal =
      start_terminal_threads(running->shell, request.terminal_id, running->ended.callback());
  return running;
}

}  // namespace velto::host::testing
