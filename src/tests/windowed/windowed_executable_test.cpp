// Black-box tests of the windowed application: the built `velto` started as a user starts it, in a home
// directory of its own, under the headless display and session bus that tests/support/run_headless.sh gives
// this program.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/local_host.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velto::app {
namespace {

using test::ChildOutcome;
using test::ChildSpec;

constexpr auto k_start_limit = std::chrono::seconds{30};

ChildSpec velto_spec(const test::TempDir& home, std::vector<std::string> args) {
  ChildSpec spec{VELTO_EXECUTABLE, std::move(args), test::clean_environment(), {}};
  spec.env["HOME"] = home.path().string();
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "VELTO_LOG_LEVEL"}) {
    spec.env.erase(name);
  }
  return spec;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file{path, std::ios::binary};
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Sends SIGTERM and waits for the end; the exit code.
int stop(test::RunningChild& app) {
  app.send_signal(SIGTERM);
  const auto ended = app.wait(k_start_limit);
  if (!ended) return -1;
  EXPECT_EQ(ended->signal, 0) << ended->err;
  return ended->exit_code;
}

class WindowedExecutable : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run through tests/support/run_headless.sh";
  }
};

// Every way of starting the application starts it with its host; a signal ends it in order, and the endpoint
// file goes with it.
TEST_F(WindowedExecutable, StartsTheApplicationAndItsHost) {
  const std::vector<std::vector<std::string>> starts = {
      {}, {"run"}, {"--background"}, {"action", "run", "copy"}, {"action", "run", "send_text", "ls", "-la"}};
  for (const auto& args : starts) {
    SCOPED_TRACE(testing::PrintToString(args));
    test::TempDir home;
    ChildSpec spec = velto_spec(home, args);
    test::RunningChild app{spec, home.path()};
    ASSERT_TRUE(app.started());

    const auto endpoint = home / ".velto" / "host.json";
    const auto starter = home / ".velto" / "bin" / "velto";
    // The endpoint file appears first; a client may dial as soon as it is there.
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(starter); }, k_start_limit))
        << app.err();
    EXPECT_TRUE(host::dial_local_host(endpoint).ok());

    // Programs run this executable through the starter script.
    ChildSpec through_starter{starter, {"-V"}, spec.env, {}};
    const ChildOutcome version = test::run_child(through_starter);
    EXPECT_EQ(version.out, "velto 0.5.1\n");

    EXPECT_EQ(stop(app), 0) << app.err();
    EXPECT_FALSE(std::filesystem::exists(endpoint)) << "the endpoint file outlived its host";
    // Records go to the log file, none to the standard streams.
    EXPECT_EQ(app.out(), "");
    EXPECT_TRUE(std::filesystem::exists(home / ".local" / "share" / "dev.velto.app" / "logs" / "velto.log"));
  }
}

// A later start while one runs is handed to the running application and ends; it starts no host of its own.
TEST_F(WindowedExecutable, ALaterStartGoesToTheRunningApplication) {
  test::TempDir home;
  test::RunningChild first{velto_spec(home, {}), home.path()};
  const auto endpoint = home / ".velto" / "host.json";
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(home / ".velto" / "bin" / "velto"); },
                               k_start_limit))
      << first.err();
  const std::string published = read_file(endpoint);

  const ChildOutcome second = test::run_child(velto_spec(home, {}), k_start_limit);
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(read_file(endpoint), published) << "the later start opened a host of its own";
  EXPECT_FALSE(first.wait(std::chrono::milliseconds{0}).has_value()) << "the running application ended";
  EXPECT_EQ(stop(first), 0) << first.err();
}

// The shell-bootstrap log directory exists only when shells are asked to log their start-up.
TEST_F(WindowedExecutable, ShellBootstrapLogsOnlyAtDebugLevels) {
  const std::vector<std::pair<std::string, bool>> levels = {
      {"TRACE", true}, {"debug", true}, {"INFO", false}, {" DEBUG", false}, {"loud", false}};
  for (const auto& [level, made] : levels) {
    SCOPED_TRACE(level);
    test::TempDir home;
    ChildSpec spec = velto_spec(home, {});
    spec.env["VELTO_LOG_LEVEL"] = level;
    test::RunningChild app{spec, home.path()};
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(home / ".velto" / "bin" / "velto"); },
                                 k_start_limit))
        << app.err();
    EXPECT_EQ(std::filesystem::is_directory(home / ".local" / "share" / "dev.velto.app" / "logs" /
                                            "shell-bootstrap"),
              made);
    EXPECT_EQ(stop(app), 0) << app.err();
  }
}

TEST_F(WindowedExecutable, WithoutADisplayItSaysSoAndEnds) {
  test::TempDir home;
  ChildSpec spec = velto_spec(home, {});
  spec.env.erase("DISPLAY");
  spec.env.erase("WAYLAND_DISPLAY");
  // Alone on its bus, so that the running applications of other tests do not take this start.
  spec.env.erase("DBUS_SESSION_BUS_ADDRESS");
  const ChildOutcome outcome = test::run_child(spec, k_start_limit);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_NE(outcome.err.find("cannot open a display"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace velto::app
