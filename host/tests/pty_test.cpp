#include "host/pty.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace velto::test {
namespace {

using host::PtyPair;

// A pair whose slave passes bytes through unchanged, so that what goes in comes out byte for byte.
PtyPair raw_pair() {
  auto opened = host::open_pty(80, 24);
  EXPECT_TRUE(opened);
  PtyPair pair = std::move(opened).value();
  termios mode{};
  EXPECT_EQ(::tcgetattr(pair.slave.get(), &mode), 0);
  ::cfmakeraw(&mode);
  EXPECT_EQ(::tcsetattr(pair.slave.get(), TCSANOW, &mode), 0);
  return pair;
}

// The output pump reads a non-blocking master: nothing there, something there, the end.
TEST(NonBlockingPty, ReadsWhatIsThereAndTellsNothingFromTheEnd) {
  PtyPair pair = raw_pair();
  ASSERT_TRUE(host::make_pty_nonblocking(pair.master.get()));
  char buffer[64];

  auto nothing = host::read_pty_now(pair.master.get(), buffer);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->size, 0u);
  EXPECT_FALSE(nothing->ended);

  ASSERT_EQ(::write(pair.slave.get(), "abc", 3), 3);
  ASSERT_TRUE(host::wait_pty_readable(pair.master.get()));
  auto some = host::read_pty_now(pair.master.get(), buffer);
  ASSERT_TRUE(some);
  EXPECT_EQ(std::string(buffer, some->size), "abc");

  pair.slave.reset();
  ASSERT_TRUE(host::wait_pty_readable(pair.master.get()));
  auto end = host::read_pty_now(pair.master.get(), buffer);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->ended);
}

// The pump's gathering read: it waits only for the first piece, takes what follows while it is there, stops
// at the buffer's end, and tells the end apart from a piece.
TEST(NonBlockingPty, AFillWaitsForTheFirstPieceAndGathersWhatIsThere) {
  PtyPair pair = raw_pair();
  ASSERT_TRUE(host::make_pty_nonblocking(pair.master.get()));
  char buffer[4];

  std::thread late{[&] { EXPECT_EQ(::write(pair.slave.get(), "late", 4), 4); }};
  auto first = host::fill_from_pty(pair.master.get(), buffer);
  late.join();
  EXPECT_TRUE(first.open);
  std::string got(buffer, first.filled);
  while (got.size() < 4) got.append(buffer, host::fill_from_pty(pair.master.get(), buffer).filled);
  EXPECT_EQ(got, "late");

  ASSERT_EQ(::write(pair.slave.get(), "abcdef", 6), 6);
  ASSERT_TRUE(host::wait_pty_readable(pair.master.get()));
  auto full = host::fill_from_pty(pair.master.get(), buffer);
  EXPECT_EQ(std::string(buffer, full.filled), "abcd");
  auto rest = host::fill_from_pty(pair.master.get(), buffer);
  EXPECT_EQ(std::string(buffer, rest.filled), "ef");

  pair.slave.reset();
  auto end = host::fill_from_pty(pair.master.get(), buffer);
  EXPECT_FALSE(end.open);
  EXPECT_EQ(end.filled, 0u);
}

// The master's writers share its non-blocking flag: input far past what the terminal buffers must still
// arrive whole at a program that reads it slowly.
TEST(NonBlockingPty, InputLargerThanTheTerminalHoldsWaitsForRoom) {
  PtyPair pair = raw_pair();
  ASSERT_TRUE(host::make_pty_nonblocking(pair.master.get()));
  std::string input;
  for (size_t i = 0; input.size() < 256 * 1024; ++i) input += std::to_string(i) + ' ';
  std::string read;
  std::thread reader{[&] {
    char buffer[1024];
    while (read.size() < input.size()) {
      pollfd entry{pair.slave.get(), POLLIN, 0};
      if (::poll(&entry, 1, 10'000) <= 0) return;
      const ssize_t got = ::read(pair.slave.get(), buffer, sizeof buffer);
      if (got <= 0) return;
      read.append(buffer, static_cast<size_t>(got));
    }
  }};
  EXPECT_TRUE(host::write_pty(pair.master.get(), input));
  reader.join();
  EXPECT_EQ(read, input);
}

}  // namespace
}  // namespace velto::test
