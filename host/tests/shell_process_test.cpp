#include "host/shell_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>
#include <vector>

#include "host/tests/terminal_fixture.h"
#include "tests/support/log_capture.h"

namespace velto::host {
namespace {

using testing::plain_profile;
using testing::quick_facts;
using testing::read_until;
using testing::run_shell;
using testing::start_request;

constexpr const char* k_too_much = "The shell does not read what is typed: too much waits for it";

// ---------------------------------------------------------------------------
// Input queue

TEST(InputQueue, HoldsExactlySixteenMebibytesAndRefusesOneByteMore) {
  auto [sender, receiver] = make_input_queue();
  ASSERT_TRUE(sender.write(std::string(k_input_queue_limit, 'x')));

  auto refused = sender.write("y");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, wire::HostErrorCode::io);
  EXPECT_EQ(refused.error().message, k_too_much);
  EXPECT_EQ(sender.queued(), k_input_queue_limit);  // the refused byte was taken back

  // Once the writer has passed the bytes on, input is taken again.
  auto bytes = receiver.next();
  ASSERT_TRUE(bytes);
  receiver.written(bytes->size());
  EXPECT_TRUE(sender.write("y"));
}

TEST(InputQueue, RefusesInputOnceTheWriterHasEnded) {
  auto [sender, receiver] = make_input_queue();
  { InputReceiver gone = std::move(receiver); }
  auto refused = sender.write("ls\r");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, wire::HostErrorCode::session_closing);
  EXPECT_EQ(refused.error().message, "The shell is ending");
  EXPECT_EQ(sender.queued(), 0u);
}

TEST(InputQueue, ClosesForTheWriterWhenTheSenderGoes) {
  auto [sender, receiver] = make_input_queue();
  ASSERT_TRUE(sender.write("a"));
  { InputSender gone = std::move(sender); }
  EXPECT_EQ(receiver.next(), "a");  // what was queued still arrives
  EXPECT_EQ(receiver.next(), std::nullopt);
}

TEST(InputQueue, TheBoundHoldsAcrossConcurrentWriters) {
  auto [sender, receiver] = make_input_queue();
  const std::string chunk(1024 * 1024 - 1, 'z');  // does not divide the bound
  std::atomic<uint64_t> accepted{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&] {
      for (int n = 0; n < 4; ++n)
        if (sender.write(chunk)) accepted += chunk.size();
    });
  for (auto& writer : writers) writer.join();
  EXPECT_LE(accepted.load(), k_input_queue_limit);
  EXPECT_GT(accepted.load(), k_input_queue_limit - chunk.size());
  EXPECT_EQ(sender.queued(), accepted.load());
}

// ---------------------------------------------------------------------------
// Shells on pseudo-terminals

TEST(ShellThreads, AShellThatExitsWithThreeEndsItsTerminalAsExitedThree) {
  auto running = run_shell(start_request(plain_profile("/bin/bash", {"-c", "exit 3"})), quick_facts());
  ASSERT_TRUE(running);
  auto reason = running->ended.wait();
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, wire::ExitReason{wire::exit_reason::Exited{3}});
  EXPECT_TRUE(running->exit_signal->wait_for(std::chrono::seconds{5}));
  EXPECT_TRUE(running->shell.process.exited());
}

TEST(ShellThreads, TypedInputReachesTheShell) {
  auto running = run_shell(start_request(plain_profile("/bin/bash", {"-c", "read line; echo \"got:$line\""})),
                           quick_facts());
  ASSERT_TRUE(running);
  ASSERT_TRUE(write_pty_input(running->shell.process.input(), "hello\r"));
  EXPECT_NE(read_until(running->shell.reader.get(), "got:hello").find("got:hello"), std::string::npos);
  EXPECT_EQ(running->ended.wait(), wire::ExitReason{wire::exit_reason::Exited{0}});
}

TEST(ShellThreads, AResizeReachesTheShell) {
  auto running = run_shell(
      start_request(plain_profile("/bin/bash", {"-c", "stty size; read line; stty size; read line"}),
                    {80, 24}),
      quick_facts());
  ASSERT_TRUE(running);
  const int output = running->shell.reader.get();
  EXPECT_NE(read_until(output, "24 80").find("24 80"), std::string::npos);
  ASSERT_TRUE(resize_pty(running->shell.process.master(), 100, 40));
  ASSERT_TRUE(write_pty_input(running->shell.process.input(), "\r"));
  EXPECT_NE(read_until(output, "40 100").find("40 100"), std::string::npos);
}

TEST(ShellThreads, DroppingAShellHangsItUp) {
  auto running =
      run_shell(start_request(plain_profile("/bin/bash", {"-c", "echo ready; while read line; do :; done"})),
                quick_facts());
  ASSERT_TRUE(running);
  ASSERT_NE(read_until(running->shell.reader.get(), "ready").find("ready"), std::string::npos);
  const auto dropped = std::chrono::steady_clock::now();
  { ShellProcess gone = std::move(running->shell.process); }
  auto reason = running->ended.wait();
  // Ended by the hang-up itself, well before the grace period ran out.
  EXPECT_EQ(reason, wire::ExitReason{wire::exit_reason::Exited{128 + SIGHUP}});
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, k_hangup_grace);
}

TEST(ShellThreads, AShellThatIgnoresTheHangUpIsKilledAfterTheGracePeriod) {
  auto running = run_shell(start_request(plain_profile(
                               "/bin/bash", {"-c", "trap '' HUP; echo ready; while read line; do :; done"})),
                           quick_facts());
  ASSERT_TRUE(running);
  ASSERT_NE(read_until(running->shell.reader.get(), "ready").find("ready"), std::string::npos);
  const uint32_t pid = *running->shell.pid;
  test::LogCapture log;
  const auto dropped = std::chrono::steady_clock::now();
  { ShellProcess gone = std::move(running->shell.process); }
  auto reason = running->ended.wait();
  const auto took = std::chrono::steady_clock::now() - dropped;
  EXPECT_EQ(reason, wire::ExitReason{wire::exit_reason::Exited{128 + SIGKILL}});
  bool warned = false;
  for (const auto& record : log.records())
    warned =
        warned || (record.level == spdlog::level::warn &&
                   record.text == "shell_pid=" + std::to_string(pid) + " did not end on SIGHUP; killing it");
  EXPECT_TRUE(warned);
  EXPECT_GE(took, k_hangup_grace - std::chrono::milliseconds{50});
  EXPECT_LT(took, std::chrono::seconds{5});
}

TEST(ShellThreads, InputBeyondSixteenMebibytesForAShellThatDoesNotReadIsRefused) {
  auto running = run_shell(start_request(plain_profile("/bin/sleep", {"30"})), quick_facts());
  ASSERT_TRUE(running);
  // The writer cannot pass this on to a terminal that nobody reads, so all of
  // it keeps waiting.
  ASSERT_TRUE(write_pty_input(running->shell.process.input(), std::string(k_input_queue_limit, 'x')));
  auto refused = write_pty_input(running->shell.process.input(), "y");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, wire::HostErrorCode::io);
  EXPECT_EQ(refused.error().message, k_too_much);
  { ShellProcess gone = std::move(running->shell.process); }
  EXPECT_TRUE(running->ended.wait());
}

TEST(ShellThreads, ReasonsAreLoggedInTheirDebugForm) {
  EXPECT_EQ(exit_reason_text(wire::exit_reason::Exited{0}), "Exited { code: 0 }");
  EXPECT_EQ(exit_reason_text(wire::exit_reason::PtyFailed{}), "PtyFailed");
}

}  // namespace
}  // namespace velto::host
