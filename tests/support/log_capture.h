// LogCapture: records what every log target writes while it lives, so that a
// test can check that a warning was given.
#pragma once

#include <spdlog/common.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velto::test {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
  std::chrono::system_clock::time_point time;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // The records whose text contains `part`, in the order they were logged.
  std::vector<LogRecord> matching(std::string_view part) const;
  size_t count(std::string_view part) const { return matching(part).size(); }
};

}  // namespace velto::test
