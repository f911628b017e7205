#include "tests/support/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>

#include "host/base/log.h"

namespace velto::test {
namespace {

// One sink joins the facade for the life of the test program (sinks cannot be
// taken away again); it keeps records only while a capture is active.
class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void start() {
    std::scoped_lock lock{mutex_};
    m_active = true;
    m_records.clear();
  }
  void stop() {
    std::scoped_lock lock{mutex_};
    m_active = false;
    m_records.clear();
  }
  std::vector<LogRecord> records() {
    std::scoped_lock lock{mutex_};
    return m_records;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!m_active) return;
    m_records.push_back({msg.level, std::string{msg.logger_name.data(), msg.logger_name.size()},
                         std::string{msg.payload.data(), msg.payload.size()}});
  }
  void flush_() override {}

 private:
  bool m_active = false;
  std::vector<LogRecord> m_records;
};

std::shared_ptr<RecordingSink> recording_sink() {
  static std::shared_ptr<RecordingSink> s_sink = [] {
    auto sink = std::make_shared<RecordingSink>();
    host::base::log::add_sink(sink);
    return sink;
  }();
  return s_sink;
}

}  // namespace

LogCapture::LogCapture() {
  recording_sink()->start();
}
LogCapture::~LogCapture() {
  recording_sink()->stop();
}
std::vector<LogRecord> LogCapture::records() const {
  return recording_sink()->records();
}

}  // namespace velto::test
