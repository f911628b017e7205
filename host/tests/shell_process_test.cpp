#include "host/shell_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

#include "host/pty.h"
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
  // What was waiting when the writer ended no longer counts against the bound:
  // the answer is that the shell is ending, not that too much waits.
  ASSERT_TRUE(sender.write(std::string(k_input_queue_limit, 'x')));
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

// Senders write to an idle PTY themselves and queue behind a full one: input
// from several threads, far more than the terminal holds, read slowly on the
// other side, arrives whole and in each sender's order.
// The writer already waits when a sender's write in place finds the terminal
// full: what the terminal did not take is queued, and the writer is woken for it.
TEST(InputQueue, TheRestOfAnInPlaceWriteWakesTheWaitingWriter) {
  auto opened = open_pty(80, 24);
  ASSERT_TRUE(opened);
  PtyPair pair = std::move(opened).value();
  termios mode{};
  ASSERT_EQ(::tcgetattr(pair.slave.get(), &mode), 0);
  ::cfmakeraw(&mode);
  ASSERT_EQ(::tcsetattr(pair.slave.get(), TCSANOW, &mode), 0);

  auto [sender, receiver] = make_input_queue();
  receiver.serve(pair.master.get());
  auto next = std::async(std::launch::async, [&] { return receiver.next(); });
  // Nobody reads the terminal: it takes a part of this at most.
  const std::string paste(1u << 20, 'p');
  ASSERT_TRUE(sender.write(paste));
  const bool woken = next.wait_for(std::chrono::seconds{10}) == std::future_status::ready;
  // The sender's end lets a writer that was never woken go, so that the failure ends the test.
  if (!woken) {
    InputSender gone = std::move(sender);
  }
  ASSERT_TRUE(woken) << "the waiting writer was never woken";
  auto rest = next.get();
  ASSERT_TRUE(rest);
  EXPECT_FALSE(rest->empty());
  EXPECT_LT(rest->size(), paste.size());
  receiver.written(rest->size());
  receiver.stop_serving();
}

TEST(InputQueue, WritesInPlaceOrQueuedKeepEachSendersOrderAndLoseNothing) {
  auto opened = open_pty(80, 24);
  ASSERT_TRUE(opened);
  PtyPair pair = std::move(opened).value();
  termios mode{};
  ASSERT_EQ(::tcgetattr(pair.slave.get(), &mode), 0);
  ::cfmakeraw(&mode);
  ASSERT_EQ(::tcsetattr(pair.slave.get(), TCSANOW, &mode), 0);
  auto writer_fd = base::UniqueFd::adopt(::dup(pair.master.get()));
  ASSERT_TRUE(writer_fd);

  auto [sender, receiver] = make_input_queue();
  std::atomic<bool> failed{false};
  std::thread writer{pty_writer_thread, "t", std::move(writer_fd), std::move(receiver),
                     [&](const wire::ExitReason&) { failed = true; }};

  // Each piece is "<letter><number>:<letters>;", of up to 1.5 KiB, so that the
  // terminal often takes only part of one.
  constexpr int k_senders = 3;
  constexpr int k_pieces = 400;
  auto piece = [](int who, int n) {
    const char letter = static_cast<char>('a' + who);
    return std::string(1, letter) + std::to_string(n) + ':' +
           std::string(static_cast<size_t>(n * 7 % 1500), letter) + ';';
  };
  std::vector<std::thread> senders;
  size_t expected = 0;
  for (int who = 0; who < k_senders; ++who) {
    for (int n = 0; n < k_pieces; ++n) expected += piece(who, n).size();
    senders.emplace_back([&, who] {
      for (int n = 0; n < k_pieces; ++n) ASSERT_TRUE(sender.write(piece(who, n)));
    });
  }

  // Read slowly, so that the terminal is often full and input queues.
  std::string read;
  char buffer[1024];
  while (read.size() < expected) {
    pollfd entry{pair.slave.get(), POLLIN, 0};
    if (::poll(&entry, 1, 5'000) <= 0) break;
    const ssize_t got = ::read(pair.slave.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    read.append(buffer, static_cast<size_t>(got));
    std::this_thread::sleep_for(std::chrono::microseconds{100});
  }
  for (auto& thread : senders) thread.join();
  { InputSender gone = std::move(sender); }
  writer.join();
  EXPECT_FALSE(failed);

  std::vector<int> next(k_senders, 0);
  size_t at = 0;
  while (at < read.size()) {
    const size_t end = read.find(';', at);
    ASSERT_NE(end, std::string::npos) << "a piece was cut off at " << at;
    const int who = read[at] - 'a';
    ASSERT_TRUE(who >= 0 && who < k_senders) << read.substr(at, 16);
    ASSERT_EQ(read.substr(at, end + 1 - at), piece(who, next[who])) << "sender " << who << " at " << at;
    ++next[who];
    at = end + 1;
  }
  EXPECT_EQ(next, std::vector<int>(k_senders, k_pieces));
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
  // Only the little that the terminal holds is passed on to it, as nobody
  // reads it; all the rest keeps waiting, and a mebibyte more is too much.
  ASSERT_TRUE(write_pty_input(running->shell.process.input(), std::string(k_input_queue_limit, 'x')));
  auto refused = write_pty_input(running->shell.process.input(), std::string(1024 * 1024, 'y'));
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
