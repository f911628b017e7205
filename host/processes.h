// The processes below a terminal's shell: a reader of the system's process
// table over /proc, the tree of a shell's descendants, and termination of a
// set of processes (SIGTERM, a grace period, then SIGKILL) that never signals
// a process which merely inherited a tracked process id.
//
// Plain functions and values; each request builds its own table on its own
// thread. `terminate` blocks its caller for up to the grace and kill waits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "host/sessions.h"
#include "host/wire/host_error.h"
#include "host/wire/processes.h"

namespace velto::host {

// One process as /proc shows it.
struct ProcessInfo {
  uint32_t pid = 0;
  std::optional<uint32_t> parent;         // absent when the system names none (0)
  std::optional<uint32_t> process_group;  // absent when it cannot be read
  char state = '?';                       // the state letter of /proc/<pid>/stat
  uint64_t start_time = 0;                // clock ticks after boot
  std::string name;                       // as the system reports it, lossy UTF-8
  uint64_t run_time_seconds = 0;
  uint64_t memory_bytes = 0;  // resident
  bool operator==(const ProcessInfo&) const = default;
};

// The fields of one /proc/<pid>/stat line; none when the text is not one.
// Needs the time since boot (seconds) and the clock's ticks per second to turn
// the start time into a run time.
std::optional<ProcessInfo> parse_proc_stat(std::string_view text, double uptime_seconds,
                                           long ticks_per_second, long page_size);

wire::ProcessStatus process_status_of(char state);

// A snapshot of processes by id.
class ProcessTable {
 public:
  // Every process of the system.
  static ProcessTable read_all();
  static ProcessTable from(std::vector<ProcessInfo> processes);

  const ProcessInfo* find(uint32_t pid) const;
  size_t size() const { return m_processes.size(); }

  // The ids of every process below `root`, breadth first. The children of one
  // process are ordered by start time, then id; a process that started before
  // its claimed parent (the parent's id was reused) is not its child. The root
  // itself is not in the result.
  std::vector<uint32_t> descendants_of(uint32_t root) const;

 private:
  std::map<uint32_t, ProcessInfo> m_processes;
};

// One process, read afresh; none when no process runs under the id.
std::optional<ProcessInfo> read_process(uint32_t pid);

// The working directory of a process, none when it cannot be read.
std::optional<std::string> read_working_directory(uint32_t pid);

// The wire record of one process; its working directory is read now.
wire::ProcessDetails details_of(const ProcessInfo& process);

// A process id together with its start time: the same id with another start
// time is another process.
struct ProcessIdentity {
  uint32_t pid = 0;
  uint64_t start_time = 0;
  auto operator<=>(const ProcessIdentity&) const = default;
};

// Still listed with the same start time, and neither zombie nor dead.
bool is_alive(const ProcessIdentity& identity);

struct TerminateTimes {
  std::chrono::milliseconds grace{2000};      // after SIGTERM
  std::chrono::milliseconds kill_wait{1000};  // after SIGKILL
  std::chrono::milliseconds poll{100};
};

// Sends SIGTERM to the identities that are alive, waits up to the grace
// period for them to end, sends SIGKILL to those still alive and waits up to
// the kill wait. Returns the identities still alive at the end. Processes that
// end on their own meanwhile count as terminated.
std::vector<ProcessIdentity> terminate(std::span<const ProcessIdentity> identities,
                                       TerminateTimes times = {});

// The request handlers' work, given the shell's process id.

// `processTree`: the shell's details and its descendants'.
base::Result<wire::ProcessTreeSnapshot, wire::HostError> process_tree_of(uint32_t shell_pid);

// `terminateProcess`: ends a descendant of the shell together with its own
// descendants.
base::Result<void, wire::HostError> terminate_in_tree(uint32_t shell_pid, uint32_t process_id,
                                                      TerminateTimes times = {});

// `terminateForegroundJob`: ends the descendants of the shell that belong to
// the terminal's foreground process group, with their descendants. The shell
// itself is never among them.
base::Result<void, wire::HostError> terminate_foreground_job(uint32_t shell_pid,
                                                             std::optional<pid_t> foreground_group,
                                                             std::string_view terminal_id,
                                                             TerminateTimes times = {});

// "The shell of {} has no process id"
wire::HostError shell_without_process_id(std::string_view terminal_id);

// The process id of a terminal's shell: the look-up error for an unknown
// terminal, processNotFound when the shell has none.
base::Result<uint32_t, wire::HostError> shell_pid_of(GuardedSessionTable& sessions,
                                                     std::string_view terminal_id);

// The foreground process group of a terminal's pseudo-terminal, asked under
// the table's lock; none when the system cannot tell.
base::Result<std::optional<pid_t>, wire::HostError> foreground_group_of(GuardedSessionTable& sessions,
                                                                        std::string_view terminal_id);

}  // namespace velto::host
