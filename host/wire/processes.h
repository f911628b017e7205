// ProcessTreeSnapshot: the processes below a terminal's shell at one moment,
// with the details of each (ProcessDetails, ProcessStatus). Plain values, any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/wire/codec.h"

namespace velto::host::wire {

// A process's state. States that the system has beyond these (waking,
// parked, ...) and texts a reader does not know are `other`.
enum class ProcessStatus : uint8_t { running, sleeping, idle, stopped, zombie, dead, other };

template <>
struct EnumNames<ProcessStatus> {
  static constexpr std::array<std::string_view, 7> names{"Running", "Sleeping", "Idle", "Stopped",
                                                         "Zombie",  "Dead",     "Other"};
  static constexpr size_t fallback = 6;
};

struct ProcessDetails {
  static constexpr std::string_view name = "ProcessDetails";
  uint32_t process_id = 0;
  std::optional<uint32_t> parent_process_id;  // absent when the system names no parent
  std::string process_name;
  std::optional<std::string> current_working_directory;  // absent when it cannot be read; "" is a value
  ProcessStatus status = ProcessStatus::other;
  uint64_t run_time_seconds = 0;
  uint64_t memory_bytes = 0;
  static constexpr auto fields =
      std::tuple{field("processId", &ProcessDetails::process_id),
                 field("parentProcessId", &ProcessDetails::parent_process_id),
                 field("name", &ProcessDetails::process_name),
                 field("currentWorkingDirectory", &ProcessDetails::current_working_directory),
                 field("status", &ProcessDetails::status),
                 field("runTimeSeconds", &ProcessDetails::run_time_seconds),
                 field("memoryBytes", &ProcessDetails::memory_bytes)};
  bool operator==(const ProcessDetails&) const = default;
};

struct ProcessTreeSnapshot {
  static constexpr std::string_view name = "ProcessTreeSnapshot";
  uint32_t root_process_id = 0;  // the terminal's shell
  ProcessDetails root_process;
  // Every process below the root, level by level; siblings by start time, then id.
  std::vector<ProcessDetails> descendants;
  static constexpr auto fields = std::tuple{field("rootProcessId", &ProcessTreeSnapshot::root_process_id),
                                            field("rootProcess", &ProcessTreeSnapshot::root_process),
                                            field("descendants", &ProcessTreeSnapshot::descendants)};
  bool operator==(const ProcessTreeSnapshot&) const = default;
};

}  // namespace velto::host::wire
