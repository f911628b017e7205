// Second launches: the action, the notice and the window brought forward, and
// the window shell's single-instance service that hands a launch to the running instance.
#include "src/app/second_launch.h"

#include <gtest/gtest.h>

#include <future>

#include "src/shell/single_instance.h"
#include "src/tests/fake_windows.h"
#include "src/tests/private_bus.h"

namespace velto::app {
namespace {

using namespace std::chrono_literals;

// `text` is empty where the command line holds no action to forward, which is different from an
// empty action text.
struct ActionTextCase {
  const char* name;
  friend void PrintTo(const ActionTextCase& c, std::ostream* os) { *os << c.name; }
  Cli cli;
  std::optional<std::string> text;
};

class CliActionText : public testing::TestWithParam<ActionTextCase> {};

TEST_P(CliActionText, JoinsTheActionAndItsArgumentsWithColons) {
  EXPECT_EQ(cli_action_text(GetParam().cli), GetParam().text);
}

// Just `action run` yields a text; listing actions, a plain run and the config command yield none.
// Colons inside an argument are not escaped: "send_text" with "hello" and "a:b c" becomes
// "send_text:hello:a:b c", so the text alone does not show where one argument ends. A name without
// arguments gets no trailing colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliActionText,
    testing::Values(
        ActionTextCase{"NoCommand", Cli{}, std::nullopt},
        ActionTextCase{"Run", Cli{.command = command::Run{}}, std::nullopt},
        ActionTextCase{"ActionList", Cli{.command = command::Action{command::ActionList{}}}, std::nullopt},
        ActionTextCase{"NameAlone", Cli{.command = command::Action{command::ActionRun{"new_tab", {}}}},
                       "new_tab"},
        ActionTextCase{"NameAndArguments",
                       Cli{.command = command::Action{command::ActionRun{"send_text", {"hello", "a:b c"}}}},
                       "send_text:hello:a:b c"},
        ActionTextCase{"Config", Cli{.command = command::Config{command::ConfigPath{}}}, std::nullopt}),
    [](const testing::TestParamInfo<ActionTextCase>& info) { return std::string{info.param.name}; });

struct LaunchCase {
  const char* name;
  friend void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> args;
  std::vector<std::string> open;  // windows open before the launch
  std::optional<std::string> last_active;
  // What the launch did to the windows, in order. An emit is written with its target label, or
  // with * when it goes to no window in particular.
  std::vector<std::string> journal;
};

class SecondLaunch : public testing::TestWithParam<LaunchCase> {};

TEST_P(SecondLaunch, ForwardsTheActionTellsTheNoticeAndShowsAWindow) {
  const auto& c = GetParam();
  test::FakeWindows windows;
  for (const auto& label : c.open) windows.open(label);
  // This is set apart from the open windows, so that a case can name a last active window that is
  // no longer open, such as "win-9".
  windows.set_last_active(c.last_active);
  on_second_launch(windows, c.args, "/somewhere");
  EXPECT_EQ(windows.journal(), c.journal);
}

// The first argument is the program's name, as in argv. An action goes to the last active window
// if that is open, otherwise to *. The emit comes before show_main_window in each case that has
// both. A background launch and a command line the parser refuses leave the journal empty: not
// even a window is shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecondLaunch,
    testing::Values(LaunchCase{"NoArguments", {"velto"}, {"main"}, "main", {"show_main_window"}},
                    LaunchCase{"Background", {"velto", "--background"}, {"main"}, "main", {}},
                    LaunchCase{"ActionToTheLastActiveWindow",
                               {"velto", "action", "run", "send_text", "hello"},
                               {"main", "win-1"},
                               "win-1",
                               {"emit win-1 cli-action", "show_main_window"}},
                    // Background mode without a window: the action goes out before the
                    // new window opens, so nobody gets it.
                    LaunchCase{"ActionWithoutWindows",
                               {"velto", "action", "run", "send_text", "hello"},
                               {},
                               std::nullopt,
                               {"emit * cli-action", "show_main_window"}},
                    LaunchCase{"LastActiveWindowGone",
                               {"velto", "action", "run", "new_tab"},
                               {"main"},
                               "win-9",
                               {"emit * cli-action", "show_main_window"}},
                    LaunchCase{"SetOverridesAreIgnoredWithANotice",
                               {"velto", "--set", "a=1"},
                               {"main"},
                               "main",
                               {"emit main cli-notice", "show_main_window"}},
                    LaunchCase{"RefusedByTheParser", {"velto", "--no-such-option"}, {"main"}, "main", {}}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return std::string{info.param.name}; });

TEST(SecondLaunchPayloads, AreJsonStrings) {
  test::FakeWindows windows;
  windows.open("main");
  // One launch with both an ignored option and an action must produce both events, so neither
  // suppresses the other.
  on_second_launch(windows, {"velto", "--config", "/x.config", "action", "run", "send_text", "hello"}, "/");
  const auto actions = windows.sent_named("cli-action");
  ASSERT_EQ(actions.size(), 1u);
  // Comparing with plain text holds only if the payload is a JSON string, not an object that wraps
  // it.
  EXPECT_EQ(actions[0].payload, "send_text:hello");
  const auto notices = windows.sent_named("cli-notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].payload,
            "Velto is already running: --config and --set only apply to a fresh start and were ignored.");
}

// The single-instance service on a bus of the test's own: the first claim
// serves, a later one hands its launch over.
class SingleInstanceBus : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(bus.running());
    // GDBus delivers callbacks to the main context that was the thread's default when the object
    // was set up. With a context of its own, the test decides when the first instance gets to
    // handle calls: just while serve_until runs.
    g_main_context_push_thread_default(context);
  }
  void TearDown() override {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  // Runs this thread's main context until `done`.
  bool serve_until(const std::function<bool()>& done) {
    return test::wait_until(
        [&] {
          // FALSE keeps the iteration from blocking. Everything that is ready is handled before
          // `done` is asked, and wait_until repeats this until it holds or 10 s have passed.
          while (g_main_context_iteration(context, FALSE)) {
          }
          return done();
        },
        10s);
  }

  test::PrivateBus bus;
  GMainContext* context = g_main_context_new();
};

using shell::SingleInstance;
using Claim = SingleInstance::Claim;

// The bus address is passed in explicitly, which keeps the tests off the session bus of whoever
// runs them.
SingleInstance::Options on_bus(const test::PrivateBus& bus, bool hand_over = true) {
  return SingleInstance::Options{.hand_over = hand_over, .bus_address = bus.address()};
}

TEST_F(SingleInstanceBus, LaterLaunchReachesTheRunningInstance) {
  std::vector<shell::SecondLaunch> received;
  auto [claim, first, why] = SingleInstance::claim(
      "dev.velto.test", {{"velto"}, "/first"},
      [&](const shell::SecondLaunch& launch) { received.push_back(launch); }, on_bus(bus));
  ASSERT_EQ(claim, Claim::first);
  ASSERT_NE(first, nullptr);

  // The second claim waits for the running instance, whose calls are handled on this thread. Made
  // here, it would block the very loop that has to answer it, so it gets a thread of its own.
  auto second = std::async(std::launch::async, [&] {
    return SingleInstance::claim(
               "dev.velto.test", {{"velto", "action", "run", "send_text", "hello"}, "/second"},
               [](const shell::SecondLaunch&) { ADD_FAILURE() << "the second launch serves nobody"; },
               on_bus(bus))
        .claim;
  });
  ASSERT_TRUE(serve_until([&] { return !received.empty(); }));
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get(), Claim::handed);
  // The arguments arrive whole, program name included, together with the second launch's directory
  // and not the first one's.
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"velto", "action", "run", "send_text", "hello"}));
  EXPECT_EQ(received[0].cwd, "/second");

  // Destroying the instance gives up its bus name. That takes effect at the daemon some time
  // later, hence the wait before the next claim.
  first.reset();
  ASSERT_TRUE(test::wait_until([&] { return !bus.has_owner("dev.velto.test.SingleInstance"); }, 10s));
  // This claim can run on the test's thread, since no other instance is left that would need the
  // loop to answer.
  auto next = SingleInstance::claim("dev.velto.test", {{"velto"}, "/"}, {}, on_bus(bus));
  EXPECT_EQ(next.claim, Claim::first) << "the name is free once the instance has gone";
}

// A start that must not hand itself over (one under automation) runs on its own beside the running instance,
// which hears nothing of it.
TEST_F(SingleInstanceBus, AStartThatKeepsItselfRunsAlone) {
  int received = 0;
  auto [claim, first, why] = SingleInstance::claim(
      "dev.velto.test", {{"velto"}, "/"}, [&](const shell::SecondLaunch&) { ++received; }, on_bus(bus));
  ASSERT_EQ(claim, Claim::first);
  auto second = std::async(std::launch::async, [&] {
    return SingleInstance::claim("dev.velto.test", {{"velto", "--automation"}, "/"}, {},
                                 on_bus(bus, /*hand_over=*/false));
  });
  // The main context is not run while waiting, so the claim has to finish without any answer from
  // the first instance.
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  auto [second_claim, second_instance, second_why] = second.get();
  EXPECT_EQ(second_claim, Claim::alone);
  EXPECT_EQ(second_instance, nullptr);
  // One pass over the pending events, so that a launch sent by mistake would be delivered and
  // counted before the check.
  serve_until([] { return true; });
  EXPECT_EQ(received, 0);
}

// An instance that let go of its callback is ending: a later start learns so instead of counting itself
// heard.
TEST_F(SingleInstanceBus, AnEndingInstanceTurnsLaterStartsAway) {
  auto [claim, first, why] = SingleInstance::claim("dev.velto.test", {{"velto"}, "/"}, {}, on_bus(bus));
  ASSERT_EQ(claim, Claim::first);
  // The instance still owns its name but has nobody left to tell, which is the state a later start
  // has to recognise.
  first->set_on_second_launch(nullptr);
  auto second = std::async(std::launch::async, [&] {
    return SingleInstance::claim("dev.velto.test", {{"velto"}, "/"}, {}, on_bus(bus)).claim;
  });
  // The loop runs until the other thread's claim has returned; the zero wait only looks at the
  // future and never blocks the serving.
  ASSERT_TRUE(serve_until([&] { return second.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(second.get(), Claim::ending);
}

// Handing over is allowed here, so it is the missing socket that makes the launch run alone, and
// `why` has to say so.
TEST(SingleInstanceNoBus, RunsAlone) {
  auto [claim, instance, why] = SingleInstance::claim(
      "dev.velto.test", {{"velto"}, "/"}, {},
      SingleInstance::Options{.hand_over = true, .bus_address = "unix:path=/nonexistent/velto-bus"});
  EXPECT_EQ(claim, Claim::alone);
  EXPECT_EQ(instance, nullptr);
  EXPECT_NE(why.find("no session D-Bus"), std::string::npos) << why;
}

}  // namespace
}  // namespace velto::app
