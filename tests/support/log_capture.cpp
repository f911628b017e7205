#include "tests/support/log_capture.h"

#include "host/base/log.h"

namespace velto::test {

std::vector<LogRecord> LogCapture::matching(std::string_view part) {
  std::scoped_lock lock{m_records_mutex};
  std::vector<LogRecord> found;
  for (const auto& record : m_records)
    if (record.text.find(part) != std::string::npos) found.push_back(record);
  return found;
}

void LogCapture::sink_it_(const spdlog::details::log_msg& message) {
  LogRecord record{message.time, std::string{message.logger_name.data(), message.logger_name.size()}, message.level,
                   std::string{message.payload.data(), message.payload.size()}};
  std::scoped_lock lock{m_records_mutex};
  m_records.push_back(std::move(record));
}

LogCapture& log_capture() {
  static std::shared_ptr<LogCapture> s_capture = [] {
    auto capture = std::make_shared<LogCapture>();
    host::base::log::add_sink(capture);
    return capture;
  }();
  return *s_capture;
}

}  // namespace velto::test
