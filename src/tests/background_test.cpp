// Background mode: the tray icon, start at login, the windows made visible, the
// hiding of the last window and the tray menu.
#include "src/background/background.h"

#include <gtest/gtest.h>

#include "src/tests/fake_desktop.h"
#include "src/tests/fake_windows.h"
#include "tests/support/log_capture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

class Background : public testing::Test {
 protected:
  // Counts the captured warnings of the "background" target that start with the prefix. Each
  // record adds 0 or 1, the value of the whole condition.
  int warnings(std::string_view prefix) {
    int count = 0;
    for (const auto& record : logs.records())
      count += record.target == "background" && record.level == spdlog::level::warn &&
               record.text.starts_with(prefix);
    return count;
  }

  test::LogCapture logs;
  BackgroundState state;
  test::FakeWindows windows;
  test::FakeTray tray;
  test::FakeStartAtLogin login;
  quit::QuitState quit{{.receipt = 100ms, .answer = 200ms}};
  // Built from the fakes above, so it has to stay declared after them: members are initialized in
  // the order of their declaration. The lambda runs a task at once on the calling thread, so work
  // handed to it is finished before the call that handed it over returns.
  BackgroundServices services{windows, tray, login, quit, [](auto task) { task(); }, std::nullopt};
};

// A sequence of `background_set` calls and what the desktop shows after it.
struct SetCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
  // bytes of the struct.
  friend void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }
  std::vector<bool> values;
  bool main_visible;  // before the calls
  bool tray_fails;
  bool icon;
  // The values passed to start at login, in order. A call that repeats the current mode adds no
  // entry.
  std::vector<bool> switches;
  int shows;  // show_main_window calls
  // Counts icons that were really built, so it stays 0 when the tray fails.
  int icons_built;
};

class BackgroundSet : public Background, public testing::WithParamInterface<SetCase> {};

TEST_P(BackgroundSet, KeepsTrayLoginAndWindowsInStep) {
  const auto& c = GetParam();
  // The window is opened before the calls because its visibility at that moment decides whether
  // background_set has to show it.
  windows.open("main", {}, c.main_visible);
  if (c.tray_fails) tray.failure = "no tray here";
  for (const bool on : c.values) background_set(state, services, on);

  // The mode is an optional that takes the last value passed, even when the tray icon could not be
  // made.
  EXPECT_EQ(state.mode(), std::optional<bool>{c.values.back()});
  EXPECT_EQ(tray.has_icon("background"), c.icon);
  EXPECT_EQ(login.switches, c.switches);
  EXPECT_EQ(windows.show_main_window_calls(), c.shows);
  EXPECT_EQ(tray.built, c.icons_built);
  // One warning is expected even for two calls with true: the second finds the mode already on and
  // does not try the icon again.
  EXPECT_EQ(warnings("Tray icon failed: no tray here"), c.tray_fails ? 1 : 0);
}

// The first off still switches start at login off, because no mode was set before and so it counts
// as a change. For {true, false} with a hidden window, on builds the icon (1 built) and off
// removes it and shows the window (1 show), leaving the switches {true, false}. A failed icon also
// shows the window, since without an icon a hidden window would have no menu to bring it back.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundSet,
    testing::Values(
        SetCase{"FirstOffSwitchesLoginOff", {false}, true, false, false, {false}, 0, 0},
        SetCase{"OnTwiceChangesNothingTheSecondTime", {true, true}, true, false, true, {true}, 0, 1},
        SetCase{"OnThenOffShowsTheHiddenWindow", {true, false}, false, false, false, {true, false}, 1, 1},
        SetCase{"OnWhileHiddenLeavesTheWindowHidden", {true}, false, false, true, {true}, 0, 1},
        SetCase{"FailedIconStillOnAndAWindowShown", {true}, false, true, false, {true}, 1, 0},
        SetCase{"FailedIconIsNotRetriedWithTheSameValue", {true, true}, false, true, false, {true}, 1, 0}),
    [](const testing::TestParamInfo<SetCase>& info) { return std::string{info.param.name}; });

TEST_F(Background, IconCarriesItsTooltipAndMenu) {
  background_set(state, services, true);
  const auto& icon = tray.icons.at("background");
  EXPECT_EQ(icon.tooltip, "Velto");
  ASSERT_EQ(icon.menu.size(), 2u);
  EXPECT_EQ(icon.menu[0].id, "background-open");
  EXPECT_EQ(icon.menu[0].text, "Open Velto");
  EXPECT_EQ(icon.menu[1].id, "background-quit");
  EXPECT_EQ(icon.menu[1].text, "Quit Velto");
}

// The failure does not undo the mode: it stays on and the reason goes to the log after a fixed
// prefix.
TEST_F(Background, StartAtLoginFailureIsOnlyLogged) {
  login.failure = "no autostart directory";
  background_set(state, services, true);
  EXPECT_EQ(state.mode(), std::optional<bool>{true});
  EXPECT_EQ(warnings("Start at login could not be changed: no autostart directory"), 1);
}

struct HideCase {
  const char* name;
  friend void PrintTo(const HideCase& c, std::ostream* os) { *os << c.name; }
  bool mode_on;
  std::vector<std::pair<std::string, bool>> windows;  // label, visible
  std::optional<std::string> hide_failure;
  // A bool is the expected answer, whether the window was hidden. A string is the expected error
  // text.
  std::variant<bool, std::string> result;
};

class BackgroundHide : public Background, public testing::WithParamInterface<HideCase> {};

TEST_P(BackgroundHide, HidesOnlyTheLastVisibleWindowWithATrayIcon) {
  const auto& c = GetParam();
  for (const auto& [label, visible] : c.windows) windows.open(label, {}, visible);
  if (c.mode_on) background_set(state, services, true);
  if (c.hide_failure) windows.fail_hide(*c.hide_failure);

  // The call gets the services but not the BackgroundState, so the mode can reach it just through
  // what background_set left behind in them, such as the tray icon.
  const auto hidden = background_hide_window(services, "a");
  if (const auto* expected = std::get_if<bool>(&c.result)) {
    ASSERT_TRUE(hidden.ok()) << hidden.error();
    EXPECT_EQ(*hidden, *expected);
    // Visibility has to be the opposite of the answer: false means the window was left on screen,
    // true that it is gone from it.
    EXPECT_EQ(windows.visible("a"), !*expected);
  } else {
    ASSERT_FALSE(hidden.ok());
    EXPECT_EQ(hidden.error(), std::get<std::string>(c.result));
  }
}

// In AnotherWindowVisible, "b" is still on screen, so "a" is not hidden. In LastVisible, "b"
// exists but is hidden and does not count. A refused hide passes the window's own message on
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundHide,
    testing::Values(HideCase{"ModeOff", false, {{"a", true}}, std::nullopt, false},
                    HideCase{"AnotherWindowVisible", true, {{"a", true}, {"b", true}}, std::nullopt, false},
                    HideCase{"LastVisible", true, {{"a", true}, {"b", false}}, std::nullopt, true},
                    HideCase{"HideRefused",
                             true,
                             {{"a", true}},
                             std::string{"window is gone"},
                             std::string{"window is gone"}}),
    [](const testing::TestParamInfo<HideCase>& info) { return std::string{info.param.name}; });

TEST_F(Background, OpenFromTheTrayShowsTheWindows) {
  windows.open("main", {}, false);
  background_set(state, services, true);
  tray.icons.at("background").on_menu("background-open");
  EXPECT_EQ(windows.show_main_window_calls(), 1);
  EXPECT_TRUE(windows.visible("main"));
  // An unknown menu id is ignored, so the count stays at 1.
  tray.icons.at("background").on_menu("something-else");
  EXPECT_EQ(windows.show_main_window_calls(), 1);
}

TEST_F(Background, QuitFromTheTrayRunsTheHandshake) {
  // The first window refuses; the quit ends and the tray icon stays.
  windows.open("main",
               [&](const std::string& label, const std::string&, const nlohmann::ordered_json& request) {
                 // The window first confirms receipt and then answers no. Both calls carry the
                 // requestId of the request, which ties them to the running quit.
                 quit::window_receive_quit(quit, label, request.at("requestId").get<std::string>());
                 quit::window_answer_quit(quit, label, request.at("requestId").get<std::string>(), false);
               });
  background_set(state, services, true);
  tray.icons.at("background").on_menu("background-quit");
  // Waits for the window's reaction to finish, so the expectations below do not look at a
  // handshake still under way.
  windows.join_reactions();
  EXPECT_TRUE(windows.exit_codes().empty());
  EXPECT_FALSE(quit.quitting());
  EXPECT_TRUE(tray.has_icon("background"));

  // With its window closed nobody is left to refuse, so the second quit ends the program with code
  // 0. It also shows that a refused quit does not block a later one.
  windows.close("main");
  tray.icons.at("background").on_menu("background-quit");
  EXPECT_EQ(windows.exit_codes(), std::vector<int>{0});
}

}  // namespace
}  // namespace velto
