// The terminal commands against this machine's real host, started as the
// application starts it (in a temporary home): a shell spawned, typed to and
// read in order with acknowledgements, resized, attached from a second
// window with its replay, watched, followed to its end, killed, listed; and
// the host going away under its terminals.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/direct_lane.h"
#include "host/host_core.h"
#include "src/app/host_start.h"
#include "src/commands/hosts.h"
#include "src/commands/processes.h"
#include "src/commands/pty.h"
#include "src/tests/host_links/hosts_test_support.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace velto::commands {
namespace {

namespace wire = host::wire;
using test::eventually;

constexpr std::chrono::seconds shell_limit{15};

// What a channel showed so far, and the number of its last message.
struct Screen {
  std::string text;
  std::vector<test::ChannelFrame> frames;
};

Screen screen_of(const test::RecordingChannel& channel) {
  Screen screen;
  for (const auto& message : channel.messages()) {
    screen.frames.push_back(test::decode_channel_frame(message));
    screen.text += screen.frames.back().bytes;
  }
  return screen;
}

bool shows(const test::RecordingChannel& channel, std::string_view text) {
  return eventually([&] { return screen_of(channel).text.find(text) != std::string::npos; }, shell_limit);
}

wire::SpawnOptions bash(std::string terminal_id) {
  wire::SpawnOptions options;
  options.terminal_id = std::move(terminal_id);
  options.size = {80, 24};
  options.profile.shell_type = wire::ShellType::bash;
  options.profile.path = "/bin/bash";
  options.profile.enable_shell_integration = false;
  options.profile.load_user_rc = false;
  options.integration_version = "1";
  return options;
}

class RealHost : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = app::start_host(std::nullopt);
    ASSERT_TRUE(started.ok()) << started.error().text;
    m_started.emplace(std::move(started).value());
    // As the application: its typing takes the host's direct lane.
    state().set_lane_finder(app::direct_lanes(*m_started));
  }

  // The direct lane of the one client of the host: this test's connection.
  std::shared_ptr<host::DirectLane> the_lane() {
    std::optional<uint16_t> port;
    m_started->core->clients.with([&](const host::ClientTable& table) {
      if (table.clients.size() == 1) port = table.clients.begin()->second.loopback_port;
    });
    return port ? host::find_direct_lane(m_started->core, *port) : nullptr;
  }

  // Every byte the host wrote to this test's connection so far.
  uint64_t transported() {
    uint64_t bytes = 0;
    m_started->core->clients.with([&](const host::ClientTable& table) {
      if (table.clients.size() == 1)
        bytes = table.clients.begin()->second.sink->queue()->channel.transported();
    });
    return bytes;
  }

  // Spawns a bash in `window` and waits for its first prompt.
  void spawn(const std::string& terminal, const std::string& window,
             const std::shared_ptr<test::RecordingChannel>& channel) {
    auto spawned = pty_spawn(state(), window, bash(terminal), channel, m_home.path());
    ASSERT_TRUE(spawned.ok()) << spawned.error().message();
    EXPECT_TRUE((*spawned)["shellProcessId"].is_number());
    ASSERT_TRUE(pty_write(state(), window, terminal, "PS1='$ '\r").ok());
  }

  // Acknowledges everything the channel showed.
  void acknowledge(const std::string& terminal, const std::string& window,
                   const test::RecordingChannel& channel) {
    auto screen = screen_of(channel);
    if (screen.frames.empty()) return;
    auto acked = pty_ack(state(), window, terminal, channel.id(), screen.frames.back().seq);
    EXPECT_TRUE(acked.ok()) << acked.error().message();
  }

  host_links::HostState& state() { return *m_hosts.state; }
  test::RecordingApp& app() { return *m_hosts.app; }

  test::TempDir m_home;
  test::EnvGuard m_home_var{"HOME", m_home.path().string()};
  std::optional<app::StartedHost> m_started;
  test::HostsFixture m_hosts;
  std::shared_ptr<test::RecordingChannel> m_main = std::make_shared<test::RecordingChannel>(1);
  std::shared_ptr<test::RecordingChannel> m_second = std::make_shared<test::RecordingChannel>(2);
};

TEST_F(RealHost, AShellEchoesInOrderWithAcknowledgementsAndResizes) {
  spawn("T1", "main", m_main);
  for (int round = 0; round < 3; ++round) {
    // The echo of what is typed does not hold the marker; the command's output does.
    const std::string marker = "velto-" + std::to_string(round + 40);
    ASSERT_TRUE(pty_write(state(), "main", "T1", "echo velto-$((" + std::to_string(round) + "+40))\r").ok());
    ASSERT_TRUE(shows(*m_main, marker)) << screen_of(*m_main).text;
    acknowledge("T1", "main", *m_main);
  }
  auto screen = screen_of(*m_main);
  for (size_t i = 0; i < screen.frames.size(); ++i) {
    EXPECT_EQ(screen.frames[i].seq, i);
    EXPECT_EQ(screen.frames[i].kind, 0);
  }

  ASSERT_TRUE(pty_resize(state(), "main", "T1", {100, 30}).ok());
  ASSERT_TRUE(pty_write(state(), "main", "T1", "stty size\r").ok());
  EXPECT_TRUE(shows(*m_main, "30 100")) << screen_of(*m_main).text;
}

TEST_F(RealHost, TypedKeysTakeTheDirectLaneAndKeepTheirOrderBesideOtherPosts) {
  spawn("T1", "main", m_main);
  ASSERT_TRUE(shows(*m_main, "$ "));
  auto lane = the_lane();
  ASSERT_NE(lane, nullptr);

  // A key sent when nothing else is on its way skips the socket: the host's reader never sees it.
  const uint64_t read_before = lane->handled();
  const std::string first = "echo ";
  for (size_t i = 0; i < first.size(); ++i) {
    ASSERT_TRUE(pty_write(state(), "main", "T1", first.substr(i, 1)).ok());
    ASSERT_TRUE(shows(*m_main, "$ " + first.substr(0, i + 1))) << screen_of(*m_main).text;
  }
  EXPECT_EQ(lane->handled(), read_before);

  // Each key right behind a post that goes through the socket: it waits for that post to be read, whichever
  // way it goes itself, so the keys reach the shell as typed.
  std::string digits;
  const uint64_t read_between = lane->handled();
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(pty_replayed(state(), "main", "T1", wire::TerminalSize{80, 24}).ok());
    digits += static_cast<char>('0' + (i * 7) % 10);
    ASSERT_TRUE(pty_write(state(), "main", "T1", digits.substr(digits.size() - 1)).ok());
  }
  ASSERT_TRUE(pty_write(state(), "main", "T1", "\r").ok());
  // Echoed as typed, then printed by the command.
  EXPECT_TRUE(eventually(
      [&] {
        const std::string text = screen_of(*m_main).text;
        const size_t typed = text.find("echo " + digits);
        return typed != std::string::npos &&
               text.find(digits, typed + 5 + digits.size()) != std::string::npos;
      },
      shell_limit))
      << screen_of(*m_main).text;
  // Some keys, sent before the host's reader got to the post ahead of them, went the socket's way behind it
  // (the shell has printed every key, so the host has read everything sent through the socket by now).
  EXPECT_GT(lane->handled() - read_between, 60u);
}

TEST_F(RealHost, EchoesComeBackOnTheDirectLaneAndKeepTheirOrderBesideReplies) {
  spawn("T1", "main", m_main);
  ASSERT_TRUE(shows(*m_main, "$ "));

  // An echo that finds nothing else on its way skips the socket: the host writes nothing to it.
  const uint64_t written_before = transported();
  const std::string first = "echo ";
  for (size_t i = 0; i < first.size(); ++i) {
    ASSERT_TRUE(pty_write(state(), "main", "T1", first.substr(i, 1)).ok());
    ASSERT_TRUE(shows(*m_main, "$ " + first.substr(0, i + 1))) << screen_of(*m_main).text;
  }
  EXPECT_EQ(transported(), written_before);

  // Replies go through the socket meanwhile: output that comes behind one the window has not read yet waits
  // for it, so the window sees the shell's output in the order it was written.
  std::atomic<bool> typing{true};
  std::thread asker{[&] {
    while (typing.load()) EXPECT_TRUE(host_sessions(state(), "main", std::nullopt).ok());
  }};
  std::string digits;
  for (int i = 0; i < 60; ++i) {
    digits += static_cast<char>('0' + (i * 3) % 10);
    ASSERT_TRUE(pty_write(state(), "main", "T1", digits.substr(digits.size() - 1)).ok());
  }
  ASSERT_TRUE(pty_write(state(), "main", "T1", "\r").ok());
  EXPECT_TRUE(eventually(
      [&] {
        const std::string text = screen_of(*m_main).text;
        const size_t typed = text.find("echo " + digits);
        return typed != std::string::npos &&
               text.find(digits, typed + 5 + digits.size()) != std::string::npos;
      },
      shell_limit))
      << screen_of(*m_main).text;
  typing.store(false);
  asker.join();
  auto screen = screen_of(*m_main);
  for (size_t i = 0; i < screen.frames.size(); ++i) EXPECT_EQ(screen.frames[i].seq, i);
}

TEST_F(RealHost, ASecondWindowAttachesAndGetsTheReplay) {
  spawn("T1", "main", m_main);
  ASSERT_TRUE(pty_write(state(), "main", "T1", "echo before-$((2*3))\r").ok());
  ASSERT_TRUE(shows(*m_main, "before-6"));
  acknowledge("T1", "main", *m_main);

  auto attached = pty_attach(state(), "second", "T1", std::nullopt, m_second);
  ASSERT_TRUE(attached.ok()) << attached.error().message();
  EXPECT_EQ((*attached)["terminalId"], "T1");
  ASSERT_TRUE(shows(*m_second, "before-6"));
  ASSERT_TRUE(eventually([&] {
    auto frames = screen_of(*m_second).frames;
    return !frames.empty() && frames.back().kind == 2;
  }));
  auto replay = screen_of(*m_second).frames;
  for (size_t i = 0; i + 1 < replay.size(); ++i) EXPECT_EQ(replay[i].kind, 1);
  EXPECT_EQ(replay.back().cols, 80);
  EXPECT_EQ(replay.back().rows, 24);
  ASSERT_TRUE(pty_replayed(state(), "second", "T1", wire::TerminalSize{80, 24}).ok());

  // The terminal is the second window's now.
  ASSERT_TRUE(pty_write(state(), "second", "T1", "echo after-$((3*3))\r").ok());
  EXPECT_TRUE(shows(*m_second, "after-9"));
  EXPECT_TRUE(state().terminal_route("T1", "second").ok());
}

TEST_F(RealHost, AnotherWindowWatchesWithoutTyping) {
  spawn("T1", "main", m_main);
  auto watched = pty_watch(state(), "second", "T1", std::nullopt, m_second);
  ASSERT_TRUE(watched.ok()) << watched.error().message();
  ASSERT_TRUE(pty_write(state(), "main", "T1", "echo watched-$((4*4))\r").ok());
  EXPECT_TRUE(shows(*m_second, "watched-16")) << screen_of(*m_second).text;
  acknowledge("T1", "second", *m_second);
  EXPECT_EQ(pty_write(state(), "second", "T1", "echo no\r").error().code(), "sessionNotFound");

  ASSERT_TRUE(pty_unwatch(state(), "second", "T1", std::nullopt).ok());
  EXPECT_FALSE(state().watch_route("T1", "second"));
}

TEST_F(RealHost, FollowingTellsHowTheShellEnded) {
  spawn("T1", "main", m_main);
  auto followed = pty_follow(state(), "main", "T1", std::nullopt);
  ASSERT_TRUE(followed.ok()) << followed.error().message();
  EXPECT_TRUE((*followed)["ended"].is_null());
  EXPECT_EQ((*followed)["shown"], nlohmann::ordered_json::parse(R"({"kind":"you"})"));

  ASSERT_TRUE(pty_write(state(), "main", "T1", "exit 3\r").ok());
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& event : app().events_named("pty-session-state:T1")) {
          if (event.payload["ended"] == nlohmann::ordered_json::parse(R"({"kind":"exited","code":3})"))
            return true;
        }
        return false;
      },
      shell_limit));
  EXPECT_TRUE(eventually([&] { return !state().terminal_route("T1", "main").ok(); }));
}

TEST_F(RealHost, KillingEndsTheTerminalForItsWindow) {
  spawn("T1", "main", m_main);
  auto killed = host_kill_session(state(), std::nullopt, "T1");
  ASSERT_TRUE(killed.ok()) << killed.error().message();
  auto exit = app().wait_for_event("pty-exit:T1");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload, nlohmann::ordered_json::parse(R"({"reason":{"kind":"killedByAnotherClient"}})"));
  auto sessions = host_sessions(state(), "main", std::nullopt);
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(*sessions, nlohmann::ordered_json::array());
  EXPECT_EQ(host_kill_session(state(), std::nullopt, "T1").error().code(), "sessionNotFound");
}

TEST_F(RealHost, ShellsAndSessionsAreListed) {
  auto shells = list_shells(state());
  ASSERT_TRUE(shells.ok()) << shells.error().message();
  EXPECT_TRUE(shells->is_array());

  spawn("T1", "main", m_main);
  auto sessions = host_sessions(state(), "main", std::nullopt);
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0]["terminalId"], "T1");
  EXPECT_EQ((*sessions)[0]["shownInThisWindow"], true);
  auto seen_elsewhere = host_session(state(), "second", std::nullopt, "T1");
  ASSERT_TRUE(seen_elsewhere.ok());
  EXPECT_EQ((*seen_elsewhere)["shownInThisWindow"], false);
}

TEST_F(RealHost, TheHostGoingAwayEndsItsTerminalsAsLost) {
  spawn("T1", "main", m_main);
  m_started.reset();
  auto exit = app().wait_for_event("pty-exit:T1");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->payload, nlohmann::ordered_json::parse(R"({"reason":{"kind":"connectionLost"}})"));
  EXPECT_EQ(pty_write(state(), "main", "T1", "ls\r").error().code(), "sessionNotFound");
}

// The process id of a process of that name below the terminal's shell.
std::optional<uint32_t> descendant_named(host_links::HostState& state, const std::string& terminal,
                                         std::string_view name) {
  auto tree = pty_get_process_tree_by_terminal_id(state, "main", terminal);
  if (!tree.ok()) return std::nullopt;
  for (const auto& process : (*tree)["descendants"]) {
    if (process["name"] == name) return process["processId"].get<uint32_t>();
  }
  return std::nullopt;
}

TEST_F(RealHost, TheProcessTreeAndItsTermination) {
  spawn("T1", "main", m_main);
  auto tree = pty_get_process_tree_by_terminal_id(state(), "main", "T1");
  if (!tree.ok() && tree.error().code() == "unknownRequest")
    GTEST_SKIP() << "this host serves no process trees yet";
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  EXPECT_EQ((*tree)["rootProcess"]["name"], "bash");

  ASSERT_TRUE(pty_write(state(), "main", "T1", "sleep 300\r").ok());
  std::optional<uint32_t> sleeper;
  ASSERT_TRUE(eventually([&] { return (sleeper = descendant_named(state(), "T1", "sleep")).has_value(); },
                         shell_limit));
  ASSERT_TRUE(pty_terminate_process(state(), "main", "T1", *sleeper).ok());
  EXPECT_TRUE(eventually([&] { return !descendant_named(state(), "T1", "sleep"); }, shell_limit));

  ASSERT_TRUE(pty_write(state(), "main", "T1", "sleep 301\r").ok());
  ASSERT_TRUE(eventually([&] { return descendant_named(state(), "T1", "sleep").has_value(); }, shell_limit));
  ASSERT_TRUE(pty_terminate_foreground_job(state(), "main", "T1").ok());
  EXPECT_TRUE(eventually([&] { return !descendant_named(state(), "T1", "sleep"); }, shell_limit));

  auto outside = pty_terminate_process(state(), "main", "T1", 1);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().code(), "notInTerminalTree");
}

}  // namespace
}  // namespace velto::commands
