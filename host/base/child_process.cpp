#include "host/base/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>

#include "host/base/unique_fd.h"

extern char** environ;

namespace velto::host::base {

namespace detail {
struct ChildState {
  std::mutex mutex;
  pid_t pid = -1;
  bool reaped = false;  // under `mutex`; after it, `pid` may belong to anyone
};
}  // namespace detail

namespace {

// ---------------------------------------------------------------------------
// Parent side, before the vfork: everything the child needs is made here, since between a vfork and the exec
// only async-signal-safe calls are allowed, and the child, which runs in this process's memory, changes
// nothing there but its own frames and the errno it shares with the calling thread.

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A name without a slash is looked up in the child's PATH (the way a shell
// would), not in this process's.
std::optional<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  const std::string path = find_variable(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// What the child reports through its error pipe when it cannot start.
enum class Stage : int { terminal = 1, descriptors = 2, directory = 3, exec = 4, session = 5 };
struct Failure {
  Stage stage;
  int err;
};

ExitStatus exit_status_from(int status) {
  if (WIFSIGNALED(status)) return ExitStatus{128 + WTERMSIG(status), WTERMSIG(status)};
  return ExitStatus{WEXITSTATUS(status), std::nullopt};
}

// ---------------------------------------------------------------------------
// Child side, between vfork and exec: async-signal-safe calls only.

[[noreturn]] void fail_in_child(int error_pipe, Stage stage) {
  Failure failure{stage, errno};
  ssize_t ignored = ::write(error_pipe, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildSpec& spec, int in, int out, int err, const char* program, char** argv,
                            char** envp, const char* dir, int error_pipe) {
  // A shell must not inherit the host's ignored or blocked signals.
  for (int signo = 1; signo < NSIG; ++signo) {
    if (signo == SIGKILL || signo == SIGSTOP) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signo, &action, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (spec.controlling_terminal >= 0) {
    if (::setsid() < 0) fail_in_child(error_pipe, Stage::terminal);
    if (::ioctl(spec.controlling_terminal, TIOCSCTTY, 0) < 0) fail_in_child(error_pipe, Stage::terminal);
    in = out = err = spec.controlling_terminal;
  } else if (spec.new_session && ::setsid() < 0) {
    fail_in_child(error_pipe, Stage::session);
  }
  // Move the sources out of the way first, so that one sitting on 0..2 is not
  // overwritten before it is used.
  int sources[3] = {in, out, err};
  for (int& fd : sources) {
    fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (fd < 0) fail_in_child(error_pipe, Stage::descriptors);
  }
  for (int target = 0; target < 3; ++target)
    if (::dup2(sources[target], target) < 0) fail_in_child(error_pipe, Stage::descriptors);
  // Nothing but the three standard descriptors crosses the exec, whatever
  // other threads have opened without O_CLOEXEC.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd)
      if (fd != error_pipe) ::close(fd);
  }
  if (dir && ::chdir(dir) != 0) fail_in_child(error_pipe, Stage::directory);
  ::execve(program, argv, envp);
  fail_in_child(error_pipe, Stage::exec);
}

}  // namespace

// ---------------------------------------------------------------------------
// ChildKiller and ChildProcess

IoStatus ChildKiller::signal(int signo) const {
  if (!m_state) return IoError::from_errno(ESRCH, "no child");
  std::lock_guard lock{m_state->mutex};
  if (m_state->reaped) return IoError::from_errno(ESRCH, "the child has ended");
  if (::kill(m_state->pid, signo) != 0) return IoError::from_errno(errno, "kill");
  return io_ok();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    m_state = std::move(other.m_state);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  kill_and_reap();
}

pid_t ChildProcess::pid() const noexcept {
  return m_state ? m_state->pid : -1;
}

void ChildProcess::kill_and_reap() noexcept {
  if (!m_state) return;
  {
    std::lock_guard lock{m_state->mutex};
    if (m_state->reaped) return;
    ::kill(m_state->pid, SIGKILL);
  }
  (void)wait();
}

IoResult<ExitStatus> ChildProcess::wait() {
  if (!m_state) return IoError::from_errno(ECHILD, "no child");
  // Wait for the end without reaping, so that a signal sent meanwhile still
  // reaches this child (or its zombie) and nobody else.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_state->pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return IoError::from_errno(errno, "waitid");
  }
  std::lock_guard lock{m_state->mutex};
  int status = 0;
  for (;;) {
    if (::waitpid(m_state->pid, &status, 0) >= 0) break;
    if (errno != EINTR) {
      m_state->reaped = true;  // gone one way or another: never signal the id again
      return IoError::from_errno(errno, "waitpid");
    }
  }
  m_state->reaped = true;
  return exit_status_from(status);
}

IoResult<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (!m_state) return IoError::from_errno(ECHILD, "no child");
  {
    std::lock_guard lock{m_state->mutex};
    if (m_state->reaped) return IoError::from_errno(ECHILD, "the child was reaped");
  }
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(m_state->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno != EINTR) return IoError::from_errno(errno, "waitid");
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  auto status = VELTO_TRY(wait());
  return std::optional<ExitStatus>{status};
}

// ---------------------------------------------------------------------------
// Spawning

IoResult<ChildProcess> spawn_child(const ChildSpec& spec) {
  std::vector<std::string> env = spec.env ? *spec.env : current_environment();
  auto program = resolve_program(spec.program, env);
  if (!program) return IoError::from_errno(ENOENT, "cannot run " + spec.program);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(spec.args.size() + 1);
  argv_texts.push_back(spec.program);
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  auto argv = pointers_to(argv_texts);
  auto envp = pointers_to(env);

  UniqueFd null_fd;
  const bool needs_null =
      spec.controlling_terminal < 0 && (spec.stdin_fd < 0 || spec.stdout_fd < 0 || spec.stderr_fd < 0);
  if (needs_null) {
    null_fd = UniqueFd::adopt(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return IoError::from_errno(errno, "/dev/null");
  }
  const int in = spec.stdin_fd >= 0 ? spec.stdin_fd : null_fd.get();
  const int out = spec.stdout_fd >= 0 ? spec.stdout_fd : null_fd.get();
  const int err = spec.stderr_fd >= 0 ? spec.stderr_fd : null_fd.get();

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return IoError::from_errno(errno, "pipe");
  UniqueFd error_read = UniqueFd::adopt(pipe_fds[0]);
  UniqueFd error_write = UniqueFd::adopt(pipe_fds[1]);

  const char* dir = spec.working_dir ? spec.working_dir->c_str() : nullptr;
  // vfork: the child runs in this process's memory until its exec, so no copy of this (large, many-threaded)
  // process's page tables is made, as fork makes one; a shell then starts in a fraction of the time. Signals
  // stay blocked until the child has put every handler back to the default, so that none of this process's
  // handlers runs in the child.
  sigset_t every, before;
  ::sigfillset(&every);
  ::pthread_sigmask(SIG_SETMASK, &every, &before);
  const pid_t pid = ::vfork();
  if (pid == 0)
    run_child(spec, in, out, err, program->c_str(), argv.data(), envp.data(), dir, error_write.get());
  const int vfork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return IoError::from_errno(vfork_error, "vfork");

  auto state = std::make_shared<detail::ChildState>();
  state->pid = pid;
  ChildProcess child{std::move(state)};
  error_write.reset();

  // The pipe closes at the exec: no bytes means the program runs.
  Failure failure{};
  ssize_t got;
  do {
    got = ::read(error_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof failure)) return child;

  (void)child.wait();
  switch (failure.stage) {
    case Stage::terminal:
      return IoError::from_errno(failure.err, "cannot take the terminal");
    case Stage::session:
      return IoError::from_errno(failure.err, "cannot start a session");
    case Stage::descriptors:
      return IoError::from_errno(failure.err, "cannot set up descriptors");
    case Stage::directory:
      return IoError::from_errno(failure.err, "cannot enter " + *spec.working_dir);
    case Stage::exec:
      break;
  }
  return IoError::from_errno(failure.err, "cannot run " + *program);
}

std::optional<std::string> find_variable(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0)
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

namespace {

struct KeptNames {
  std::mutex lock;
  std::vector<std::string> names;
};

// Never destroyed: a detached thread (the login environment's capture) may still start a child while the
// process exits and its statics are torn down.
KeptNames& kept_names() {
  static auto* s_kept = new KeptNames;
  return *s_kept;
}

}  // namespace

std::vector<std::string> current_environment() {
  const std::vector<std::string> kept = kept_from_children();
  const auto is_kept = [&kept](std::string_view entry) {
    return std::ranges::any_of(kept, [entry](const std::string& name) {
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
  };
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!is_kept(*entry)) out.emplace_back(*entry);
  }
  return out;
}

std::vector<std::string> kept_from_children() {
  KeptNames& names = kept_names();
  std::lock_guard guard{names.lock};
  return names.names;
}

void keep_from_children(std::string name) {
  KeptNames& names = kept_names();
  std::lock_guard guard{names.lock};
  if (std::ranges::find(names.names, name) == names.names.end()) names.names.push_back(std::move(name));
}

}  // namespace velto::host::base
