// Black-box tests of the windowed application: the built `velto` started as a user starts it, in a home
// directory of its own, under the headless display and session bus that tests/support/run_headless.sh gives
// this program.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/local_host.h"
#include "tests/support/child_process.h"
#include "tests/support/stranger.h"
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

// LeakSanitizer's own tracer can crash while it checks a process at its exit on a loaded machine; the exit
// code is then the checker's, not the application's.
bool leak_checker_broke(const std::string& err) {
  return err.find("LeakSanitizer has encountered a fatal error") != std::string::npos &&
         err.find("Tracer caught signal") != std::string::npos;
}

// Sends SIGTERM and waits for the end; the exit code.
int stop(test::RunningChild& app) {
  app.send_signal(SIGTERM);
  const auto ended = app.wait(k_start_limit);
  if (!ended) return -1;
  if (leak_checker_broke(ended->err)) {
    std::cerr
        << "the leak checker failed at the application's exit; its code says nothing of the application\n";
    return 0;
  }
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

// A later start while one runs is handed to the running application and ends; it starts no host of its own,
// and does not run the user's login shell to learn an environment it never uses.
TEST_F(WindowedExecutable, ALaterStartGoesToTheRunningApplication) {
  test::TempDir home;
  // The login shell notes each run that asks it for the login environment, then is bash.
  const auto login_shell = home / "login-shell";
  const auto login_runs = home / "login-runs";
  std::ofstream{login_shell} << "#!/bin/sh\ncase \"$*\" in *VELTO_LOGIN_PATH_BEGIN*) echo run >> '"
                             << login_runs.string() << "' ;; esac\nexec /bin/bash \"$@\"\n";
  ::chmod(login_shell.c_str(), 0755);
  ChildSpec spec = velto_spec(home, {});
  spec.env["SHELL"] = login_shell.string();

  test::RunningChild first{spec, home.path()};
  const auto endpoint = home / ".velto" / "host.json";
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(home / ".velto" / "bin" / "velto"); },
                               k_start_limit))
      << first.err();
  ASSERT_TRUE(test::wait_until([&] { return read_file(login_runs) == "run\n"; }, k_start_limit))
      << read_file(login_runs);
  const std::string published = read_file(endpoint);

  const ChildOutcome second = test::run_child(spec, k_start_limit);
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(read_file(endpoint), published) << "the later start opened a host of its own";
  EXPECT_EQ(read_file(login_runs), "run\n") << "the later start ran the login shell";
  EXPECT_FALSE(first.wait(std::chrono::milliseconds{0}).has_value()) << "the running application ended";
  EXPECT_EQ(stop(first), 0) << first.err();
}

// Two instances never share a home: a later start that cannot hand itself to the running one (no session bus
// on either side, the two on different buses, or a running one that does not answer) says why and ends with
// code 1, while the running one keeps its endpoint and its host.
TEST_F(WindowedExecutable, ALaterStartThatCannotReachTheRunningOneIsRefused) {
  enum class Bus { session, none };
  struct Case {
    const char* name;
    Bus first_bus, later_bus;
    std::vector<std::string> later_args;
    bool first_stopped;  // the running one owns its bus name but answers nothing
    const char* why;
  };
  const Case cases[] = {
      {"no bus for either", Bus::none, Bus::none, {}, false, "this start cannot reach it: no session D-Bus"},
      {"an action from the command line, no bus",
       Bus::none,
       Bus::none,
       {"action", "run", "copy"},
       false,
       "this start cannot reach it: no session D-Bus"},
      {"the running one is off the later start's bus",
       Bus::none,
       Bus::session,
       {},
       false,
       "outside this desktop session's D-Bus"},
      {"the later start has no bus",
       Bus::session,
       Bus::none,
       {"--set", "a=1"},
       false,
       "this start cannot reach it: no session D-Bus"},
      {"the running one does not answer on the bus",
       Bus::session,
       Bus::session,
       {},
       true,
       "but it did not take this start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    // A bus address that nothing listens on. Without a bus the toolkit's accessibility bridge keeps a few
    // bytes that the leak checker would count against the process, so it stays off there.
    const auto without_bus = [&](ChildSpec& spec) {
      spec.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
      spec.env["NO_AT_BRIDGE"] = "1";
    };
    ChildSpec first_spec = velto_spec(home, {});
    if (c.first_bus == Bus::none) without_bus(first_spec);
    test::RunningChild first{first_spec, home.path()};
    const auto endpoint = home / ".velto" / "host.json";
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(home / ".velto" / "bin" / "velto"); },
                                 k_start_limit))
        << first.err();
    const std::string published = read_file(endpoint);

    ChildSpec later_spec = velto_spec(home, c.later_args);
    if (c.later_bus == Bus::none) without_bus(later_spec);
    if (c.first_stopped) first.send_signal(SIGSTOP);
    // A later start that cannot be handed over ends of its own, with no window; the limit is only a bound.
    const ChildOutcome later = test::run_child(later_spec, k_start_limit);
    if (c.first_stopped) first.send_signal(SIGCONT);
    EXPECT_FALSE(later.timed_out);
    EXPECT_EQ(later.exit_code, 1) << later.err;
    EXPECT_NE(later.err.find(fmt::format("Velto already runs for this home (process {})", first.pid())),
              std::string::npos)
        << later.err;
    EXPECT_NE(later.err.find(c.why), std::string::npos) << later.err;
    EXPECT_NE(later.err.find("Nothing was done."), std::string::npos) << later.err;

    EXPECT_EQ(read_file(endpoint), published) << "the later start opened a host of its own";
    EXPECT_TRUE(host::dial_local_host(endpoint).ok()) << "the running host was disturbed";
    EXPECT_EQ(stop(first), 0) << first.err();
  }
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

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// What the application keeps (the store with what was typed, the token, the log) is its user's alone, also in
// a home that an older version left open; the line editor's folders of a killed instance go; and another user
// of the machine, holding many connections to the host's port, keeps none of this user's helpers out.
TEST_F(WindowedExecutable, KeepsItsFilesToItsUserAndServesOnlyItsUser) {
  test::TempDir home;
  test::TempDir temp;
  const auto velto = home / ".velto";
  const auto logs = home / ".local" / "share" / "dev.velto.app" / "logs";
  std::filesystem::create_directories(velto);
  std::filesystem::create_directories(logs);
  const auto stale = temp / "velto-6ba7b810-9dad-41d1-80b4-00c04fd430c8";
  std::filesystem::create_directory(stale);
  for (const auto& [path, mode] :
       std::vector<std::pair<std::filesystem::path, mode_t>>{{velto, 0755}, {logs, 0755}, {stale, 0700}}) {
    ::chmod(path.c_str(), mode);
  }
  std::ofstream{velto / "notes.json"} << "{}";
  std::ofstream{logs / "velto.log"} << "an older run\n";
  ::chmod((velto / "notes.json").c_str(), 0644);
  ::chmod((logs / "velto.log").c_str(), 0644);
  // A folder younger than a few seconds may still be on its way to its lock.
  ASSERT_TRUE(test::wait_until(
      [&] {
        struct stat st {};
        return ::stat(stale.c_str(), &st) == 0 &&
               std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_ctime) >
                   std::chrono::seconds{7};
      },
      k_start_limit));

  const mode_t old_mask = ::umask(022);
  ChildSpec spec = velto_spec(home, {});
  spec.env["TMPDIR"] = temp.path().string();
  test::RunningChild app{spec, home.path()};
  ::umask(old_mask);
  ASSERT_TRUE(app.started());
  const auto store = velto / "velto-v2.db";
  // The window's page opens the store once it has loaded.
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(store.string() + "-shm"); },
                               std::chrono::seconds{60}))
      << app.err();
  for (const auto& [path, mode] : std::vector<std::pair<std::filesystem::path, unsigned>>{
           {velto, 0700},
           {velto / "host.json", 0600},
           {store, 0600},
           {store.string() + "-wal", 0600},
           {store.string() + "-shm", 0600},
           {velto / "notes.json", 0600},
           {logs, 0700},
           {logs / "velto.log", 0600},
       }) {
    EXPECT_EQ(mode_of(path), mode) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(stale)) << "the stale line editor folder stayed";
  EXPECT_EQ(read_file(velto / "notes.json"), "{}");

  if (auto why = test::stranger_unavailable()) {
    std::cout << "no other user's connections tried: " << *why << "\n";
  } else {
    const auto endpoint = host::read_endpoint(velto / "host.json");
    ASSERT_TRUE(endpoint.ok());
    const auto tried =
        test::run_child(test::stranger_connecting(endpoint.value().port, endpoint.value().token));
    int after_ms = -1, bytes = -1;
    ASSERT_EQ(std::sscanf(tried.out.c_str(), "closed %d %d", &after_ms, &bytes), 2) << tried.out << tried.err;
    EXPECT_EQ(bytes, 0) << "the host greeted another user who had its token";
    EXPECT_LT(after_ms, 4000);

    test::TempDir out;
    test::RunningChild stranger{test::stranger_holding(endpoint.value().port, 80, std::chrono::seconds{4}),
                                out.path()};
    ASSERT_TRUE(test::wait_until([&] { return test::last_round(stranger.out()).has_value(); }, k_start_limit))
        << stranger.err();
    for (int i = 0; i < 75; ++i) {
      auto dialled = host::dial_local_host(velto / "host.json");
      ASSERT_TRUE(dialled.ok()) << i << ": " << dialled.error().text();
    }
    const auto round = test::last_round(stranger.out());
    ASSERT_TRUE(round);
    EXPECT_EQ(round->closed, round->connected);
  }
  EXPECT_EQ(stop(app), 0) << app.err();
}

// The web view's own folders (the page's local storage holds a copy of the settings, the cache the sites'
// HSTS list) are this user's alone: made 0700 before WebKit writes into them in a new home, and closed at
// start where an older version left them open, without following a link out of them.
TEST_F(WindowedExecutable, KeepsTheWebViewsDataToItsUser) {
  for (const bool left_open : {false, true}) {
    SCOPED_TRACE(left_open ? "a home left open by an older version" : "a new home");
    test::TempDir home;
    test::TempDir elsewhere;
    const auto data = home / ".local" / "share" / "dev.velto.app";
    const auto cache = home / ".cache" / "dev.velto.app";
    const auto local_storage = data / "localstorage";
    const auto settings_copy = local_storage / "velto_velto_0.localstorage";
    const auto hsts = cache / "hsts-storage.sqlite";
    const auto outside = elsewhere / "not-velto.txt";
    const auto link = local_storage / "link.localstorage";
    if (left_open) {
      std::filesystem::create_directories(local_storage);
      std::filesystem::create_directories(cache);
      std::ofstream{settings_copy} << "settings";
      std::ofstream{hsts} << "hsts";
      std::ofstream{outside} << "another program's";
      std::filesystem::create_symlink(outside, link);
      for (const auto& path : {data, local_storage, cache}) ::chmod(path.c_str(), 0755);
      for (const auto& path : {settings_copy, hsts, outside}) ::chmod(path.c_str(), 0644);
    }

    const mode_t old_mask = ::umask(022);
    test::RunningChild app{velto_spec(home, {}), home.path()};
    ::umask(old_mask);
    ASSERT_TRUE(app.started());
    // WebKit has made its own folders once the page has opened the store.
    ASSERT_TRUE(test::wait_until(
        [&] {
          return std::filesystem::exists(home / ".velto" / "velto-v2.db-shm") &&
                 std::filesystem::exists(data / "storage") && std::filesystem::exists(cache / "WebKitCache");
        },
        std::chrono::seconds{60}))
        << app.err();
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(cache), 0700u);
    if (left_open) {
      EXPECT_EQ(mode_of(local_storage), 0700u);
      EXPECT_EQ(mode_of(settings_copy), 0600u);
      EXPECT_EQ(mode_of(hsts), 0600u);
      EXPECT_TRUE(std::filesystem::is_symlink(link));
      EXPECT_EQ(mode_of(outside), 0644u) << "the mend followed a link out of the folder";
    }
    EXPECT_EQ(stop(app), 0) << app.err();
  }
}

TEST_F(WindowedExecutable, WithoutADisplayItSaysSoAndEnds) {
  // Several at once: such a start ends while the login environment's capture may still be starting its
  // shell, and an exit that tore down what that capture used hung or crashed in some of them.
  constexpr int k_starts = 16;
  std::vector<test::TempDir> homes(k_starts);
  std::vector<std::future<ChildOutcome>> ends;
  for (test::TempDir& home : homes) {
    ChildSpec spec = velto_spec(home, {});
    spec.env.erase("DISPLAY");
    spec.env.erase("WAYLAND_DISPLAY");
    // Alone on its bus, so that the running applications of other tests do not take this start.
    spec.env.erase("DBUS_SESSION_BUS_ADDRESS");
    ends.push_back(std::async(std::launch::async, [spec] { return test::run_child(spec, k_start_limit); }));
  }
  for (auto& end : ends) {
    const ChildOutcome outcome = end.get();
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("cannot open a display"), std::string::npos) << outcome.err;
  }
}

}  // namespace
}  // namespace velto::app
