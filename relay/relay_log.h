// The relay's log: one line per event on standard error, stamped in UTC, and
// refusals at a bounded rate, so that a flood of connections writes a summary
// line a second instead of a line per connection.
//
// The relay's one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace velto::relay_server {

void log_line(std::string_view text);

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RefusalLog(size_t lines_per_second = 20) : m_budget{lines_per_second} {}

  // "refused PEER: WHY", or counted under `why` once this second's lines are spent.
  void refused(std::string_view peer, std::string_view why, Clock::time_point now = Clock::now());
  // Writes the summary of the second that has passed, if anything was held back.
  void tick(Clock::time_point now = Clock::now());
  // Whether a summary is waiting for its second to end.
  bool holds_back() const { return m_held != 0; }

 private:
  void roll(Clock::time_point now);

  size_t m_budget;
  size_t m_written = 0;
  size_t m_held = 0;
  Clock::time_point m_second{};
  std::map<std::string, size_t, std::less<>> m_held_by_reason;
};

}  // namespace velto::relay_server
