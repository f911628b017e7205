#include "host/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <utility>

#include "host/base/log.h"
#include "host/base/text.h"
#include "host/base/unique_fd.h"
#include "host/pty.h"
#include "host/shell_process.h"

namespace velto::host {

namespace {

using wire::HostError;
using wire::HostErrorCode;
using Clock = std::chrono::steady_clock;

const base::log::Logger& logger() {
  static const base::log::Logger s_logger = base::log::target("velto_host::processes");
  return s_logger;
}

// ---------------------------------------------------------------------------
// Reading /proc

// The whole of a small /proc file; none when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path) {
  base::UniqueFd fd = base::UniqueFd::adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

double read_uptime_seconds() {
  const auto text = read_small_file("/proc/uptime");
  if (!text) return 0;
  return std::strtod(text->c_str(), nullptr);
}

struct Clocks {
  double uptime_seconds;
  long ticks_per_second;
  long page_size;
};

Clocks read_clocks() {
  static const long s_ticks = ::sysconf(_SC_CLK_TCK);
  static const long s_page = ::sysconf(_SC_PAGESIZE);
  return Clocks{read_uptime_seconds(), s_ticks > 0 ? s_ticks : 100, s_page > 0 ? s_page : 4096};
}

std::optional<ProcessInfo> read_process_with(uint32_t pid, const Clocks& clocks) {
  const auto text = read_small_file(fmt::format("/proc/{}/stat", pid));
  if (!text) return std::nullopt;
  auto info = parse_proc_stat(*text, clocks.uptime_seconds, clocks.ticks_per_second, clocks.page_size);
  if (!info || info->pid != pid) return std::nullopt;
  return info;
}

template <class T>
bool parse_number(std::string_view text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size();
}

// ---------------------------------------------------------------------------
// Signalling through process descriptors

// A descriptor that names one process for good: signals through it can never
// reach a later process that was given the same id. Where the system has no
// process descriptors, signals go by id, checked against the start time just
// before.
class ProcessHandle {
 public:
  static std::optional<ProcessHandle> open(const ProcessIdentity& identity) {
    ProcessHandle handle{identity};
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(identity.pid), 0u);
    if (fd >= 0)
      handle.m_fd = base::UniqueFd::adopt(static_cast<int>(fd));
    else if (errno == ESRCH)
      return std::nullopt;
    // Opened first, checked second: if the identity is alive now, the
    // descriptor refers to it.
    if (!is_alive(identity)) return std::nullopt;
    return handle;
  }

  void send(int signo) const {
    if (m_fd) {
      if (::syscall(SYS_pidfd_send_signal, m_fd.get(), signo, nullptr, 0u) == 0 || errno != ENOSYS) return;
    }
    if (is_alive(m_identity)) ::kill(static_cast<pid_t>(m_identity.pid), signo);
  }

  const ProcessIdentity& identity() const { return m_identity; }

 private:
  explicit ProcessHandle(const ProcessIdentity& identity) : m_identity{identity} {}
  ProcessIdentity m_identity;
  base::UniqueFd m_fd;
};

// Keeps the handles whose processes are alive; waits in rounds until none is
// or the limit has passed.
void wait_for_ends(std::vector<ProcessHandle>& handles, std::chrono::milliseconds limit,
                   std::chrono::milliseconds poll) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::erase_if(handles, [](const ProcessHandle& handle) { return !is_alive(handle.identity()); });
    if (handles.empty()) return;
    const auto now = Clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(poll, deadline - now));
  }
}

// ---------------------------------------------------------------------------
// Errors

HostError error(HostErrorCode code, std::string message) {
  return HostError{code, std::move(message)};
}

HostError survived(std::string_view what, size_t count) {
  return error(HostErrorCode::processes_survived,
               fmt::format("Could not terminate {}: {} process(es) still running", what, count));
}

// The identities of the ids that are still listed.
std::vector<ProcessIdentity> identities_in(const ProcessTable& table, const std::vector<uint32_t>& pids) {
  std::vector<ProcessIdentity> out;
  out.reserve(pids.size());
  for (uint32_t pid : pids)
    if (const ProcessInfo* info = table.find(pid)) out.push_back(ProcessIdentity{pid, info->start_time});
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsing

std::optional<ProcessInfo> parse_proc_stat(std::string_view text, double uptime_seconds,
                                           long ticks_per_second, long page_size) {
  // "pid (name) state ppid pgrp ...": the name may hold blanks and
  // parentheses, so it ends at the last ')'.
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;

  ProcessInfo info;
  if (!parse_number(base::trim(text.substr(0, open)), info.pid)) return std::nullopt;
  info.name = base::lossy_utf8(text.substr(open + 1, close - open - 1));

  // The fields after the name, from field 3 (state) on.
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(close + 1);
  size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\n')) ++at;
    const size_t end = std::min(rest.find_first_of(" \n", at), rest.size());
    if (end > at) fields.push_back(rest.substr(at, end - at));
    at = end;
  }
  constexpr size_t state = 0, ppid = 1, pgrp = 2, starttime = 19, rss = 21;
  if (fields.size() <= rss || fields[state].size() != 1) return std::nullopt;
  info.state = fields[state][0];

  uint32_t parent = 0;
  if (!parse_number(fields[ppid], parent)) return std::nullopt;
  if (parent != 0) info.parent = parent;
  int32_t group = 0;
  if (parse_number(fields[pgrp], group) && group > 0) info.process_group = static_cast<uint32_t>(group);
  if (!parse_number(fields[starttime], info.start_time)) return std::nullopt;
  int64_t pages = 0;
  if (parse_number(fields[rss], pages) && pages > 0 && page_size > 0)
    info.memory_bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);

  if (ticks_per_second > 0) {
    const double started = static_cast<double>(info.start_time) / static_cast<double>(ticks_per_second);
    if (uptime_seconds > started) info.run_time_seconds = static_cast<uint64_t>(uptime_seconds - started);
  }
  return info;
}

wire::ProcessStatus process_status_of(char state) {
  using wire::ProcessStatus;
  switch (state) {
    case 'R':
      return ProcessStatus::running;
    case 'S':
    case 'D':
      return ProcessStatus::sleeping;
    case 'I':
      return ProcessStatus::idle;
    case 'T':
    case 't':
      return ProcessStatus::stopped;
    case 'Z':
      return ProcessStatus::zombie;
    case 'X':
    case 'x':
      return ProcessStatus::dead;
    default:
      return ProcessStatus::other;  // wakekill, waking, parked, lock-blocked, ...
  }
}

// ---------------------------------------------------------------------------
// The table

ProcessTable ProcessTable::read_all() {
  const Clocks clocks = read_clocks();
  std::vector<ProcessInfo> processes;
  DIR* dir = ::opendir("/proc");
  if (!dir) {
    logger()->warn("cannot list /proc: {}", std::strerror(errno));
    return ProcessTable{};
  }
  while (const dirent* entry = ::readdir(dir)) {
    uint32_t pid = 0;
    if (!parse_number(std::string_view{entry->d_name}, pid) || pid == 0) continue;
    // A process that ended since the listing is simply not in the table.
    if (auto info = read_process_with(pid, clocks)) processes.push_back(std::move(*info));
  }
  ::closedir(dir);
  return from(std::move(processes));
}

ProcessTable ProcessTable::from(std::vector<ProcessInfo> processes) {
  ProcessTable table;
  for (auto& process : processes) {
    const uint32_t pid = process.pid;
    table.m_processes.insert_or_assign(pid, std::move(process));
  }
  return table;
}

const ProcessInfo* ProcessTable::find(uint32_t pid) const {
  auto found = m_processes.find(pid);
  return found == m_processes.end() ? nullptr : &found->second;
}

std::vector<uint32_t> ProcessTable::descendants_of(uint32_t root) const {
  std::map<uint32_t, std::vector<const ProcessInfo*>> children;
  for (const auto& [pid, info] : m_processes)
    if (info.parent) children[*info.parent].push_back(&info);

  std::vector<uint32_t> result;
  std::set<uint32_t> seen{root};  // a broken table must not loop
  std::deque<uint32_t> queue{root};
  while (!queue.empty()) {
    const uint32_t parent = queue.front();
    queue.pop_front();
    auto found = children.find(parent);
    if (found == children.end()) continue;
    const ProcessInfo* parent_info = find(parent);
    std::vector<const ProcessInfo*> kids;
    for (const ProcessInfo* child : found->second)
      if (!parent_info || child->start_time >= parent_info->start_time) kids.push_back(child);
    std::sort(kids.begin(), kids.end(), [](const ProcessInfo* a, const ProcessInfo* b) {
      return std::pair{a->start_time, a->pid} < std::pair{b->start_time, b->pid};
    });
    for (const ProcessInfo* child : kids) {
      if (!seen.insert(child->pid).second) continue;
      result.push_back(child->pid);
      queue.push_back(child->pid);
    }
  }
  return result;
}

std::optional<ProcessInfo> read_process(uint32_t pid) {
  return read_process_with(pid, read_clocks());
}

std::optional<std::string> read_working_directory(uint32_t pid) {
  const std::string link = fmt::format("/proc/{}/cwd", pid);
  std::string target(4096, '\0');
  const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
  if (got < 0 || static_cast<size_t>(got) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(got));
  return base::lossy_utf8(target);
}

wire::ProcessDetails details_of(const ProcessInfo& process) {
  return wire::ProcessDetails{
      .process_id = process.pid,
      .parent_process_id = process.parent,
      .process_name = process.name,
      .current_working_directory = read_working_directory(process.pid),
      .status = process_status_of(process.state),
      .run_time_seconds = process.run_time_seconds,
      .memory_bytes = process.memory_bytes,
  };
}

bool is_alive(const ProcessIdentity& identity) {
  const auto info = read_process(identity.pid);
  return info && info->start_time == identity.start_time && info->state != 'Z' && info->state != 'X' &&
         info->state != 'x';
}

// ---------------------------------------------------------------------------
// Termination

std::vector<ProcessIdentity> terminate(std::span<const ProcessIdentity> identities, TerminateTimes times) {
  std::vector<ProcessHandle> handles;
  handles.reserve(identities.size());
  for (const ProcessIdentity& identity : identities)
    if (auto handle = ProcessHandle::open(identity)) handles.push_back(std::move(*handle));

  for (const ProcessHandle& handle : handles) handle.send(SIGTERM);
  wait_for_ends(handles, times.grace, times.poll);
  if (!handles.empty()) {
    logger()->debug("{} process(es) outlived SIGTERM; killing them", handles.size());
    for (const ProcessHandle& handle : handles) handle.send(SIGKILL);
    wait_for_ends(handles, times.kill_wait, times.poll);
  }

  std::vector<ProcessIdentity> survivors;
  survivors.reserve(handles.size());
  for (const ProcessHandle& handle : handles) survivors.push_back(handle.identity());
  return survivors;
}

// ---------------------------------------------------------------------------
// Request work

HostError shell_without_process_id(std::string_view terminal_id) {
  return error(HostErrorCode::process_not_found,
               fmt::format("The shell of {} has no process id", terminal_id));
}

base::Result<uint32_t, HostError> shell_pid_of(GuardedSessionTable& sessions, std::string_view terminal_id) {
  return sessions.with([&](SessionTable& table) -> base::Result<uint32_t, HostError> {
    SessionEntry* entry = VELTO_TRY(lookup_session(table, terminal_id));
    if (!entry->shell || !entry->shell->pid()) return shell_without_process_id(terminal_id);
    return *entry->shell->pid();
  });
}

base::Result<std::optional<pid_t>, HostError> foreground_group_of(GuardedSessionTable& sessions,
                                                                  std::string_view terminal_id) {
  return sessions.with([&](SessionTable& table) -> base::Result<std::optional<pid_t>, HostError> {
    SessionEntry* entry = VELTO_TRY(lookup_session(table, terminal_id));
    if (!entry->shell || entry->shell->master() < 0) return std::optional<pid_t>{};
    return foreground_process_group(entry->shell->master());
  });
}

base::Result<wire::ProcessTreeSnapshot, HostError> process_tree_of(uint32_t shell_pid) {
  const ProcessTable table = ProcessTable::read_all();
  const ProcessInfo* shell = table.find(shell_pid);
  if (!shell)
    return error(HostErrorCode::process_not_found, fmt::format("No process runs under the id {}", shell_pid));
  wire::ProcessTreeSnapshot snapshot{.root_process_id = shell_pid, .root_process = details_of(*shell)};
  for (uint32_t pid : table.descendants_of(shell_pid))
    if (const ProcessInfo* info = table.find(pid)) snapshot.descendants.push_back(details_of(*info));
  return snapshot;
}

base::Result<void, HostError> terminate_in_tree(uint32_t shell_pid, uint32_t process_id,
                                                TerminateTimes times) {
  const ProcessTable table = ProcessTable::read_all();
  const std::vector<uint32_t> tree = table.descendants_of(shell_pid);
  if (std::find(tree.begin(), tree.end(), process_id) == tree.end())
    return error(HostErrorCode::not_in_terminal_tree,
                 fmt::format("Process {} does not run under this terminal's shell", process_id));

  std::vector<uint32_t> targets{process_id};
  for (uint32_t pid : table.descendants_of(process_id)) targets.push_back(pid);
  const auto survivors = terminate(identities_in(table, targets), times);
  if (!survivors.empty()) return survived(fmt::format("process {}", process_id), survivors.size());
  return base::Result<void, HostError>::success();
}

base::Result<void, HostError> terminate_foreground_job(uint32_t shell_pid,
                                                       std::optional<pid_t> foreground_group,
                                                       std::string_view terminal_id, TerminateTimes times) {
  if (!foreground_group || *foreground_group <= 0)
    return error(HostErrorCode::no_foreground_job,
                 fmt::format("No foreground job known for {}", terminal_id));
  const auto group = static_cast<uint32_t>(*foreground_group);

  const ProcessTable table = ProcessTable::read_all();
  std::vector<uint32_t> collected;
  std::set<uint32_t> taken;
  for (uint32_t pid : table.descendants_of(shell_pid)) {
    if (taken.contains(pid)) continue;
    const ProcessInfo* info = table.find(pid);
    if (!info || info->process_group != group) continue;
    // The group's member and everything it started, wherever that went.
    taken.insert(pid);
    collected.push_back(pid);
    for (uint32_t below : table.descendants_of(pid))
      if (taken.insert(below).second) collected.push_back(below);
  }
  const auto survivors = terminate(identities_in(table, collected), times);
  if (!survivors.empty())
    return survived(fmt::format("the processes of terminal {}", terminal_id), survivors.size());
  return base::Result<void, HostError>::success();
}

}  // namespace velto::host
