// Run events and the exit sequence: which exit requests background mode turns
// down, and the order and care of the steps at exit.
#include "src/app/exit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "host/departures.h"
#include "host/host_core.h"
#include "src/tests/fake_desktop.h"
#include "src/tests/fake_windows.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace velto::app {
namespace {

using namespace std::chrono_literals;

// Filled by position in the table below: name, background, registered, code, turned_down.
struct ExitRequestCase {
  const char* name;
  // GoogleTest finds this function by argument-dependent lookup and prints the case by its name;
  // without it a failure would show the raw bytes of the struct.
  friend void PrintTo(const ExitRequestCase& c, std::ostream* os) { *os << c.name; }
  std::optional<bool> background;  // none: background mode never set
  bool registered;                 // whether BackgroundState exists at all
  // None stands for the exit that follows the closing of the last window; a number is the code of
  // an exit that was asked for.
  std::optional<int> code;
  bool turned_down;
};

class ExitRequest : public testing::TestWithParam<ExitRequestCase> {};

// An unset mode is tested by not calling background_set at all, which differs from setting it to
// false. A state that is not registered is passed as a null pointer, so exit_turned_down has to
// accept null.
TEST_P(ExitRequest, OnlyTheLastWindowsExitIsTurnedDownAndOnlyInBackgroundMode) {
  const auto& c = GetParam();
  BackgroundState background;
  test::FakeWindows windows;
  test::FakeTray tray;
  test::FakeStartAtLogin login;
  quit::QuitState quit;
  // The task runner calls each task at once on this thread, so whatever is handed to it is
  // finished before the check, and the test needs no waiting.
  BackgroundServices services{windows, tray, login, quit, [](auto task) { task(); }, std::nullopt};
  if (c.background) background_set(background, services, *c.background);
  EXPECT_EQ(exit_turned_down(c.code, c.registered ? &background : nullptr), c.turned_down);
}

// One row of six expects true: it needs a registered state, the mode switched on and no exit code.
// Changing any one of these lets the exit through. The last argument turns the name into part of
// the test's name, so the names must be unique and use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitRequest,
    testing::Values(ExitRequestCase{"LastWindowNoState", std::nullopt, false, std::nullopt, false},
                    ExitRequestCase{"LastWindowModeUnset", std::nullopt, true, std::nullopt, false},
                    ExitRequestCase{"LastWindowModeOff", false, true, std::nullopt, false},
                    ExitRequestCase{"LastWindowModeOn", true, true, std::nullopt, true},
                    ExitRequestCase{"AcceptedQuitModeOn", true, true, 0, false},
                    ExitRequestCase{"RestartModeOn", true, true, 2147483647, false}),
    [](const testing::TestParamInfo<ExitRequestCase>& info) { return std::string{info.param.name}; });

// The second argument of on_exit_requested tells whether the exit was prevented elsewhere. With
// false the quit stays in force, with true it is taken back. The return value is false both times,
// so the quit state is what tells the two calls apart.
TEST(ExitRequestAfterQuit, AQuitsExitThatIsPreventedElsewhereEndsTheQuit) {
  quit::QuitState quit;
  test::FakeWindows windows;
  ASSERT_TRUE(quit::quit_and_exit(quit, windows));
  EXPECT_FALSE(on_exit_requested(0, false, nullptr, quit));
  EXPECT_TRUE(quit.quitting()) << "the exit goes on: no window may open meanwhile";
  EXPECT_FALSE(on_exit_requested(0, true, nullptr, quit));
  EXPECT_FALSE(quit.quitting()) << "no exit came of it: windows may open again";
}

// The endpoint file is withdrawn only while it still names this host.
struct EndpointCase {
  const char* name;
  friend void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.name; }
  std::optional<std::string> content;  // none: no file
  bool removed;
};

class EndpointWithdrawal : public testing::TestWithParam<EndpointCase> {};

// "Missing" has no content, so the expected result is that no file exists afterwards: the call has
// to cope with an absent file and must not create one.
TEST_P(EndpointWithdrawal, RemovesOnlyAFileWithOurToken) {
  test::TempDir dir;
  const auto path = dir / "host.json";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // withdrawal reads it.
  if (GetParam().content) std::ofstream{path} << *GetParam().content;
  withdraw_endpoint_file(path, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(std::filesystem::exists(path), GetParam().content.has_value() && !GetParam().removed);
}

// A file that cannot be parsed is kept like one with a foreign token: removal needs a positive
// match.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointWithdrawal,
    testing::Values(EndpointCase{"Ours", R"({"port":4000,"token":"0123456789abcdef0123456789abcdef"})", true},
                    EndpointCase{"AnotherStartsToken",
                                 R"({"port":4001,"token":"ffffffffffffffffffffffffffffffff"})", false},
                    EndpointCase{"Unreadable", "not json", false},
                    EndpointCase{"Missing", std::nullopt, false}),
    [](const testing::TestParamInfo<EndpointCase>& info) { return std::string{info.param.name}; });

// Puts a terminal straight into the core's session table, with no client connection involved.
// Callers use distinct ids. The returned pointer shares ownership, so a test can still ask
// is_closing() after the table has dropped the entry.
std::shared_ptr<host::Terminal> add_terminal(host::HostCore& core, const std::string& id,
                                             uint64_t owner_client) {
  host::TerminalState state;
  // The client number decides whom a departure concerns: ClientDeparted{1} refers to terminals
  // added with owner 1.
  state.owner = host::ClientWindow{"main", owner_client};
  auto terminal = std::make_shared<host::Terminal>(id, host::wire::ShellProfile{}, std::move(state));
  core.sessions.with([&](host::SessionTable& table) {
    table.terminals.emplace(id, host::SessionEntry{nullptr, terminal});
  });
  return terminal;
}

std::shared_ptr<host::HostCore> make_core(const std::filesystem::path& dir) {
  return std::make_shared<host::HostCore>(
      host::HostConfig{dir, dir / "host.json", "token", {}, std::nullopt});
}

// The order is observed from inside the callbacks. When the connections are closed, the endpoint
// file must still exist and the first terminal must still be running, so both the withdrawal and
// the ending of terminals come later. Which of those two goes first is not pinned.
TEST(ExitSequence, RunsItsStepsInOrderAndEndsEveryTerminal) {
  test::TempDir dir;
  const std::string token = "0123456789abcdef0123456789abcdef";
  // The raw string ends at the first `)"`, so the pieces join to {"port":4000,"token":"0123..."},
  // with the quotes around the token supplied by the pieces on either side.
  std::ofstream{dir / "host.json"} << R"({"port":4000,"token":")" << token << R"("})";
  StartedHost host{dir / "host.json", token, make_core(dir.path()), nullptr};
  auto first = add_terminal(*host.core, "t1", 1);
  auto second = add_terminal(*host.core, "t2", 2);

  std::vector<std::string> steps;
  db::Db db;
  // Created before the sequence runs, so that the messages of the exit are captured. The loop at
  // the end looks for a "[db]" line, which a database that was not opened must not cause.
  test::LogCapture logs;
  ExitParts parts{
      .pairing_shutdown = [&] { steps.push_back("pairing"); },
      .close_host_connections =
          [&] {
            steps.push_back("connections");
            EXPECT_TRUE(std::filesystem::exists(dir / "host.json")) << "still there while connections close";
            EXPECT_FALSE(first->is_closing());
          },
      .started_host = &host,
      .db = &db,
  };
  run_exit_sequence(parts);

  EXPECT_EQ(steps, (std::vector<std::string>{"pairing", "connections"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "host.json"));
  EXPECT_TRUE(first->is_closing());
  EXPECT_TRUE(second->is_closing());
  EXPECT_TRUE(host.core->sessions.with([](auto& table) { return table.terminals.empty(); }));
  for (const auto& record : logs.records())
    EXPECT_FALSE(record.text.starts_with("[db]")) << "no database was ever opened: " << record.text;
}

// The file would pass the token check of the previous tests' withdrawal, so it survives because no
// started host is given, not because of its content.
TEST(ExitSequence, WithoutAStartedHostTheEndpointFileIsNotTouched) {
  test::TempDir dir;
  std::ofstream{dir / "host.json"} << R"({"port":4000,"token":"0123456789abcdef0123456789abcdef"})";
  run_exit_sequence(ExitParts{});
  EXPECT_TRUE(std::filesystem::exists(dir / "host.json"));
}

// A departure that runs while the application exits: when the exit's host step
// returns, every terminal has ended, those the departure took out included,
// and no departure thread is left behind.
TEST(ExitSequence, DeparturesDuringTheExitAreWaitedFor) {
  // The loop repeats a race: the departure may begin before, during or after the exit's own step,
  // and 50 rounds give different interleavings a chance.
  test::TempDir dir;
  for (int round = 0; round < 50; ++round) {
    auto core = make_core(dir.path());
    std::vector<std::shared_ptr<host::Terminal>> terminals;
    // With `1 + i % 2` the 20 terminals alternate between clients 1 and 2, so ten belong to the
    // departing client and ten are left to the exit.
    for (int i = 0; i < 20; ++i)
      terminals.push_back(add_terminal(*core, "t" + std::to_string(i), static_cast<uint64_t>(1 + i % 2)));
    // Declared after the core and the terminals, so it is joined before they are destroyed, even
    // when the assertion below returns early. The assertion runs before that join:
    // end_host_sessions itself has to have waited for the terminals.
    std::jthread departure{[&] { host::session_departure(*core, host::ClientDeparted{1}); }};
    host::end_host_sessions(*core);
    for (const auto& terminal : terminals) ASSERT_TRUE(terminal->is_closing()) << "round " << round;
  }
}

}  // namespace
}  // namespace velto::app
