// The output pump of real shells on pseudo-terminals: output shown live and
// replayed to the next window, probes answered to programs (never typed at
// the shell), and a drawn replay that asks the program to draw again.
#include "host/output_pump.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "host/request_dispatcher.h"
#include "host/sessions.h"
#include "host/tests/recording_client.h"
#include "host/tests/test_files.h"
#include "tests/support/loopback_client.h"
#include "tests/support/temp_dir.h"

namespace velto::test {
namespace {

namespace req = wire::request;

TEST(ProbeAnswers, OnlyToAProgramAndAtMostTwiceASecond) {
  using namespace std::chrono;
  // One fixed moment serves all cases, so the ages are exact and the limit can be tested to the
  // millisecond: 499 ms is too soon, while 500 ms is just enough.
  const auto now = steady_clock::now();
  struct Case {
    const char* name;
    bool shell_in_foreground;
    std::optional<steady_clock::duration> since_last;
    bool due;
  };
  const Case cases[] = {
      {"a program, never answered", false, std::nullopt, true},
      {"the shell at its prompt", true, std::nullopt, false},
      {"a program, answered 499 ms ago", false, milliseconds{499}, false},
      {"a program, answered 500 ms ago", false, milliseconds{500}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<steady_clock::time_point> last;
    // An empty value stands for a program that was never answered, which is due at once.
    if (c.since_last) last = now - *c.since_last;
    EXPECT_EQ(host::probe_answer_due(c.shell_in_foreground, last, now), c.due);
  }
}

class ShellOutput : public ::testing::Test {
 protected:
  // Ends what the test left running. The ids are copied first, so no kill runs inside the table's
  // lock or while its map is being walked.
  ~ShellOutput() override {
    std::vector<std::string> ids;
    core->sessions.with([&](host::SessionTable& table) {
      for (const auto& [id, entry] : table.terminals) ids.push_back(id);
    });
    for (const auto& id : ids) (void)host::handle_request(*core, desk.entry, req::PtyKill{id});
    // Members are destroyed only after this body, so the threads are joined while the core and
    // both clients still exist.
    core->departure_threads.join_all();
  }

  // The terminal is always t1, shown in window "main" of desk on stream 7, and the tests rely on
  // these values. A failed check here returns from the helper only, not from the test.
  void spawn(std::vector<std::string> args) {
    wire::ShellProfile profile;
    profile.path = "/bin/sh";
    profile.args = std::move(args);
    profile.enable_shell_integration = false;
    profile.inject_velto_cli = false;
    auto result = host::handle_request(
        *core, desk.entry,
        req::PtySpawn{wire::SpawnOptions{"t1", {80, 24}, std::move(profile), "1"}, "main", 7});
    ASSERT_TRUE(result.ok()) << result.error().message;
  }

  std::string script(std::string_view text) {
    return host::testing::write_file(dir / "script.sh", text).string();
  }

  static bool contains(const RecordingClient& client, uint64_t stream, std::string_view text) {
    return client.bytes_of(stream).find(text) != std::string::npos;
  }

  TempDir dir;
  // Both clients are built from the core and so must be declared after it; they are then also
  // destroyed before it.
  std::shared_ptr<host::HostCore> core = std::make_shared<host::HostCore>(host::HostConfig{});
  RecordingClient desk{*core, 1, std::nullopt, "desk"};
  RecordingClient laptop{*core, 2, std::nullopt, "laptop"};
};

TEST_F(ShellOutput, IsShownLiveAndReplayedToTheNextWindow) {
  desk.acknowledge_as_read("t1");
  // The cat keeps the terminal open and later sends back what is typed.
  spawn({"-c", "echo hello; exec cat"});
  ASSERT_TRUE(eventually([&] { return contains(desk, 7, "hello"); }));

  // The laptop attaches after the text was printed, so the "hello" on its stream can only come
  // from the replay. Taking the terminal also ends the stream desk had.
  ASSERT_TRUE(host::attach_terminal(*core, laptop.entry, req::PtyAttach{"t1", "v", 3}).ok());
  ASSERT_TRUE(laptop.settle());
  const auto replay = laptop.pieces_of(3);
  ASSERT_EQ(replay.size(), 1u);
  EXPECT_EQ(replay[0].bytes, "hello\r\n");
  EXPECT_EQ(replay[0].size, (wire::TerminalSize{80, 24}));
  EXPECT_EQ(replay[0].last, true);
  ASSERT_TRUE(desk.settle());
  EXPECT_TRUE(desk.stream_ended(7));

  ASSERT_TRUE(host::handle_request(*core, laptop.entry, req::PtyWrite{"t1", "typed\n"}).ok());
  ASSERT_TRUE(eventually([&] { return contains(laptop, 3, "typed\r\ntyped\r\n"); }));  // echo, then cat
  // Piece 0 is the replay, so piece 1 is the first live output.
  EXPECT_EQ(laptop.pieces_of(3).at(1).seq, 1u);
}

// With job control on, the command runs in a process group of its own, which
// then holds the terminal: a program, not the shell.
TEST_F(ShellOutput, AProbeIsAnsweredToTheProgramThatHoldsTheTerminal) {
  // Raw mode lets the answer through without a newline, and with echo off it does not show up in
  // the output by itself. dd waits for exactly ten bytes, the length of the probe: two for the
  // opening, six for "7501;?" and two for the end. Without an answer " end" never comes.
  const std::string probe = script(
      "stty raw -echo\n"
      "printf '\\033]7501;?\\033\\\\'\n"
      "dd bs=1 count=10 2>/dev/null | od -An -tx1 | tr -d ' \\n'; echo ' end'\n");
  spawn({"-c", "set -m; sh " + probe + "; exec sleep 60"});
  ASSERT_TRUE(eventually([&] { return contains(desk, 7, " end"); }));
  // The answer in hex is the probe itself, byte for byte: 1b5d opens it, 373530313b3f is "7501;?"
  // and 1b5c closes it.
  EXPECT_TRUE(contains(desk, 7, "1b5d373530313b3f1b5c end")) << desk.bytes_of(7);
}

TEST_F(ShellOutput, ADrawnReplayAsksTheProgramToDrawAgain) {
  // "ready" is printed after the trap is set, so a test that has seen it cannot signal too early.
  // The sleeps are short because a shell runs a trap only once its current command has ended.
  const std::string waits = script(
      "trap 'echo drawn again' WINCH\n"
      "echo ready\n"
      "while :; do sleep 0.05; done\n");
  spawn({"-c", "exec sh " + waits});
  ASSERT_TRUE(eventually([&] { return contains(desk, 7, "ready"); }));
  // Only the stream that shows the terminal counts, and only once per replay.
  host::replay_drawn(*core, laptop.entry, req::PtyReplayed{"t1", 7, std::nullopt});
  // Attaching again in the same window moves the output to stream 8 and gives a new replay to
  // report as drawn.
  ASSERT_TRUE(host::attach_terminal(*core, desk.entry, req::PtyAttach{"t1", "main", 8}).ok());
  // Without a size the terminal keeps its own, yet the program must still get the window-change
  // signal, since only its trap prints the awaited text.
  host::replay_drawn(*core, desk.entry, req::PtyReplayed{"t1", 8, std::nullopt});
  ASSERT_TRUE(eventually([&] { return contains(desk, 8, "drawn again"); }));
  // The report used up the pending replay, so another one for the same replay would find nothing
  // to do.
  EXPECT_FALSE(core->sessions.with([](host::SessionTable& table) {
    return table.terminals.at("t1").terminal->lock()->attached->replay_pending->load();
  }));
}

TEST_F(ShellOutput, ADrawnReplayWithASizeResizesTheTerminal) {
  spawn({"-c", "exec cat"});
  ASSERT_TRUE(host::attach_terminal(*core, desk.entry, req::PtyAttach{"t1", "main", 8}).ok());
  // The size differs from the 80 by 24 of the spawn. It is read back without waiting, so it must
  // be set by the time this call returns.
  host::replay_drawn(*core, desk.entry, req::PtyReplayed{"t1", 8, wire::TerminalSize{132, 43}});
  auto terminal = host::find_terminal(core->sessions, "t1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->lock()->size, (wire::TerminalSize{132, 43}));
}

}  // namespace
}  // namespace velto::test
