// The command line's `action run` from inside a terminal: the action goes to
// the application that shows the terminal, through this machine's host, and
// what comes back becomes the command's output and exit code.
//
// When there is no terminal, no endpoint, or no host to take the question,
// nothing is decided here: the caller falls back to starting the application
// with the action, as it does outside a terminal. Runs on the caller's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "src/host_asks/client.h"

namespace velto::host_asks {

inline constexpr std::chrono::seconds action_run_time_limit{10};

inline constexpr int action_exit_ok = 0;
inline constexpr int action_exit_failure = 1;
inline constexpr int action_exit_feature_off = 2;

struct ActionRunResult {
  // The exit code when the question was answered or failed for good; none
  // when the caller is to fall back to starting the application.
  std::optional<int> exit_code;

  bool falls_back() const noexcept { return !exit_code; }
};

// Reads VELTO_TERMINAL_ID and the host endpoint from the environment and asks
// with the 10-second limit.
ActionRunResult action_run_through_host(std::string_view name, std::span<const std::string> args,
                                        std::ostream& out, std::ostream& err);

// The same with the inputs given.
ActionRunResult action_run_through_host(
    const std::optional<std::string>& terminal_id,
    const host::base::Result<std::filesystem::path, std::string>& endpoint, std::string_view name,
    std::span<const std::string> args, std::chrono::seconds limit, std::ostream& out, std::ostream& err);

// Prints what became of the question and says how the command goes on.
// Results go to `out`, every failure to `err`.
ActionRunResult report_action_outcome(std::string_view name, const AskOutcome& outcome, std::ostream& out,
                                      std::ostream& err);

}  // namespace velto::host_asks
