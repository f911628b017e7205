// The requests about shells, carried out by the dispatcher on a host core:
// spawning into the session table, input, resizing, line-editor actions,
// the end of a shell or of its terminal, and the machine's shells.
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include "host/host_core.h"
#include "host/host_keeper.h"
#include "host/request_dispatcher.h"
#include "host/session_list_room.h"
#include "host/sessions.h"
#include "host/shell_process.h"
#include "host/shells.h"
#include "host/tests/handler_results.h"
#include "host/tests/sink_probe.h"
#include "host/tests/test_files.h"
#include "tests/support/temp_dir.h"

namespace velto::test {
namespace {

namespace req = wire::request;
using host::HandlerResult;

bool process_gone(uint32_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

wire::ShellProfile shell_profile(wire::ShellType type, std::string program, std::vector<std::string> args,
                                 bool integration = false) {
  wire::ShellProfile profile;
  profile.shell_type = type;
  profile.path = std::move(program);
  profile.args = std::move(args);
  profile.enable_shell_integration = integration;
  profile.inject_velto_cli = false;
  return profile;
}

class ShellRequests : public ::testing::Test {
 protected:
  ~ShellRequests() override {
    // Every shell still running is ended and gone before the next test.
    std::vector<std::string> ids;
    core->sessions.with([&](host::SessionTable& table) {
      for (const auto& [id, entry] : table.terminals) ids.push_back(id);
    });
    for (const auto& id : ids) (void)ask(desk, req::PtyKill{id});
    for (uint32_t pid : m_pids) EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << pid;
  }

  HandlerResult ask(SinkProbe& client, wire::Request request) {
    return host::handle_request(*core, client.entry, std::move(request));
  }

  // Spawns in the desk's window "main"; returns the shell's process id.
  std::optional<uint32_t> spawn(const std::string& id, wire::ShellProfile profile,
                                wire::TerminalSize size = {80, 24}) {
    auto result =
        ask(desk, req::PtySpawn{wire::SpawnOptions{id, size, std::move(profile), "1.0.0"}, "main", 7});
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    if (!result.ok()) return std::nullopt;
    const auto* spawned = std::get_if<wire::response::Spawned>(&result.value());
    EXPECT_TRUE(spawned);
    if (!spawned || !spawned->shell_process_id) return std::nullopt;
    m_pids.push_back(*spawned->shell_process_id);
    return spawned->shell_process_id;
  }

  void follow(const std::string& id, SinkProbe& client, const std::string& window) {
    auto terminal = host::find_terminal(core->sessions, id);
    ASSERT_TRUE(terminal);
    auto state = terminal->lock();
    host::add_follower(*state, {client.window(window), client.entry.sink});
  }

  bool runs(const std::string& id) {
    return core->sessions.with([&](host::SessionTable& table) { return table.terminals.contains(id); });
  }

  // Drains the client's events until one view carries an end; returns them all.
  std::vector<wire::Event> events_until_end(SinkProbe& client) {
    std::vector<wire::Event> events;
    eventually([&] {
      for (auto& event : client.drain()) events.push_back(std::move(event));
      for (const auto& state : events_of<wire::event::PtySessionState>(events))
        if (state.view.ended) return true;
      return false;
    });
    return events;
  }

  static std::optional<wire::ExitReason> ended_in(const std::vector<wire::Event>& events) {
    for (const auto& state : events_of<wire::event::PtySessionState>(events))
      if (state.view.ended) return state.view.ended;
    return std::nullopt;
  }

  std::filesystem::path out(std::string_view name) const { return m_home / std::string{name}; }

  TempDir m_home;
  std::shared_ptr<host::HostCore> core = std::make_shared<host::HostCore>(
      host::HostConfig{.home_dir = m_home.path(), .endpoint_path = m_home / "host.json"});
  SinkProbe desk{1, std::nullopt, "desk"};
  SinkProbe laptop{2, std::nullopt, "laptop"};
  std::vector<uint32_t> m_pids;
};

TEST_F(ShellRequests, SpawnEntersTheTerminalAndADuplicateIdIsToldItRunsAlready) {
  auto pid = spawn("t1", shell_profile(wire::ShellType::bash, "/bin/sh", {"-c", "sleep 30"}));
  ASSERT_TRUE(pid);
  EXPECT_TRUE(runs("t1"));

  auto again = ask(
      desk, req::PtySpawn{wire::SpawnOptions{
                              "t1", {80, 24}, shell_profile(wire::ShellType::bash, "/bin/sh", {}), "1.0.0"},
                          "main", 8});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(std::holds_alternative<wire::response::ShellAlreadyRuns>(again.value()));
  EXPECT_FALSE(process_gone(*pid));  // the first shell is untouched
}

TEST_F(ShellRequests, OfTwoSpawnsUnderOneIdOneRunsAndTheOtherIsToldSo) {
  // Both pass the first look-up; the table decides at the insertion.
  std::vector<HandlerResult> results;
  std::mutex mutex;
  std::vector<std::thread> spawners;
  for (uint64_t stream : {7, 8})
    spawners.emplace_back([&, stream] {
      auto result = ask(desk, req::PtySpawn{wire::SpawnOptions{"t1",
                                                               {80, 24},
                                                               shell_profile(wire::ShellType::zsh, "/bin/sh",
                                                                             {"-c", "sleep 30"}, true),
                                                               "1.0.0"},
                                            "main", stream});
      std::lock_guard lock{mutex};
      results.push_back(std::move(result));
    });
  for (auto& spawner : spawners) spawner.join();
  size_t spawned = 0, already = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result.ok());
    if (const auto* started = std::get_if<wire::response::Spawned>(&result.value())) {
      ++spawned;
      m_pids.push_back(*started->shell_process_id);
    }
    already += std::holds_alternative<wire::response::ShellAlreadyRuns>(result.value()) ? 1 : 0;
  }
  EXPECT_EQ(spawned, 1u);
  EXPECT_EQ(already, 1u);
  EXPECT_TRUE(runs("t1"));
}

TEST_F(ShellRequests, OfTwoSpawnsForTheLastRoomInTheSessionListOneRunsAndTheOtherIsRefused) {
  const auto profile = shell_profile(wire::ShellType::bash, "/bin/sh", {"-c", "sleep 30"});
  const size_t share = host::session_list_share("t1", profile, wire::SessionPlacement{});
  // A terminal that leaves the list room for one more, not two.
  core->sessions.with([&](host::SessionTable& table) {
    auto& ballast = table.terminals["ballast"];
    ballast.terminal =
        std::make_shared<host::Terminal>("ballast", wire::ShellProfile{}, host::TerminalState{});
    ballast.list_share = host::session_list_room() - share - share / 2;
  });
  std::vector<HandlerResult> results;
  std::mutex mutex;
  std::vector<std::thread> spawners;
  for (const char* id : {"t1", "t2"})
    spawners.emplace_back([&, id] {
      auto result = ask(desk, req::PtySpawn{wire::SpawnOptions{id, {80, 24}, profile, "1.0.0"}, "main", 7});
      std::lock_guard lock{mutex};
      results.push_back(std::move(result));
    });
  for (auto& spawner : spawners) spawner.join();
  size_t spawned = 0;
  for (const auto& result : results) {
    if (result.ok()) {
      ++spawned;
      if (const auto* started = std::get_if<wire::response::Spawned>(&result.value()))
        m_pids.push_back(*started->shell_process_id);
    } else {
      expect_error(result, wire::HostErrorCode::spawn_failed,
                   "The host's list of sessions has no room for another terminal");
    }
  }
  EXPECT_EQ(spawned, 1u);
  EXPECT_EQ(runs("t1") + runs("t2"), 1);
}

TEST_F(ShellRequests, AWindowThatClosedDuringTheSpawnGetsItsError) {
  expect_done(ask(desk, req::WindowClosed{"main"}));
  (void)ask(laptop, req::ListSessions{});
  auto result = ask(desk, req::PtySpawn{wire::SpawnOptions{"t1",
                                                           {80, 24},
                                                           shell_profile(wire::ShellType::zsh, "/bin/sh",
                                                                         {"-c", "sleep 30"}, true),
                                                           "1.0.0"},
                                        "main", 7});
  expect_error(result, wire::HostErrorCode::window_closed, "The window closed while the shell was starting");
  EXPECT_FALSE(runs("t1"));
  // It never was in the list.
  EXPECT_TRUE(events_of<wire::event::SessionsChanged>(laptop.drain()).empty());
}

TEST_F(ShellRequests, AShellThatExitsWithThreeEndsItsTerminalAsExitedThree) {
  ASSERT_TRUE(spawn("t1", shell_profile(wire::ShellType::bash, "/bin/bash", {"-c", "read line; exit 3"})));
  follow("t1", laptop, "side");
  ASSERT_TRUE(ask(laptop, req::ListSessions{}).ok());
  expect_done(ask(desk, req::PtyWrite{"t1", "\r"}));
  auto events = events_until_end(laptop);
  EXPECT_EQ(ended_in(events), wire::ExitReason{wire::exit_reason::Exited{3}});
  // The list changes right after the last view went out.
  EXPECT_TRUE(eventually([&] {
    for (auto& event : laptop.drain()) events.push_back(std::move(event));
    return !events_of<wire::event::SessionsChanged>(events).empty();
  }));
  EXPECT_FALSE(runs("t1"));
  // The window that spawned and showed it learns the exit and that its stream ended.
  std::vector<wire::Event> shower;
  EXPECT_TRUE(eventually([&] {
    for (auto& event : desk.drain()) shower.push_back(std::move(event));
    return !events_of<wire::event::PtyStreamEnded>(shower).empty();
  }));
  EXPECT_EQ(ended_in(shower), wire::ExitReason{wire::exit_reason::Exited{3}});
}

TEST_F(ShellRequests, OnlyTheShowingClientTypesOrResizes) {
  ASSERT_TRUE(
      spawn("t1", shell_profile(wire::ShellType::bash, "/bin/bash",
                                {"-c", "read line; stty size > '" + out("size").string() + "'; sleep 30"})));
  expect_error(ask(laptop, req::PtyWrite{"t1", "x"}), wire::HostErrorCode::attached_elsewhere,
               "The session t1 is shown by another client");
  expect_error(ask(laptop, req::PtyResize{"t1", {100, 40}}), wire::HostErrorCode::attached_elsewhere,
               "The session t1 is shown by another client");
  expect_error(ask(desk, req::PtyWrite{"nope", "x"}), wire::HostErrorCode::session_not_found,
               "No session runs under nope");

  // A window that reads along is told the new size.
  {
    auto terminal = host::find_terminal(core->sessions, "t1");
    auto state = terminal->lock();
    state->watchers.push_back(host::new_attachment(laptop.entry, laptop.window("side"), 11));
  }
  expect_done(ask(desk, req::PtyResize{"t1", {100, 40}}));
  expect_done(ask(desk, req::PtyWrite{"t1", "\r"}));
  EXPECT_TRUE(eventually([&] { return host::testing::read_file(out("size")) == "40 100\n"; }));
  auto resized = events_of<wire::event::PtyWatchedResized>(laptop.drain());
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(resized[0], (wire::event::PtyWatchedResized{11, {100, 40}}));
}

TEST_F(ShellRequests, KillEndsTheShellAndTellsTheFollowers) {
  auto pid = spawn("t1", shell_profile(wire::ShellType::zsh, "/bin/sh", {"-c", "sleep 30"}, true));
  ASSERT_TRUE(pid);
  follow("t1", laptop, "side");
  expect_done(ask(laptop, req::PtyKill{"t1"}));
  EXPECT_EQ(ended_in(events_until_end(laptop)), wire::ExitReason{wire::exit_reason::KilledByAnotherClient{}});
  EXPECT_TRUE(eventually([&] { return process_gone(*pid); }));
}

TEST_F(ShellRequests, TheKeeperRetiresWhatAProgramLeftUnfinishedOnceThePromptIsBack) {
  host::HostKeeper keeper{core};
  // An interactive shell gives each command a process group of its own, so
  // the host can tell the program's records from the shell's.
  ASSERT_TRUE(
      spawn("t1", shell_profile(wire::ShellType::bash, "/bin/bash", {"--norc", "--noprofile", "-i"})));
  expect_done(ask(desk, req::PtyWrite{"t1",
                                      "sh -c 'printf \"\\033]7501;id=a:state=working\\007\"; "
                                      "printf \"\\033]7501;id=b:state=done\\007\"; sleep 0.5'\r"}));
  auto ids_of = [](const wire::ProgramStatus& status) {
    std::vector<std::string> ids;
    for (const auto& record : status.records) ids.push_back(record.id);
    return ids;
  };
  std::vector<wire::ProgramStatus> seen;
  auto saw = [&](std::vector<std::string> ids) {
    return eventually(
        [&] {
          for (const auto& event : events_of<wire::event::ProgramStatus>(desk.drain()))
            seen.push_back(event.status);
          return !seen.empty() && ids_of(seen.back()) == ids;
        },
        15s);
  };
  ASSERT_TRUE(saw({"a", "b"}));
  // The program ends without a final word; the unfinished record goes, the
  // finished one stays.
  const auto ended = Clock::now();
  ASSERT_TRUE(saw({"b"}));
  EXPECT_FALSE(seen.back().running);
  EXPECT_LT(Clock::now() - ended, 10s);
}

TEST_F(ShellRequests, LineEditorActionsThroughTheFileOfBash) {
  // The shell reads what the action types after writing its file.
  ASSERT_TRUE(spawn(
      "t1",
      shell_profile(
          wire::ShellType::bash, "/bin/bash",
          {"-c", "IFS= read -r line; printf '%s|%s' \"$line\" \"$(cat \"$VELTO_LINE_EDITOR_FILE\")\" > '" +
                     out("typed").string() + "'; sleep 30"},
          true)));
  expect_error(ask(laptop, req::PtyLineEditorAction{"t1", "replace", std::nullopt}),
               wire::HostErrorCode::attached_elsewhere, "The session t1 is shown by another client");
  expect_error(ask(desk, req::PtyLineEditorAction{"t1", "re place", std::nullopt}),
               wire::HostErrorCode::invalid_request, "Not a line editor action: re place");
  expect_done(ask(desk, req::PtyLineEditorAction{"t1", "replace", R"({"text":"ls -l","autoExecute":true})"}));
  EXPECT_TRUE(eventually([&] {
    return host::testing::read_file(out("typed")) == "\x1b[5005~|replace;-1;1;ls -l";
  })) << host::testing::read_file(out("typed"));
}

TEST_F(ShellRequests, LineEditorActionsThroughTheFifoOfZsh) {
  ASSERT_TRUE(spawn("t1", shell_profile(wire::ShellType::zsh, "/bin/sh",
                                        {"-c", "cat \"$VELTO_LINE_EDITOR_PIPE\" > '" + out("line").string() +
                                                   "'; IFS= read -r rest; echo done > '" +
                                                   out("typed").string() + "'; sleep 30"},
                                        true)));
  // Until the shell has the fifo open, an action fails at once.
  EXPECT_TRUE(eventually([&] {
    return ask(desk, req::PtyLineEditorAction{"t1", "replace",
                                              R"({"text":"make","cursorIndex":3,"autoExecute":true})"})
        .ok();
  }));
  EXPECT_TRUE(eventually([&] { return host::testing::read_file(out("typed")) == "done\n"; }));
  EXPECT_EQ(host::testing::read_file(out("line")), "replace;3;1;make\n");
}

TEST_F(ShellRequests, ShellsWithoutALineEditorRefuseActions) {
  struct Case {
    const char* name;
    wire::ShellType type;
    bool integration;
  };
  const Case cases[] = {{"PowerShell", wire::ShellType::power_shell, true},
                        {"bash without integration", wire::ShellType::bash, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // sh takes the added PowerShell arguments as its own positional ones.
    ASSERT_TRUE(spawn(c.name, shell_profile(c.type, "/bin/sh", {"-c", "sleep 30"}, c.integration)));
    expect_error(ask(desk, req::PtyLineEditorAction{c.name, "replace", std::nullopt}),
                 wire::HostErrorCode::line_editor_unavailable,
                 std::string{"The shell of "} + c.name + " takes no line editor actions");
  }
}

TEST_F(ShellRequests, SpawnRefusesAnUnusableIntegrationVersion) {
  auto result = ask(
      desk, req::PtySpawn{wire::SpawnOptions{
                              "t1", {80, 24}, shell_profile(wire::ShellType::bash, "/bin/sh", {}), "../x"},
                          "main", 7});
  expect_error(result, wire::HostErrorCode::invalid_request, "Not a version of the shell integration: ../x");
  EXPECT_FALSE(runs("t1"));
}

TEST_F(ShellRequests, ListsShellsAndInstallsIntegrationBelowTheHome) {
  auto shells = ask(desk, req::ListShells{});
  ASSERT_TRUE(shells.ok());
  const auto& listed = std::get<wire::response::Shells>(shells.value()).shells;
  EXPECT_EQ(listed, host::list_shells());

  expect_done(ask(desk, req::InstallShellIntegration{"2.0.0", {{"bash/bootstrap.bash", "# bash\n"}}}));
  EXPECT_EQ(host::testing::read_file(m_home / "shell-integration/2.0.0/bash/bootstrap.bash"), "# bash\n");
  expect_error(ask(desk, req::InstallShellIntegration{"2.0.0", {{"../../.bashrc", "x"}}}),
               wire::HostErrorCode::invalid_request, "Not a path below the shell integration: ../../.bashrc");
}

}  // namespace
}  // namespace velto::test
