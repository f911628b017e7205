// Child processes: start a program with its own descriptors, environment,
// working directory and (for a pseudo-terminal) controlling terminal; signal
// it; wait for it and reap it.
//
// A process id is only safe to signal while its process is unreaped: once it
// is reaped, the system may hand the id to an unrelated process. So the waiter
// first waits without reaping, then reaps under the same lock that every
// signal takes, and a signal after the reap is refused instead of sent. This
// only holds while nobody else in the process reaps children (no waitpid(-1),
// no SIGCHLD set to SIG_IGN): this module is the one reaper.
//
// `ChildProcess` and `ChildKiller` may live on different threads; each is used
// by one thread at a time.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/io_error.h"

namespace velto::host::base {

// How a child ended. `code` is the exit code, or 128 plus the signal number for
// a child that a signal ended (the shells' own convention).
struct ExitStatus {
  int code = 0;
  std::optional<int> signal;
  bool operator==(const ExitStatus&) const = default;
};

struct ChildSpec {
  std::string program;                          // a path, or a name looked up in the child's PATH
  std::vector<std::string> args;                // the arguments after the program's name
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; absent: this process's
  std::optional<std::string> working_dir;       // absent: this process's
  // Descriptors that become the child's standard input, output and error;
  // -1 connects that one to /dev/null.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // A pseudo-terminal's slave side: the child starts a new session, takes it as
  // its controlling terminal and as all three standard descriptors (the three
  // fields above are then ignored).
  int controlling_terminal = -1;
  // Without a controlling terminal: the child still starts a new session, and
  // so leads a process group of its own that can be signalled as a whole.
  bool new_session = false;
};

namespace detail {
struct ChildState;
}

// Sends signals to a child for as long as it is unreaped; shared with the
// child's waiter.
class ChildKiller {
 public:
  ChildKiller() = default;
  // ESRCH once the child has been reaped.
  IoStatus signal(int signo) const;
  bool valid() const noexcept { return static_cast<bool>(m_state); }

 private:
  friend class ChildProcess;
  explicit ChildKiller(std::shared_ptr<detail::ChildState> state) : m_state{std::move(state)} {}
  std::shared_ptr<detail::ChildState> m_state;
};

// The one owner of a started child. Dropping it while the child runs kills it
// with SIGKILL and reaps it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const noexcept;
  ChildKiller killer() const { return ChildKiller{m_state}; }
  IoStatus signal(int signo) const { return killer().signal(signo); }

  // Waits for the child to end and reaps it.
  IoResult<ExitStatus> wait();
  // Reaps the child when it has ended; none while it runs.
  IoResult<std::optional<ExitStatus>> try_wait();

  bool valid() const noexcept { return static_cast<bool>(m_state); }

 private:
  friend IoResult<ChildProcess> spawn_child(const ChildSpec& spec);
  explicit ChildProcess(std::shared_ptr<detail::ChildState> state) : m_state{std::move(state)} {}
  void kill_and_reap() noexcept;
  std::shared_ptr<detail::ChildState> m_state;
};

// Starts the program. Fails when it cannot be found or executed, or when the
// working directory cannot be entered; the error names the step.
IoResult<ChildProcess> spawn_child(const ChildSpec& spec);

// The value of NAME in "NAME=value" entries, none when absent.
std::optional<std::string> find_variable(const std::vector<std::string>& env, std::string_view name);

// The entries of this process's environment, as the programs it starts inherit it: without the variables kept
// from them.
std::vector<std::string> current_environment();

// Keeps NAME, a variable this process set for itself alone, out of current_environment() from now on.
void keep_from_children(std::string name);

// The names keep_from_children() was given, for launches that do not go through current_environment().
std::vector<std::string> kept_from_children();

}  // namespace velto::host::base
