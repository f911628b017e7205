// Terminal output to a window's channel: pieces of at most 900 bytes with
// consecutive sequence numbers, the kinds of live and replayed output, and
// the acknowledgement ring across the wrap of the u32 numbers.
#include "src/host_links/output_channel.h"

#include <gtest/gtest.h>

#include "src/tests/host_links/hosts_test_support.h"

namespace velto::host_links {
namespace {

namespace wire = host::wire;
using test::decode_channel_frame;

wire::OutputFrame output(uint32_t host_seq, std::string bytes,
                         std::optional<wire::TerminalSize> size = std::nullopt,
                         std::optional<bool> last = std::nullopt) {
  wire::OutputFrame frame;
  // The stream number is arbitrary here: these tests look at the host's sequence number and the
  // channel's own, which count separately.
  frame.stream = 7;
  frame.seq = host_seq;
  frame.size = size;
  frame.last = last;
  frame.buffer = std::move(bytes);
  return frame;
}

TEST(OutputChannel, LiveOutputInPiecesOf900Bytes) {
  OutputChannel channel;
  const std::string bytes(2000, 'x');
  // 2000 bytes split into 900 + 900 + 200, and the 5 byte header of live output makes the messages
  // 905, 905 and 205 long.
  auto messages = number_output(channel, output(41, bytes));
  ASSERT_EQ(messages.size(), 3u);
  const size_t sizes[] = {900, 900, 200};
  std::string joined;
  for (uint32_t i = 0; i < 3; ++i) {
    auto frame = decode_channel_frame(messages[i]);
    EXPECT_EQ(frame.seq, i);
    EXPECT_EQ(frame.kind, 0);
    EXPECT_EQ(frame.bytes.size(), sizes[i]);
    EXPECT_EQ(messages[i].size(), 5 + sizes[i]);
    joined += frame.bytes;
  }
  EXPECT_EQ(joined, bytes);
  ASSERT_EQ(channel.ring.size(), 1u);
  // One host frame makes one ring entry, however many pieces it took: the number of its last
  // piece, 2, beside the host's number, 41. The frame counts as acknowledged once that last piece
  // is.
  EXPECT_EQ(channel.ring.front(), (std::pair<uint32_t, uint32_t>{2, 41}));
  EXPECT_EQ(channel.next_seq, 3u);
}

TEST(OutputChannel, ReplayedPiecesCarryTheSizeAndMarkTheLast) {
  struct Case {
    std::string_view name;
    bool last;
    std::vector<uint8_t> kinds;
  };
  const Case cases[] = {
      {"the last part of a replay", true, {1, 1, 2}},
      {"a part before the last", false, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputChannel channel;
    auto messages =
        number_output(channel, output(5, std::string(1801, 'r'), wire::TerminalSize{120, 40}, c.last));
    // 1801 bytes is the shortest output that needs three pieces: 900 + 900 + 1. Kind 2 marks the
    // last piece of the last part alone, so its earlier pieces keep kind 1.
    ASSERT_EQ(messages.size(), c.kinds.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      auto frame = decode_channel_frame(messages[i]);
      EXPECT_EQ(frame.kind, c.kinds[i]);
      EXPECT_EQ(frame.cols, 120);
      EXPECT_EQ(frame.rows, 40);
      EXPECT_EQ(messages[i].size(), 9 + frame.bytes.size());
    }
  }
}

TEST(OutputChannel, EmptyOutputIsOneMessageWithoutBytes) {
  OutputChannel channel;
  auto messages = number_output(channel, output(9, ""));
  // Without a message the host's number 9 would have no channel number, and the window could not
  // acknowledge it.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].size(), 5u);
  EXPECT_EQ(channel.ring.size(), 1u);
}

TEST(OutputChannel, ResizeTakesANumberButNoRingEntry) {
  OutputChannel channel;
  auto message = number_resize(channel, wire::TerminalSize{100, 30});
  auto frame = decode_channel_frame(message);
  EXPECT_EQ(frame.seq, 0u);
  EXPECT_EQ(frame.kind, 3);
  EXPECT_EQ(frame.cols, 100);
  EXPECT_EQ(frame.rows, 30);
  EXPECT_EQ(message.size(), 9u);
  // A resize has no host sequence number behind it, so there is nothing an acknowledgement could
  // translate to; the next output still starts at 1.
  EXPECT_TRUE(channel.ring.empty());
  EXPECT_EQ(channel.next_seq, 1u);
}

TEST(OutputChannel, AcknowledgementTranslatesToTheHostsNumber) {
  // The three outputs leave the ring entries (0, 10), (2, 11) and (3, 12).
  OutputChannel channel;
  (void)number_output(channel, output(10, std::string(100, 'a')));   // channel seq 0
  (void)number_output(channel, output(11, std::string(1000, 'b')));  // 1, 2
  (void)number_output(channel, output(12, std::string(10, 'c')));    // 3

  // Below every entry: nothing.
  OutputChannel untouched = channel;
  // In wrapping order 4294967295 is the number just before 0, so it is older than the three
  // entries; a plain comparison would take it for the newest and empty the ring.
  EXPECT_EQ(acknowledge(untouched, 4294967295u), std::nullopt);
  EXPECT_EQ(untouched.ring.size(), 3u);

  // Inside the second message: only the first is covered.
  EXPECT_EQ(acknowledge(channel, 1), 10u);
  EXPECT_EQ(channel.ring.size(), 2u);
  // Covering the rest at once gives the last one's host number.
  EXPECT_EQ(acknowledge(channel, 3), 12u);
  // An emptied ring makes a repeated acknowledgement give nothing, so the host is not told twice.
  EXPECT_TRUE(channel.ring.empty());
  EXPECT_EQ(acknowledge(channel, 3), std::nullopt);
}

TEST(OutputChannel, NumbersAndAcknowledgementsAcrossTheWrap) {
  OutputChannel channel;
  // Starting two numbers below the wrap, the 1000 bytes take 4294967294 and 4294967295 and the
  // next output takes 0. The ring then holds (4294967295, 100) and (0, 101).
  channel.next_seq = 4294967294u;
  auto first = number_output(channel, output(100, std::string(1000, 'w')));  // 4294967294, 4294967295
  auto second = number_output(channel, output(101, "x"));                    // 0
  EXPECT_EQ(decode_channel_frame(first[1]).seq, 4294967295u);
  EXPECT_EQ(decode_channel_frame(second[0]).seq, 0u);

  // An acknowledgement of 0 covers the pair numbered 4294967295 and its own.
  OutputChannel copy = channel;
  // The entry numbered 4294967295 must count as older than 0, though it is larger as a plain
  // number.
  EXPECT_EQ(acknowledge(copy, 0), 101u);
  EXPECT_TRUE(copy.ring.empty());
  // One of 4294967295 covers only the first.
  EXPECT_EQ(acknowledge(channel, 4294967295u), 100u);
  EXPECT_EQ(channel.ring.size(), 1u);
}

}  // namespace
}  // namespace velto::host_links
