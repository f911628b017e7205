#include "host/runner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "host/base/log.h"
#include "host/base/socket.h"
#include "host/base/text.h"
#include "host/base/unicode.h"
#include "host/base/unique_fd.h"
#include "host/client_entry.h"
#include "host/host_core.h"
#include "host/login_environment.h"
#include "host/shell_spawner.h"

namespace velto::host {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using wire::HostError;
using wire::HostErrorCode;

constexpr milliseconds k_tick{10};
constexpr size_t k_chunk = 8192;
// Reads per stream and wake-up, so that a stream that never runs dry cannot
// hold off the checks of the child and the silence limit.
constexpr int k_reads_per_wake = 16;
constexpr std::string_view k_default_search_path = "/usr/local/bin:/usr/bin:/bin";

const base::log::Logger& logger() {
  static const base::log::Logger s_logger = base::log::target("velto_host::runner");
  return s_logger;
}

// The deadline a silence limit sets from `now`, saturating at the clock's
// end: a limit of centuries (or the u64 maximum) must not wrap into the past.
Clock::time_point deadline_after(Clock::time_point now, uint64_t limit_ms) {
  const auto room = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now);
  if (limit_ms >= static_cast<uint64_t>(room.count())) return Clock::time_point::max();
  return now + milliseconds{static_cast<int64_t>(limit_ms)};
}

HostError io_error(std::string_view program, const base::IoError& error) {
  if (error.kind == base::IoErrorKind::os) {
    char buffer[256];
    return HostError{HostErrorCode::io,
                     fmt::format("{}: {}", program, ::strerror_r(error.code, buffer, sizeof buffer))};
  }
  return HostError{HostErrorCode::io, fmt::format("{}: {}", program, error.text())};
}

// ---------------------------------------------------------------------------
// Environment

// A variable list that keeps its order and holds each name once.
class Variables {
 public:
  explicit Variables(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
      const size_t equals = entry.find('=');
      if (equals == std::string::npos || equals == 0) continue;
      set(entry.substr(0, equals), entry.substr(equals + 1));
    }
  }

  void set(std::string_view name, std::string_view value) {
    for (auto& [existing, old] : m_entries) {
      if (existing == name) {
        old = value;
        return;
      }
    }
    m_entries.emplace_back(std::string{name}, std::string{value});
  }

  void remove_if(const std::function<bool(std::string_view)>& drop) {
    std::erase_if(m_entries, [&](const auto& entry) { return drop(entry.first); });
  }
  void remove(std::string_view name) {
    remove_if([&](std::string_view existing) { return existing == name; });
  }

  std::optional<std::string> get(std::string_view name) const {
    for (const auto& [existing, value] : m_entries)
      if (existing == name) return value;
    return std::nullopt;
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    out.reserve(m_entries.size());
    for (const auto& [name, value] : m_entries) out.push_back(name + "=" + value);
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_entries;
};

// Velto's own variables of the host process say nothing about the command.
bool is_velto_variable(std::string_view name) {
  const std::string upper = base::ascii_upper(name);
  return upper == "VELTO" || upper.starts_with("VELTO_");
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// ---------------------------------------------------------------------------
// The pipes of a running command (the run's thread)

struct Pipe {
  base::UniqueFd read;
  base::UniqueFd write;
};

base::IoResult<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::IoError::from_errno(errno, "pipe");
  return Pipe{base::UniqueFd::adopt(fds[0]), base::UniqueFd::adopt(fds[1])};
}

// Writing to a pipe whose reader has gone raises SIGPIPE in the writing
// thread; a run blocks it for its own thread and takes back what it caused.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    ::sigemptyset(&m_pipe);
    ::sigaddset(&m_pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (m_raised && !::sigismember(&m_previous, SIGPIPE)) {
      const timespec now{};
      while (::sigtimedwait(&m_pipe, nullptr, &now) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }
  void raised() { m_raised = true; }

 private:
  sigset_t m_pipe{};
  sigset_t m_previous{};
  bool m_raised = false;
};

class CommandStreams {
 public:
  CommandStreams(base::UniqueFd out, base::UniqueFd err, base::UniqueFd in, std::string_view input,
                 size_t stdout_cap, SigpipeBlock& sigpipe)
      : m_out{std::move(out)},
        m_err{std::move(err)},
        m_in{std::move(in)},
        m_input{input},
        m_sigpipe{sigpipe},
        m_stdout{OutputCollector::Keep::head, stdout_cap},
        m_stderr{OutputCollector::Keep::tail, k_stderr_cap} {}

  // Waits up to `timeout` for the pipes and moves what they have.
  void pump(milliseconds timeout) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    auto watch = [&](const base::UniqueFd& fd, short events) {
      if (fd) fds[count++] = pollfd{fd.get(), events, 0};
    };
    watch(m_out, POLLIN);
    watch(m_err, POLLIN);
    watch(m_in, POLLOUT);
    const int ready = ::poll(count ? fds.data() : nullptr, count, static_cast<int>(timeout.count()));
    if (ready <= 0) return;
    for (nfds_t i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == m_out.get())
        read_from(m_out, m_stdout);
      else if (fds[i].fd == m_err.get())
        read_from(m_err, m_stderr);
      else if (fds[i].fd == m_in.get())
        write_input();
    }
  }

  void close_input() { m_in.reset(); }
  bool outputs_open() const { return m_out || m_err; }
  uint64_t total() const { return m_stdout.total() + m_stderr.total(); }
  const OutputCollector& stdout_collector() const { return m_stdout; }
  const OutputCollector& stderr_collector() const { return m_stderr; }

 private:
  void read_from(base::UniqueFd& fd, OutputCollector& collector) {
    char buffer[k_chunk];
    for (int round = 0; round < k_reads_per_wake && fd; ++round) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got > 0) {
        collector.add(std::string_view{buffer, static_cast<size_t>(got)});
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();  // the end, or an error that ends the stream the same way
    }
  }

  // A program that does not read its input is no error: what it left unread
  // is dropped.
  void write_input() {
    while (m_in && m_written < m_input.size()) {
      const size_t size = std::min<size_t>(m_input.size() - m_written, 65536);
      const ssize_t put = ::write(m_in.get(), m_input.data() + m_written, size);
      if (put > 0) {
        m_written += static_cast<size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (put < 0 && errno == EPIPE) m_sigpipe.raised();
      m_in.reset();
    }
    m_in.reset();
  }

  base::UniqueFd m_out;
  base::UniqueFd m_err;
  base::UniqueFd m_in;
  std::string_view m_input;
  size_t m_written = 0;
  SigpipeBlock& m_sigpipe;
  OutputCollector m_stdout;
  OutputCollector m_stderr;
};

wire::RunResult result_of(const CommandStreams& streams) {
  wire::RunResult result;
  result.stdout_text = streams.stdout_collector().text();
  result.truncated = streams.stdout_collector().truncated();
  result.stderr_text = streams.stderr_collector().text();
  if (streams.stderr_collector().truncated()) result.stderr_text.insert(0, "[...]\n");
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Collectors

void OutputCollector::add(std::string_view chunk) {
  const uint64_t before = m_total;
  m_total += chunk.size();
  if (m_keep == Keep::head) {
    if (before >= m_cap) return;
    m_bytes.append(chunk.substr(0, m_cap - static_cast<size_t>(before)));
    return;
  }
  m_bytes.append(chunk);
  if (m_bytes.size() > 2 * m_cap) m_bytes.erase(0, m_bytes.size() - m_cap);
}

std::string OutputCollector::text() const {
  std::string_view kept{m_bytes};
  if (m_keep == Keep::head) {
    if (truncated()) kept = base::without_cut_character_at_end(kept);
    return base::lossy_utf8(kept);
  }
  if (kept.size() > m_cap) kept.remove_prefix(kept.size() - m_cap);
  if (truncated()) kept = base::without_cut_character_at_start(kept);
  return base::lossy_utf8(kept);
}

// ---------------------------------------------------------------------------
// Preparing

std::vector<std::string> command_environment(const wire::RunSpec& spec, const RunContext& context) {
  Variables env{context.inherited};
  env.remove_if(is_velto_variable);
  if (context.login_path) env.set("PATH", *context.login_path);

  env.set("GIT_OPTIONAL_LOCKS", "0");
  env.set("GIT_TERMINAL_PROMPT", "0");
  env.set("VELTO_HOST", context.host.endpoint);
  // The variables that cross into Windows programs when the host runs
  // inside WSL; "/p" turns a path into a Windows path on the way.
  std::vector<std::string> wsl_names{"GIT_TERMINAL_PROMPT", "GIT_OPTIONAL_LOCKS", "VELTO_HOST"};

  if (context.from_paired_machine) {
    // Nobody on this machine could answer the prompts of another machine's run.
    env.set("GIT_ASKPASS", "");
    env.remove("SSH_ASKPASS");
    env.set("SSH_ASKPASS_REQUIRE", "never");
    env.set("GCM_INTERACTIVE", "never");
    env.set("VELTO_RUN_TERMINAL", context.terminal_id);
    wsl_names.insert(wsl_names.end(),
                     {"GIT_ASKPASS", "SSH_ASKPASS_REQUIRE", "GCM_INTERACTIVE", "VELTO_RUN_TERMINAL"});
  } else if (context.executable) {
    env.set("GIT_ASKPASS", *context.executable);
    env.set("SSH_ASKPASS", *context.executable);
    env.set("SSH_ASKPASS_REQUIRE", "force");
    env.set("VELTO_RUN_SESSION", spec.prompt_session);
    env.set("VELTO_RUN_TOKEN", spec.prompt_token);
    wsl_names.insert(wsl_names.end(), {"GIT_ASKPASS/p", "SSH_ASKPASS/p", "SSH_ASKPASS_REQUIRE",
                                       "VELTO_RUN_SESSION", "VELTO_RUN_TOKEN"});
  }

  for (const auto& [name, value] : context.host.extra_variables) env.set(name, value);
  wsl_names.insert(wsl_names.end(), context.host.extra_wsl_names.begin(), context.host.extra_wsl_names.end());

  std::string wslenv;
  for (const std::string& name : wsl_names) {
    if (!wslenv.empty()) wslenv.push_back(':');
    wslenv += name;
  }
  const auto inherited_wslenv = Variables{context.inherited}.get("WSLENV");
  if (inherited_wslenv && !inherited_wslenv->empty()) wslenv = *inherited_wslenv + ":" + wslenv;
  env.set("WSLENV", wslenv);
  return env.entries();
}

std::optional<std::string> find_program(std::string_view program, std::string_view search_path) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) return std::string{program};
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view dir = search_path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate{dir};
    if (candidate.back() != '/') candidate.push_back('/');
    candidate += program;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Starting and ending

base::IoResult<base::ChildProcess> spawn_command(base::ChildSpec spec) {
  spec.new_session = true;
  spec.controlling_terminal = -1;
  return base::spawn_child(spec);
}

void kill_process_group(base::ChildProcess& child) {
  if (!child.valid()) return;
  // The child is not reaped yet, so its id still names its own group.
  if (child.pid() > 0) ::kill(-child.pid(), SIGKILL);
  (void)child.signal(SIGKILL);
  (void)child.wait();
}

// ---------------------------------------------------------------------------
// Running (the run's thread)

base::Result<wire::RunResult, HostError> run_command(const wire::RunSpec& spec, const RunContext& context) {
  std::vector<std::string> env = command_environment(spec, context);
  const std::string search_path =
      base::find_variable(env, "PATH").value_or(std::string{k_default_search_path});
  const auto program = find_program(spec.program, search_path);
  if (!program) return io_error(spec.program, base::IoError::from_errno(ENOENT));

  auto out = make_pipe();
  auto err = make_pipe();
  if (!out) return io_error(spec.program, out.error());
  if (!err) return io_error(spec.program, err.error());
  std::optional<Pipe> in;
  if (spec.stdin_text) {
    auto made = make_pipe();
    if (!made) return io_error(spec.program, made.error());
    in = std::move(made).value();
  }

  base::ChildSpec child_spec;
  child_spec.program = *program;
  child_spec.args = spec.args;
  child_spec.env = std::move(env);
  child_spec.working_dir = spec.cwd;
  child_spec.stdout_fd = out->write.get();
  child_spec.stderr_fd = err->write.get();
  child_spec.stdin_fd = in ? in->read.get() : -1;  // -1: the null device

  SigpipeBlock sigpipe;
  auto started = spawn_command(std::move(child_spec));
  if (!started) return io_error(spec.program, started.error());
  base::ChildProcess child = std::move(started).value();
  // Only the child holds these ends now, so the reads end when it (and what
  // it started) lets go of them.
  out->write.reset();
  err->write.reset();
  if (in) in->read.reset();
  for (const base::UniqueFd* fd : {&out->read, &err->read, in ? &in->write : nullptr})
    if (fd) (void)base::set_nonblocking(fd->get(), true);

  const size_t stdout_cap =
      spec.max_output_bytes ? static_cast<size_t>(std::min<uint64_t>(*spec.max_output_bytes, k_stdout_cap))
                            : k_stdout_cap;
  CommandStreams streams{std::move(out->read),
                         std::move(err->read),
                         in ? std::move(in->write) : base::UniqueFd{},
                         spec.stdin_text ? std::string_view{*spec.stdin_text} : std::string_view{},
                         stdout_cap,
                         sigpipe};

  const std::optional<uint64_t> silence_limit =
      spec.timeout_ms && *spec.timeout_ms > 0 ? spec.timeout_ms : std::nullopt;
  auto deadline = silence_limit ? deadline_after(Clock::now(), *silence_limit) : Clock::now();
  uint64_t last_total = 0;
  auto next_check = Clock::now();
  std::optional<base::ExitStatus> exit;
  bool silenced = false;

  while (!exit && !silenced) {
    const auto now = Clock::now();
    if (now < next_check) {
      streams.pump(std::chrono::duration_cast<milliseconds>(next_check - now) + milliseconds{1});
      continue;
    }
    next_check = now + k_tick;
    if (context.stop.stop_requested()) {
      kill_process_group(child);
      return HostError{HostErrorCode::io,
                       fmt::format("{}: ended because the host is shutting down", spec.program)};
    }
    auto polled = child.try_wait();
    if (!polled) return io_error(spec.program, polled.error());
    if (*polled) {
      exit = **polled;
      break;
    }
    if (!silence_limit) continue;
    const uint64_t total = streams.total();
    if (total != last_total || (context.question_pending && context.question_pending())) {
      last_total = total;
      deadline = deadline_after(now, *silence_limit);
    }
    if (now >= deadline) {
      kill_process_group(child);
      silenced = true;
    }
  }

  // What the program wrote just before it ended is still in the pipes; a
  // process it left behind may hold them open, so the wait is bounded.
  streams.close_input();
  const auto drain_until = Clock::now() + k_output_grace;
  while (streams.outputs_open()) {
    const auto now = Clock::now();
    if (now >= drain_until) {
      logger()->debug("{}: output still open {} ms after the end; not waiting for it", spec.program,
                      k_output_grace.count());
      break;
    }
    streams.pump(std::chrono::duration_cast<milliseconds>(drain_until - now) + milliseconds{1});
  }

  wire::RunResult result = result_of(streams);
  if (silenced) {
    result.exit_code = k_silence_exit_code;
    if (result.stderr_text.empty())
      result.stderr_text = fmt::format("Command showed no output for {}ms and was ended", *spec.timeout_ms);
  } else {
    // A program that a signal ended failed; which signal is not reported.
    result.exit_code = exit->signal ? 1 : exit->code;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Runs for clients

namespace {
constexpr std::chrono::seconds k_login_environment_wait{2};
}

void start_run(HostCore& core, const ClientEntry& caller, uint64_t request_id, wire::request::Run run) {
  // Everything the run needs of the host is copied now: the run's thread
  // touches only the client table, which outlives the run set.
  RunContext context;
  context.terminal_id = run.terminal_id;
  context.from_paired_machine = !caller.is_local();
  context.inherited = base::current_environment();
  context.host.endpoint = core.config().endpoint_path.string();
  context.host.extra_variables = core.config().git_env;
  context.host.extra_wsl_names = core.config().git_wsl_names;
  if (auto executable = running_executable()) context.executable = executable->string();
  context.question_pending = [&core, session = run.run.prompt_session] {
    return core.clients.with([&](const ClientTable& table) {
      for (const auto& [relay, question] : table.pending)
        if (question.prompt_session == session) return true;
      return false;
    });
  };

  const std::string program = run.run.program;
  const bool started = core.runs.start([context = std::move(context), spec = std::move(run.run),
                                        sink = caller.sink, request_id](std::stop_token stop) mutable {
    context.login_path = wait_login_environment(k_login_environment_wait).path;
    context.stop = stop;
    auto result = run_command(spec, context);
    if (result)
      sink->queue_reply(request_id,
                        wire::ReplyResult{wire::Response{wire::response::Ran{std::move(result).value()}}});
    else
      sink->queue_reply(request_id, wire::ReplyResult{std::move(result).error()});
  });
  if (!started)
    caller.sink->queue_reply(
        request_id,
        wire::ReplyResult{HostError{HostErrorCode::io, fmt::format("{}: no thread to run it on", program)}});
}

}  // namespace velto::host
