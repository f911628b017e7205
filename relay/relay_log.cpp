/*
 * Writes stamped lines to standard error and holds refusals to a budget per second. Both refused
 * and tick go through roll, which closes a second that has passed, so without either call a held
 * summary stays unwritten.
 */
#include "relay/relay_log.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>

namespace velto::relay_server {

void log_line(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  fmt::print(stderr, "{} {}\n", stamp, text);
  std::fflush(stderr);
}

void RefusalLog::roll(Clock::time_point now) {
  // A window starts at the first call after the last one ran out, not on whole seconds of the
  // clock.
  if (now - m_second < std::chrono::seconds{1}) return;
  if (m_held != 0) {
    std::string reasons;
    for (const auto& [reason, count] : m_held_by_reason)
      reasons += fmt::format("{}{} {}", reasons.empty() ? "" : ", ", count, reason);
    log_line(fmt::format("refused {} more connections in the last second ({})", m_held, reasons));
  }
  m_second = now;
  m_written = 0;
  m_held = 0;
  m_held_by_reason.clear();
}

void RefusalLog::refused(std::string_view peer, std::string_view why, Clock::time_point now) {
  roll(now);
  // Past the budget a refusal is only counted under its reason, without the peer.
  if (m_written < m_budget) {
    ++m_written;
    log_line(fmt::format("refused {}: {}", peer, why));
    return;
  }
  ++m_held;
  // The reasons are few fixed texts, so this map stays small.
  auto it = m_held_by_reason.find(why);
  if (it == m_held_by_reason.end()) it = m_held_by_reason.emplace(std::string{why}, 0).first;
  ++it->second;
}

void RefusalLog::tick(Clock::time_point now) {
  roll(now);
}

}  // namespace velto::relay_server
