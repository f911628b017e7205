// The requests about a terminal's machine as a client sends them: processes
// below its shell, its files and watches, and runs, from the dispatcher's
// look-up down to the replies and events the client gets.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "host/base/child_process.h"
#include "host/host_core.h"
#include "host/login_environment.h"
#include "host/request_dispatcher.h"
#include "host/shell_process.h"
#include "host/tests/handler_results.h"
#include "host/tests/sink_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
namespace req = wire::request;
using host::HandlerResult;
using wire::HostErrorCode;

// A stand-in shell: a sleeping process in a session of its own, entered in the
// table under "t" as that terminal's shell.
class PeripheryRequests : public ::testing::Test {
 protected:
  // The order matters. The table's terminal records go first, then the shell's whole process group
  // is killed, and last the departure threads are joined. All of this runs in the destructor's
  // body, while core and m_shell are still alive.
  ~PeripheryRequests() override {
    core.sessions.with([](host::SessionTable& table) { table.terminals.clear(); });
    // The negative id signals a process group, so the sleep that the shell put in the background
    // dies with it. Tests that never called start_shell have no valid child and skip this; kill
    // must not be given an id made up from an empty one.
    if (m_shell.valid()) ::kill(-m_shell.pid(), SIGKILL);
    core.departure_threads.join_all();
  }

  // Enters a shell record and a terminal under the same id, as the look-up by terminal expects.
  // The process id is passed separately from the killer, so a test can give nullopt and get a
  // terminal that exists but whose shell has no id. If start_shell has run, the killer is that of
  // the real child; otherwise it is an empty one.
  void add_terminal(std::string id, std::optional<uint32_t> pid) {
    // Marked as ended, so that dropping the record signals nobody.
    auto process = std::make_shared<host::ShellProcess>(
        m_shell.valid() ? m_shell.killer() : host::base::ChildKiller{}, pid,
        std::make_shared<std::atomic<bool>>(true), host::base::UniqueFd{}, host::make_input_queue().first);
    host::TerminalState state;
    state.owner = desk.window("main");
    auto terminal = std::make_shared<host::Terminal>(id, wire::ShellProfile{}, std::move(state));
    core.sessions.with([&](host::SessionTable& table) {
      table.terminals[id] = host::SessionEntry{process, terminal};
    });
  }

  // Starts a real shell for the tests that look at processes. The script keeps one sleep in the
  // background and waits for it, so the shell stays up with exactly one child. m_shell must be set
  // before add_terminal is called, because the record takes its killer from there.
  uint32_t start_shell() {
    host::base::ChildSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "sleep 30 & wait"};
    // A new session makes the shell the leader of its own process group, with its process id as
    // the group id. The kill of -pid in the destructor relies on this, and it keeps that signal
    // away from the test process.
    spec.new_session = true;
    m_shell = std::move(host::base::spawn_child(spec)).value();
    const auto pid = static_cast<uint32_t>(m_shell.pid());
    add_terminal("t", pid);
    return pid;
  }

  // Calls the handler directly, without a connection or a request id, and returns its result at
  // once. The client's entry says who is asking; events for that client are read from its probe
  // with drain.
  HandlerResult ask(SinkProbe& client, wire::Request request) {
    return host::handle_request(core, client.entry, std::move(request));
  }

  // Declared first and so destroyed last: the probes, the directory and the child process go
  // before the core does.
  host::HostCore core{host::HostConfig{}};
  // The 1 is the client id that the test of a departed client puts into departed_clients, so the
  // two must stay equal.
  SinkProbe desk{1, std::nullopt, "desk"};
  SinkProbe far{2, "m1", "far"};
  TempDir dir;

 private:
  host::base::ChildProcess m_shell;
};

// Each of these requests must fail in the look-up of the terminal, before its own work starts. The
// path is a real directory, so a handler that touched the file system first would not stumble over
// it and would give itself away by another result.
TEST_F(PeripheryRequests, EveryRequestAboutATerminalNeedsTheTerminal) {
  const std::string path = dir.path().string();
  const wire::Request requests[] = {
      req::ProcessTree{"nope"},
      req::TerminateProcess{"nope", 1},
      req::TerminateForegroundJob{"nope"},
      req::ReadTextFile{"nope", path, std::nullopt},
      req::ListDir{"nope", path, "", std::nullopt},
      req::WatchPath{"nope", path, 1},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(wire::tag_of(request));
    expect_error(ask(desk, request), HostErrorCode::session_not_found, "No session runs under nope");
  }
  // The refused WatchPath must not have left an entry behind.
  EXPECT_TRUE(
      core.file_watches.with([](const host::FileWatches& watches) { return watches.watches.empty(); }));
}

TEST_F(PeripheryRequests, ProcessesBelowTheShell) {
  const uint32_t shell = start_shell();
  // The shell starts its sleep some time after spawn_child has returned, so the tree is asked for
  // again until the one child shows up.
  ASSERT_TRUE(eventually([&] {
    auto tree = ask(desk, req::ProcessTree{"t"});
    return tree.ok() && std::get<wire::response::ProcessTree>(tree.value()).snapshot.descendants.size() == 1;
  }));
  auto tree = ask(far, req::ProcessTree{"t"});  // paired machines may look too
  ASSERT_TRUE(tree.ok());
  const auto& snapshot = std::get<wire::response::ProcessTree>(tree.value()).snapshot;
  EXPECT_EQ(snapshot.root_process_id, shell);
  const uint32_t sleeper = snapshot.descendants.at(0).process_id;

  // The shell is the root of the tree and not one of its descendants, so a client cannot end it
  // with this request.
  expect_error(ask(desk, req::TerminateProcess{"t", shell}), HostErrorCode::not_in_terminal_tree,
               "Process " + std::to_string(shell) + " does not run under this terminal's shell");
  expect_done(ask(desk, req::TerminateProcess{"t", sleeper}));
  // The shell has no pseudo-terminal here, so no foreground job is known.
  expect_error(ask(desk, req::TerminateForegroundJob{"t"}), HostErrorCode::no_foreground_job,
               "No foreground job known for t");
}

// The terminal is found here, so the error is process_not_found and not session_not_found. Both
// requests need the shell's id as the root of the tree; the 5 is never looked at as a process.
TEST_F(PeripheryRequests, AShellWithoutProcessId) {
  add_terminal("t", std::nullopt);
  expect_error(ask(desk, req::ProcessTree{"t"}), HostErrorCode::process_not_found,
               "The shell of t has no process id");
  expect_error(ask(desk, req::TerminateProcess{"t", 5}), HostErrorCode::process_not_found,
               "The shell of t has no process id");
}

// File requests need the terminal but not a process id, so nullopt will do. With a limit of 4, the
// ten characters come back as "0123" with the flag true. The listing finds notes.txt by "NOTES",
// so the match ignores case.
TEST_F(PeripheryRequests, FilesOfTheMachine) {
  add_terminal("t", std::nullopt);
  std::ofstream{dir / "notes.txt"} << "0123456789";
  auto read = ask(far, req::ReadTextFile{"t", (dir / "notes.txt").string(), 4});
  ASSERT_TRUE(read.ok()) << read.error().message;
  const wire::Response expected_read{wire::response::TextFile{{"0123", true}}};
  EXPECT_EQ(read.value(), expected_read);

  auto listed = ask(desk, req::ListDir{"t", dir.path().string(), "NOTES", wire::ListDirKind::file});
  ASSERT_TRUE(listed.ok());
  const wire::Response expected_list{wire::response::Dir{{{"notes.txt", false, true}}}};
  EXPECT_EQ(listed.value(), expected_list);

  expect_error(ask(desk, req::ReadTextFile{"t", (dir / "none").string(), std::nullopt}), HostErrorCode::io,
               (dir / "none").string() + ": No such file or directory");
}

// 5003 files and 10 directories make 5013 entries, more than the stop at 5000 with or without the
// file filter. Asked for directories alone, all 10 must come back, however many files are read
// before them.
TEST_F(PeripheryRequests, AListingStopsAtFiveThousandKeptEntries) {
  add_terminal("t", std::nullopt);
  for (int i = 0; i < 5003; ++i) std::ofstream{dir / ("f" + std::to_string(i))};
  for (int i = 0; i < 10; ++i) std::filesystem::create_directory(dir / ("d" + std::to_string(i)));
  // EXPECT is used because ASSERT cannot return from a lambda that yields a value; a failed
  // listing counts as 0 and so fails the comparison too.
  auto count = [&](std::optional<wire::ListDirKind> kind) -> size_t {
    auto listed = ask(desk, req::ListDir{"t", dir.path().string(), "", kind});
    EXPECT_TRUE(listed.ok());
    return listed.ok() ? std::get<wire::response::Dir>(listed.value()).entries.size() : 0;
  };
  EXPECT_EQ(count(std::nullopt), 5000u);
  EXPECT_EQ(count(wire::ListDirKind::file), 5000u);
  // Entries left out by the kind do not count towards the stop.
  EXPECT_EQ(count(wire::ListDirKind::directory), 10u);
}

// The id 7 is chosen by the client and comes back in the event, which is how the client tells its
// watches apart.
TEST_F(PeripheryRequests, WatchesReportToTheirClientUntilUnwatched) {
  add_terminal("t", std::nullopt);
  expect_done(ask(desk, req::WatchPath{"t", dir.path().string(), 7}));
  std::ofstream{dir / "a"} << "x";
  std::vector<wire::event::PathChanged> changes;
  // Each drain may bring nothing or only some of the events, so they are gathered over the polls.
  // One write may be reported more than once, so only the first event is compared.
  ASSERT_TRUE(eventually([&] {
    for (auto& change : events_of<wire::event::PathChanged>(desk.drain())) changes.push_back(change);
    return !changes.empty();
  }));
  EXPECT_EQ(changes.front(), wire::event::PathChanged{7});

  expect_done(ask(desk, req::UnwatchPath{7}));
  expect_done(ask(desk, req::UnwatchPath{99}));  // not watched: still done
  EXPECT_TRUE(
      core.file_watches.with([](const host::FileWatches& watches) { return watches.watches.empty(); }));

  // A watch that cannot start is an error for the client, with the path in its message, and not a
  // silent success.
  expect_error(ask(desk, req::WatchPath{"t", (dir / "missing").string(), 8}), HostErrorCode::io,
               (dir / "missing").string() + ": No such file or directory");
}

// Plays a client that left while its request was still under way: its id is among the departed
// before the watch is entered. The request still ends as done, but no watch may stay, since nobody
// would be left to remove it.
TEST_F(PeripheryRequests, AWatchOfAClientThatLeftMeanwhileIsDropped) {
  add_terminal("t", std::nullopt);
  core.file_watches.with([](host::FileWatches& watches) { watches.departed_clients.insert(1); });
  expect_done(ask(desk, req::WatchPath{"t", dir.path().string(), 7}));
  EXPECT_TRUE(
      core.file_watches.with([](const host::FileWatches& watches) { return watches.watches.empty(); }));
}

// Both requests use id 7 from the same client, so the table must hold 1 watch afterwards and not
// 2.
TEST_F(PeripheryRequests, AWatchUnderTheSameIdReplacesTheOldOne) {
  add_terminal("t", std::nullopt);
  fs::create_directory(dir / "one");
  fs::create_directory(dir / "two");
  expect_done(ask(desk, req::WatchPath{"t", (dir / "one").string(), 7}));
  expect_done(ask(desk, req::WatchPath{"t", (dir / "two").string(), 7}));
  EXPECT_EQ(core.file_watches.with([](const host::FileWatches& watches) { return watches.watches.size(); }),
            1u);
}

// ask passes no request id, so a result that comes later would have nothing to be matched with.
// The refusal comes even though terminal t exists.
TEST_F(PeripheryRequests, ARunSentAsAPostIsRefused) {
  add_terminal("t", std::nullopt);
  expect_error(ask(desk, req::Run{"t", {}}), HostErrorCode::invalid_request,
               "A run is a request with an id: its result comes under it");
}

// ---------------------------------------------------------------------------
// Runs over a client's connection

TEST(RunRequests, AreRepliedUnderTheirIdWhenTheCommandEnds) {
  // The login environment is known at once, so the run does not wait for it.
  host::store_login_environment(host::LoginEnvironment{{}, std::nullopt});
  TestHost host;
  auto terminal = std::make_shared<host::Terminal>("t", wire::ShellProfile{}, host::TerminalState{});
  // The entry has a terminal but no shell process: a run starts a command of its own and needs
  // only the terminal's record.
  host.core().sessions.with([&](host::SessionTable& table) { table.terminals["t"] = {nullptr, terminal}; });
  auto client = host.client(true, "desk");

  wire::RunSpec spec;
  spec.program = "sh";
  // The script uses each part of the reply once: the token goes to standard output, "oops" to
  // standard error, and the exit code is 4. The token reaches the command as VELTO_RUN_TOKEN, from
  // prompt_token below.
  spec.args = {"-c", "echo \"$VELTO_RUN_TOKEN\"; echo oops >&2; exit 4"};
  spec.cwd = "/";
  spec.prompt_session = "s1";
  spec.prompt_token = "tok";
  // Replies of runs come in the order the commands end; one run at a time.
  client.send_request(3, wire::encode(wire::Request{req::Run{"t", spec}}));
  auto ran = client.reply_to(3);
  ASSERT_TRUE(ran);
  ASSERT_TRUE(std::holds_alternative<wire::Response>(*ran));
  const wire::Response expected_ran{wire::response::Ran{{"tok\n", "oops\n", 4, false}}};
  EXPECT_EQ(std::get<wire::Response>(*ran), expected_ran);

  // A program that cannot be started gives an error under the request's id, not a Ran response
  // with some exit code.
  spec.program = "velto-no-such-program";
  client.send_request(4, wire::encode(wire::Request{req::Run{"t", spec}}));
  auto missing = client.reply_to(4);
  ASSERT_TRUE(missing && std::holds_alternative<wire::HostError>(*missing));
  EXPECT_EQ(std::get<wire::HostError>(*missing).message, "velto-no-such-program: No such file or directory");

  // The spec still names the missing program, yet the error is about the terminal: the look-up
  // comes before the start of the command.
  client.send_request(5, wire::encode(wire::Request{req::Run{"gone", spec}}));
  auto gone = client.reply_to(5);
  ASSERT_TRUE(gone && std::holds_alternative<wire::HostError>(*gone));
  EXPECT_EQ(std::get<wire::HostError>(*gone).message, "No session runs under gone");
}

TEST(RunRequests, ARunStillGoingWhenTheHostEndsIsKilled) {
  host::store_login_environment(host::LoginEnvironment{{}, std::nullopt});
  auto core = std::make_shared<host::HostCore>(host::HostConfig{});
  auto terminal = std::make_shared<host::Terminal>("t", wire::ShellProfile{}, host::TerminalState{});
  core->sessions.with([&](host::SessionTable& table) { table.terminals["t"] = {nullptr, terminal}; });
  SinkProbe desk{1};
  wire::RunSpec spec;
  spec.program = "sleep";
  spec.args = {"60"};
  spec.cwd = "/";
  // The call returns while the command is still running; otherwise the wait below would find no
  // run after a sleep of 60 seconds.
  host::run_with_reply(*core, desk.entry, 9, req::Run{"t", spec});
  // Stopping before the run is counted would leave nothing to kill, and the test would pass
  // without checking anything.
  ASSERT_TRUE(eventually([&] { return core->runs.running() == 1; }));
  const auto started = Clock::now();
  core->runs.stop_and_join();
  // The sleep would last 60 seconds, so returning within 5 shows that the join did not wait for
  // its natural end.
  EXPECT_LT(Clock::now() - started, 5s);
}

}  // namespace
}  // namespace velto::test
