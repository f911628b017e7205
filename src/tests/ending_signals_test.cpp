// An ending signal against test windows whose pages answer the save request
// on threads of their own, as real pages answer through the answer commands.
#include "src/system_quit/ending_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "src/tests/fake_windows.h"
#include "tests/support/child_process.h"

namespace velto::system_quit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FakeWindows;

constexpr quit::QuitLimits k_limits{.receipt = 150ms, .answer = 300ms};

enum class Page { none, answers, silent, receives_only };

struct SignalCase {
  const char* name;
  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
  Page page;
  std::chrono::milliseconds at_least;  // the limits the save must have waited out before the exit
};

class EndingSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignal, FirstSignalSavesThenExitsOnce) {
  const auto& c = GetParam();
  auto state = std::make_shared<quit::QuitState>(k_limits);
  auto windows = std::make_shared<FakeWindows>();
  // Whether the exit was already asked for when the page answered.
  std::atomic<int> answered_before_exit{-1};
  if (c.page != Page::none) {
    windows->open("main", [&, page = c.page](const std::string& label, const std::string& event,
                                             const nlohmann::ordered_json& payload) {
      if (event != "velto-prepare-quit" || page == Page::silent) return;
      const std::string id = payload.at("requestId");
      quit::window_receive_quit(*state, label, id);
      if (page != Page::answers) return;
      std::this_thread::sleep_for(50ms);  // the page stores its terminals
      answered_before_exit = windows->exit_codes().empty() ? 1 : 0;
      quit::window_answer_quit(*state, label, id, true);
    });
  }
  {
    EndingSignals signals{state, windows};
    const auto start = Clock::now();
    signals.on_signal("SIGTERM");
    ASSERT_TRUE(test::wait_until([&] { return !windows->exit_codes().empty(); }, 10s));
    EXPECT_GE(Clock::now() - start, c.at_least);
    // A later signal does not ask again.
    signals.on_signal("SIGTERM");
  }
  windows->join_reactions();
  EXPECT_EQ(windows->exit_codes(), std::vector<int>{0});
  const auto asked = windows->sent_named("velto-prepare-quit");
  if (c.page == Page::none) {
    EXPECT_TRUE(asked.empty());
    return;
  }
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].payload.at("phase"), "save");
  if (c.page == Page::answers) {
    EXPECT_EQ(answered_before_exit, 1) << "the exit came before the page's answer";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndingSignal,
    testing::Values(SignalCase{"NoWindowExitsAtOnce", Page::none, 0ms},
                    SignalCase{"AfterThePagesAnswer", Page::answers, 50ms},
                    SignalCase{"SilentPageAfterTheReceiptLimit", Page::silent, k_limits.receipt},
                    SignalCase{"UnansweredPageAfterTheAnswerLimit", Page::receives_only, k_limits.answer}),
    [](const testing::TestParamInfo<SignalCase>& info) { return std::string{info.param.name}; });

TEST(EndingSignals, SecondSignalWhileSavingExitsAtOnce) {
  // Limits far beyond the test's patience: only the second signal can end the wait in time.
  auto state = std::make_shared<quit::QuitState>(quit::QuitLimits{.receipt = 60s, .answer = 60s});
  auto windows = std::make_shared<FakeWindows>();
  windows->open("main");  // a page too busy to answer
  std::optional<EndingSignals> signals{std::in_place, state, windows};
  signals->on_signal("SIGTERM");
  ASSERT_TRUE(test::wait_until([&] { return !windows->sent_named("velto-prepare-quit").empty(); }, 10s));
  EXPECT_TRUE(windows->exit_codes().empty());

  signals->on_signal("SIGINT");
  EXPECT_EQ(windows->exit_codes(), std::vector<int>{0});
  // The exit destroys the window, which releases its pending answer; the save's thread then ends at once.
  quit::release_window_quit_answers(*state, "main");
  const auto start = Clock::now();
  signals.reset();
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(windows->exit_codes(), std::vector<int>{0});
}

}  // namespace
}  // namespace velto::system_quit
