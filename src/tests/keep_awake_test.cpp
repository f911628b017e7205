// Sleep prevention: when the inhibitor is requested and released.
#include "src/desktop/keep_awake.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "tests/support/log_capture.h"

namespace velto {
namespace {

using host::base::Result;
using host::base::UniqueFd;

// Hands out one end of a pipe per request; the other end shows when the
// inhibitor is released (it reads end of file once the handed end is closed).
class FakeInhibitors final : public IdleInhibitors {
 public:
  Result<UniqueFd, std::string> request() override {
    std::scoped_lock lock{m_mutex};
    ++m_requests;
    if (m_fail) return std::string{"no logind here"};
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::string{"pipe"};
    m_watched.push_back(UniqueFd::adopt(ends[0]));
    return UniqueFd::adopt(ends[1]);
  }

  int requests() {
    std::scoped_lock lock{m_mutex};
    return m_requests;
  }
  void fail(bool on) {
    std::scoped_lock lock{m_mutex};
    m_fail = on;
  }
  // Whether the inhibitor of request `index` has been released.
  bool released(size_t index) {
    std::scoped_lock lock{m_mutex};
    char byte;
    return ::read(m_watched.at(index).get(), &byte, 1) == 0;
  }

 private:
  std::mutex m_mutex;
  int m_requests = 0;
  bool m_fail = false;
  std::vector<UniqueFd> m_watched;
};

// Runs the thread's body on a thread of the test, joined at the end.
struct Running {
  FakeInhibitors inhibitors;
  std::optional<KeepAwakeState> state;
  std::thread thread;

  Running() {
    auto [sender, receiver] = keep_awake_channel();
    state.emplace(std::move(sender));
    thread = std::thread{[this, receiver = std::move(receiver)]() mutable {
      keep_awake_thread(std::move(receiver), inhibitors);
    }};
  }
  // Closes the channel and waits for the thread to take everything sent.
  void finish() {
    state.reset();
    thread.join();
  }
  ~Running() {
    if (thread.joinable()) finish();
  }
};

TEST(KeepAwake, HoldsOneInhibitorFromOnUntilOff) {
  test::LogCapture logs;
  Running running;
  running.state->set(true);
  running.state->set(true);
  running.state->set(false);
  running.state->set(false);
  running.state->set(true);
  running.finish();

  EXPECT_EQ(running.inhibitors.requests(), 2);
  EXPECT_TRUE(running.inhibitors.released(0));
  // The channel's end releases what is held.
  EXPECT_TRUE(running.inhibitors.released(1));
  int active = 0;
  for (const auto& record : logs.records()) {
    active += record.target == "keep_awake" && record.level == spdlog::level::info &&
              record.text == "Sleep prevention active";
  }
  EXPECT_EQ(active, 2);
}

TEST(KeepAwake, AFailedRequestIsLoggedAndTriedAgain) {
  test::LogCapture logs;
  Running running;
  running.inhibitors.fail(true);
  running.state->set(true);
  running.state->set(true);
  running.finish();

  EXPECT_EQ(running.inhibitors.requests(), 2);
  int warnings = 0;
  for (const auto& record : logs.records()) {
    warnings += record.target == "keep_awake" && record.level == spdlog::level::warn &&
                record.text == "Sleep prevention failed: no logind here";
  }
  EXPECT_EQ(warnings, 2);
}

}  // namespace
}  // namespace velto
