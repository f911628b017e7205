// One-pass clean-ups that the set-up step runs on threads of their own: old
// shell-bootstrap logs, and images left over from pasting. Each pass skips
// whatever it cannot list, read or remove, and shares nothing with the rest of
// the application.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace velto::app {

// Bootstrap logs older than this (by their last modification) are removed.
inline constexpr std::chrono::seconds bootstrap_log_age_limit{604800};

// Removes the plain files in `dir` last modified more than the age limit ago.
void prune_bootstrap_logs(const std::filesystem::path& dir);

// The same, measured from `now` (nanoseconds since the epoch).
void prune_bootstrap_logs(const std::filesystem::path& dir, std::chrono::nanoseconds now);

// Removes every entry of the temporary directory (TMPDIR, else /tmp) whose
// name begins with "velto_paste_", whatever its age.
void cleanup_paste_files();

// The same for the entries of `dir`.
void cleanup_paste_files(const std::filesystem::path& dir);

}  // namespace velto::app
