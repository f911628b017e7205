#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

extern char** environ;

namespace velto::test {
namespace {

// argv and envp for posix_spawn, alive as long as this object.
struct ExecArrays {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  explicit ExecArrays(const ChildSpec& spec) {
    args.push_back(spec.program.string());
    args.insert(args.end(), spec.args.begin(), spec.args.end());
    for (const auto& [name, value] : spec.env) env.push_back(name + "=" + value);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
};

ChildOutcome outcome_of(int status) {
  ChildOutcome outcome;
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

// Reaps `pid` if it has ended; the status when it has.
std::optional<int> try_reap(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return status;
    if (reaped < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file{path, std::ios::binary};
  std::ostringstream content;
  content << file.rdbuf();
  return std::move(content).str();
}

}  // namespace

Environment clean_environment() {
  Environment env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text{*entry};
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string name{text.substr(0, equals)};
    if (name == "VELTO" || name.rfind("VELTO_", 0) == 0) continue;
    env.emplace(name, std::string{text.substr(equals + 1)});
  }
  return env;
}

ChildOutcome run_child(const ChildSpec& spec, std::chrono::milliseconds limit) {
  // A child that ends before taking all its input must not take the test
  // process down with it.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ChildOutcome failed;
    failed.err = std::string{"pipe: "} + std::strerror(errno);
    return failed;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  ExecArrays arrays{spec};
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, arrays.argv[0], &actions, nullptr, arrays.argv.data(), arrays.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    ChildOutcome failed;
    failed.err = std::string{"posix_spawn: "} + std::strerror(spawned);
    return failed;
  }

  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  std::string_view input = spec.input;
  int input_fd = in[1];
  if (input.empty()) {
    ::close(input_fd);
    input_fd = -1;
  }
  std::string collected[2];
  int outputs[2] = {out[0], err[0]};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  while (outputs[0] >= 0 || outputs[1] >= 0 || input_fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[3] = {{outputs[0], POLLIN, 0}, {outputs[1], POLLIN, 0}, {input_fd, POLLOUT, 0}};
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (outputs[i] < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(outputs[i], buffer, sizeof buffer);
      if (n > 0) {
        collected[i].append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(outputs[i]);
        outputs[i] = -1;
      }
    }
    if (input_fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::write(input_fd, input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      if (input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(input_fd);
        input_fd = -1;
      }
    }
  }
  for (int fd : {outputs[0], outputs[1], input_fd}) {
    if (fd >= 0) ::close(fd);
  }
  if (timed_out) ::kill(pid, SIGKILL);
  ChildOutcome outcome = outcome_of(reap(pid));
  outcome.out = std::move(collected[0]);
  outcome.err = std::move(collected[1]);
  outcome.timed_out = timed_out;
  return outcome;
}

RunningChild::RunningChild(const ChildSpec& spec, const std::filesystem::path& output_dir)
    : m_out_path{output_dir / "child.out"}, m_err_path{output_dir / "child.err"} {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, m_out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, m_err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ExecArrays arrays{spec};
  pid_t pid = -1;
  if (::posix_spawn(&pid, arrays.argv[0], &actions, nullptr, arrays.argv.data(), arrays.envp.data()) == 0) {
    m_pid = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
}

RunningChild::~RunningChild() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  reap(m_pid);
}

void RunningChild::send_signal(int signal) {
  if (m_pid > 0) ::kill(m_pid, signal);
}

std::optional<ChildOutcome> RunningChild::wait(std::chrono::milliseconds limit) {
  if (m_pid <= 0) return std::nullopt;
  std::optional<int> status;
  wait_until([&] { return (status = try_reap(m_pid)).has_value(); }, limit);
  if (!status) return std::nullopt;
  m_pid = -1;
  ChildOutcome outcome = outcome_of(*status);
  outcome.out = out();
  outcome.err = err();
  return outcome;
}

std::string RunningChild::out() const {
  return read_file(m_out_path);
}
std::string RunningChild::err() const {
  return read_file(m_err_path);
}

}  // namespace velto::test
