// LogCapture: records what every log target writes while it lives, so that a
// test can check that a warning was given.
#pragma once

#include <spdlog/common.h>

#include <string>
#include <vector>

namespace velto::test {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
};

}  // namespace velto::test
