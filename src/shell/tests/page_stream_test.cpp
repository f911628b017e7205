/*
 * Reads a page's stream with non-blocking GIO reads and compares the frames that come out with
 * those pushed directly or sent over a Channel. read_available gathers the bytes at hand,
 * frames_of cuts them into kind and body, and channel_body builds what a channel's JSON frame
 * should hold. Several tests turn on which page load a stream or channel belongs to: page_serial
 * and open both take the load's name, and a newer load replaces the earlier one for good.
 */
#include "src/shell/page_stream.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "src/shell/channel.h"

namespace velto::shell {
namespace {

struct Frame {
  int kind;
  std::string body;
  bool operator==(const Frame&) const = default;
};

// Prints the size of the body in place of its text, since some tests use very large ones.
std::ostream& operator<<(std::ostream& out, const Frame& frame) {
  return out << "{" << frame.kind << ", " << frame.body.size() << " bytes}";
}

// Low byte first: 07 00 00 00 reads as 7. The cast to uint8_t keeps a byte such as 0xff from
// becoming negative and filling the upper bits.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// Reads what the stream has now, without waiting. `eof` is set at the end of the stream.
std::string read_available(GInputStream* stream, bool* eof = nullptr, std::size_t chunk = 4096) {
  std::string bytes;
  std::vector<char> buffer(chunk);
  for (;;) {
    GError* error = nullptr;
    const gssize got = g_pollable_input_stream_read_nonblocking(
        G_POLLABLE_INPUT_STREAM(stream), buffer.data(), buffer.size(), nullptr, &error);
    if (got > 0) {
      bytes.append(buffer.data(), static_cast<std::size_t>(got));
      continue;
    }
    // A read of 0 is the end of the stream, while -1 is an error, which on an idle stream says
    // that the read would block. Both stop the loop, but only the first counts as the end.
    if (eof) *eof = got == 0;
    if (error) g_error_free(error);
    return bytes;
  }
}

std::vector<Frame> frames_of(const std::string& bytes) {
  std::vector<Frame> frames;
  std::size_t at = 0;
  while (bytes.size() - at >= 5) {
    const std::uint32_t size = u32_at(bytes, at);
    // The size counts the kind byte, so the body has size - 1 bytes and the next frame starts 4 +
    // size further on. A hello, of size 1, takes five bytes.
    frames.push_back({static_cast<std::uint8_t>(bytes[at + 4]), bytes.substr(at + 5, size - 1)});
    at += 4 + size;
  }
  EXPECT_EQ(at, bytes.size()) << "a frame was cut off";
  return frames;
}

std::string channel_body(std::uint32_t channel, std::string_view text) {
  std::string frame = encode_channel_frame(FrameKind::channel_json, channel,
                                           {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  // Without the five bytes of size and kind, what is left is the channel number in four bytes and
  // then the text, just as frames_of gives it.
  return frame.substr(5);
}

// Gives back the reference from open() at the end of the scope, also when an ASSERT leaves the
// test early.
struct StreamRef {
  GInputStream* stream;
  ~StreamRef() { g_object_unref(stream); }
};

TEST(PageStream, GreetsFirstThenDeliversInOrder) {
  auto page = PageStream::create();
  const auto serial = page->page_serial("load-1");
  ASSERT_TRUE(page->push(PageStream::k_any_page, encode_frame(FrameKind::event, R"({"event":"a"})")));
  const Channel channel{page, serial, 7};
  ASSERT_TRUE(channel.send_json_text(R"({"n":1})"));
  const std::uint8_t bytes[] = {0, 1, 2, 255};
  ASSERT_TRUE(channel.send_bytes(bytes));
  ASSERT_TRUE(channel.end());

  StreamRef reader{page->open("load-1")};
  // Channel bodies begin with the number 7 in four bytes; the end frame has nothing more. The
  // lengths 8 and 4 are spelled out because the literals hold zero bytes, where a plain C string
  // would stop.
  const std::vector<Frame> expected = {
      {0, ""},
      {1, R"({"event":"a"})"},
      {2, channel_body(7, R"({"n":1})")},
      {3, std::string{"\x07\0\0\0\0\x01\x02\xff", 8}},
      {4, std::string{"\x07\0\0\0", 4}},
  };
  EXPECT_EQ(frames_of(read_available(reader.stream)), expected);
  // Starts as true, so that false afterwards can only come from the read.
  bool eof = true;
  EXPECT_EQ(read_available(reader.stream, &eof), "");
  EXPECT_FALSE(eof) << "an idle stream waits, it does not end";
}

TEST(PageStream, ANewPageLoadNeverGetsTheChannelsOfAnEarlierOne) {
  auto page = PageStream::create();
  const Channel old_channel{page, page->page_serial("load-1"), 1};
  StreamRef first{page->open("load-1")};
  (void)read_available(first.stream);
  // Accepted but not read before the load ends. It must vanish, while the event for any page goes
  // on to load-2.
  ASSERT_TRUE(old_channel.send_json_text("1"));
  page->detach();  // the next document commits
  ASSERT_TRUE(page->push(PageStream::k_any_page, encode_frame(FrameKind::event, "{}")));
  StreamRef second{page->open("load-2")};
  EXPECT_FALSE(old_channel.send_json_text("2")) << "the channel's page load is gone";
  // Has the same number, 1, as the old channel, so a frame left over from that one would pass for
  // the new channel's.
  const Channel new_channel{page, page->page_serial("load-2"), 1};
  ASSERT_TRUE(new_channel.send_json_text("3"));
  const std::vector<Frame> expected = {{0, ""}, {1, "{}"}, {2, channel_body(1, "3")}};
  EXPECT_EQ(frames_of(read_available(second.stream)), expected);
  bool eof = false;
  (void)read_available(first.stream, &eof);
  EXPECT_TRUE(eof) << "the earlier stream has ended";
}

TEST(PageStream, ALateCallOfAReplacedLoadTakesNothingFromTheLoadThatReplacedIt) {
  // The page was reloaded while the old document still had calls on their way; they arrive afterwards.
  auto page = PageStream::create();
  (void)page->page_serial("load-1");
  StreamRef first{page->open("load-1")};
  (void)read_available(first.stream);
  // Opening for load-2 is enough to replace load-1, with no detach() before it.
  StreamRef second{page->open("load-2")};
  const Channel before{page, page->page_serial("load-2"), 1};
  const Channel late{page, page->page_serial("load-1"), 9};
  EXPECT_FALSE(late.send_json_text("\"late\"")) << "the replaced load got a live channel";
  StreamRef late_stream{page->open("load-1")};
  bool eof = false;
  EXPECT_EQ(read_available(late_stream.stream, &eof), "");
  EXPECT_TRUE(eof) << "the replaced load's late stream should end at once";
  // Two late requests have named load-1 by now, and load-2 must still be the current one: channels
  // made before and after them both send.
  const Channel after{page, page->page_serial("load-2"), 2};
  ASSERT_TRUE(before.send_json_text("1"));
  ASSERT_TRUE(page->push(PageStream::k_any_page, encode_frame(FrameKind::event, "{}")));
  ASSERT_TRUE(after.send_json_text("2"));
  const std::vector<Frame> expected = {
      {0, ""}, {2, channel_body(1, "1")}, {1, "{}"}, {2, channel_body(2, "2")}};
  EXPECT_EQ(frames_of(read_available(second.stream)), expected);
}

TEST(PageStream, TheStreamOfAnEarlierLoadReadsNothingOfTheNextOne) {
  // The new document calls before the web view has closed the old document's stream.
  auto page = PageStream::create();
  StreamRef old_stream{page->open("load-1")};
  (void)read_available(old_stream.stream);
  // Asking for the serial already makes load-2 the current load, though its stream is not open
  // yet.
  const Channel channel{page, page->page_serial("load-2"), 4};
  ASSERT_TRUE(channel.send_json_text("\"for load 2\""));
  bool eof = true;
  EXPECT_EQ(read_available(old_stream.stream, &eof), "");
  // The old stream merely idles at this point; it ends once load-2 opens its own.
  EXPECT_FALSE(eof);
  StreamRef new_stream{page->open("load-2")};
  const std::vector<Frame> expected = {{0, ""}, {2, channel_body(4, "\"for load 2\"")}};
  EXPECT_EQ(frames_of(read_available(new_stream.stream)), expected);
  (void)read_available(old_stream.stream, &eof);
  EXPECT_TRUE(eof);
}

TEST(PageStream, ReopeningDropsAFrameThatWasReadInPart) {
  auto page = PageStream::create();
  StreamRef first{page->open("load-1")};
  (void)read_available(first.stream);
  ASSERT_TRUE(page->push(PageStream::k_any_page, encode_frame(FrameKind::event, "partly read")));
  ASSERT_TRUE(page->push(PageStream::k_any_page, encode_frame(FrameKind::event, "whole")));
  // Three bytes of the first frame go to the old reader. A new reader would take the rest for the
  // start of a frame, so that frame is dropped whole and the next one kept.
  char head[3];
  ASSERT_EQ(g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(first.stream), head, sizeof head,
                                                     nullptr, nullptr),
            3);
  StreamRef second{page->open("load-1")};
  const std::vector<Frame> expected = {{0, ""}, {1, "whole"}};
  EXPECT_EQ(frames_of(read_available(second.stream)), expected);
}

TEST(PageStream, HandsOutNoMoreThanItsReadLimitAtATimeWhateverTheBuffer) {
  auto page = PageStream::create();
  StreamRef reader{page->open("load-1")};
  // More than three full reads can carry, so this frame has to arrive in at least four pieces.
  const std::string big(3 * PageStream::k_read_limit + 10, 'x');
  ASSERT_TRUE(page->push(PageStream::k_any_page, encode_frame(FrameKind::event, big)));
  ASSERT_TRUE(page->push(PageStream::k_any_page, encode_frame(FrameKind::event, "after")));
  std::string bytes;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const gssize got = g_pollable_input_stream_read_nonblocking(
        G_POLLABLE_INPUT_STREAM(reader.stream), buffer.data(), buffer.size(), nullptr, nullptr);
    if (got <= 0) break;
    EXPECT_LE(static_cast<std::size_t>(got), PageStream::k_read_limit);
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  const std::vector<Frame> expected{{0, ""}, {1, big}, {1, "after"}};
  EXPECT_EQ(frames_of(bytes), expected);
}

TEST(PageStream, RefusesPastItsBoundAndAfterClosing) {
  auto page = PageStream::create();
  // With five header bytes each, four such frames come to more than the limit, so the fourth is
  // refused. The refusal does not block the queue: a small frame still fits after it.
  const std::string big(PageStream::k_queue_limit / 4, 'x');
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(page->push(PageStream::k_any_page, encode_frame(FrameKind::event, big)));
  EXPECT_FALSE(page->push(PageStream::k_any_page, encode_frame(FrameKind::event, big)));
  EXPECT_TRUE(page->push(PageStream::k_any_page, encode_frame(FrameKind::event, "small")));
  StreamRef reader{page->open("load-1")};
  page->close();
  EXPECT_FALSE(page->push(PageStream::k_any_page, encode_frame(FrameKind::event, "late")));
  bool eof = false;
  // close() drops what was queued, so the reader ends without the hello or the three big frames.
  EXPECT_EQ(read_available(reader.stream, &eof), "");
  EXPECT_TRUE(eof);
  EXPECT_EQ(page->queued_bytes(), 0u);
}

TEST(PageStream, KeepsEachSendersOrderAcrossThreads) {
  auto page = PageStream::create();
  const auto serial = page->page_serial("load-1");
  StreamRef reader{page->open("load-1")};
  constexpr int k_threads = 4, k_messages = 2000;
  std::vector<std::thread> senders;
  for (int t = 0; t < k_threads; ++t) {
    senders.emplace_back([&, t] {
      const Channel channel{page, serial, static_cast<std::uint32_t>(t)};
      for (int i = 0; i < k_messages; ++i) ASSERT_TRUE(channel.send_json_text(std::to_string(i)));
    });
  }
  std::string bytes;
  // Keeps a lost frame from hanging the test, as the loop otherwise waits for 8001 frames: one
  // hello and 4 x 2000 messages.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
  std::vector<int> next(k_threads, 0);
  std::size_t frames = 0;
  while (frames < 1 + k_threads * k_messages && std::chrono::steady_clock::now() < deadline) {
    bytes += read_available(reader.stream, nullptr, 700);  // odd reads cut frames anywhere
    std::size_t at = 0;
    // A frame is taken only once it is whole; a cut one stays in `bytes` for the next read to
    // complete.
    while (bytes.size() - at >= 5 && bytes.size() - at >= 4 + u32_at(bytes, at)) {
      const std::uint32_t size = u32_at(bytes, at);
      if (bytes[at + 4] == 2) {
        const std::uint32_t channel = u32_at(bytes, at + 5);
        ASSERT_LT(channel, static_cast<std::uint32_t>(k_threads));
        // Size, kind and channel take 4 + 1 + 4 = 9 bytes, and the text has size - 5: "1999" gives
        // a size of 9 and four characters. `next` counts per channel, since no order is set
        // between threads.
        EXPECT_EQ(bytes.substr(at + 9, size - 5), std::to_string(next[channel]));
        ++next[channel];
      }
      ++frames;
      at += 4 + size;
    }
    bytes.erase(0, at);
    std::this_thread::yield();
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(frames, 1u + k_threads * k_messages);
}

TEST(Channel, SendsNothingOnceItsWindowIsGone) {
  auto page = PageStream::create();
  const Channel channel{page, page->page_serial("load-1"), 3};
  // The channel outlives the page here, and sending has to fail instead of reaching for a stream
  // that is gone.
  page.reset();
  EXPECT_FALSE(channel.send_json_text("1"));
  EXPECT_FALSE(channel.end());
}

}  // namespace
}  // namespace velto::shell
