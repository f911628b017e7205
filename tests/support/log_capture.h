// Keeps every log record of the test process, so a test can check what was
// logged and when. Records are kept from the first call of `log_capture()` on.
//
// Thread-safe: records arrive from any thread.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velto::test {

struct LogRecord {
  std::chrono::system_clock::time_point time;
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

class LogCapture final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The records whose text contains `part`, in the order they were logged.
  std::vector<LogRecord> matching(std::string_view part);
  size_t count(std::string_view part) { return matching(part).size(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override {}

 private:
  std::mutex m_records_mutex;
  std::vector<LogRecord> m_records;
};

// The process's capture, added to every log target on first use.
LogCapture& log_capture();

}  // namespace velto::test
