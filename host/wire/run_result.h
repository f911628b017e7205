// RunResult: the outcome of a command that a host ran for a terminal ("run").
// A plain value, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "host/wire/codec.h"

namespace velto::host::wire {

struct RunResult {
  static constexpr std::string_view name = "RunResult";
  std::string stdout_text;
  std::string stderr_text;
  int32_t exit_code = 0;   // 124 when the host ended a command that went quiet
  bool truncated = false;  // standard output was longer than the part kept
  static constexpr auto fields =
      std::tuple{field("stdout", &RunResult::stdout_text), field("stderr", &RunResult::stderr_text),
                 field("exitCode", &RunResult::exit_code), field("truncated", &RunResult::truncated)};
  bool operator==(const RunResult&) const = default;
};

}  // namespace velto::host::wire
