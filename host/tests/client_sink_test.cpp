// The client queue: its 64 MiB bound, frame encoding, coalesced program
// statuses, and the writer that drains it.
#include "host/client_sink.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "host/base/socket.h"
#include "host/client_writer.h"
#include "host/tests/sink_probe.h"
#include "host/wire/frames.h"
#include "tests/support/log_capture.h"
#include "tests/support/stalled_take.h"

namespace velto::test {
namespace {

using host::ClientSink;
using host::ClientWriter;
using host::OutputPiece;

constexpr size_t mib = 1024 * 1024;
// An output piece of n bytes is a frame of 5 + 12 + n bytes.
constexpr size_t output_overhead = 17;

OutputPiece piece_of(size_t bytes, uint64_t stream = 1, uint32_t seq = 0) {
  return OutputPiece{std::string(bytes, 'x'), stream, seq, std::nullopt};
}

wire::ProgramStatus status_of(std::string terminal, std::string title) {
  wire::ProgramRecord record;
  record.id = "agent";
  record.state = wire::ProgramState::working;
  record.title = std::move(title);
  return wire::ProgramStatus{std::move(terminal), {record}, true};
}

// A socket pair: the writer's end and the test's end.
struct Pair {
  host::base::UniqueFd writer_end;
  host::base::UniqueFd test_end;
  Pair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    writer_end = host::base::UniqueFd::adopt(fds[0]);
    test_end = host::base::UniqueFd::adopt(fds[1]);
  }
  std::unique_ptr<host::SocketClientOutput> output() {
    return std::make_unique<host::SocketClientOutput>(std::move(writer_end));
  }
  std::string read_all() {
    EXPECT_TRUE(host::base::set_receive_timeout(test_end.get(), std::chrono::milliseconds{10'000}));
    std::string bytes;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(test_end.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return bytes;
      bytes.append(buffer, static_cast<size_t>(n));
    }
  }
};

size_t count_logged(const LogCapture& log, std::string_view text) {
  size_t count = 0;
  for (const auto& record : log.records()) count += record.text == text;
  return count;
}

// The payloads of the frames in a byte string.
std::vector<std::string> split_frames(std::string_view bytes) {
  std::vector<std::string> payloads;
  while (bytes.size() >= 5) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
    payloads.emplace_back(bytes.substr(5, length));
    bytes.remove_prefix(std::min(bytes.size(), 5 + size_t{length}));
  }
  return payloads;
}

// ---------------------------------------------------------------------------
// The 64 MiB bound (no writer runs, so nothing leaves the queue)

struct BacklogCase {
  const char* name;
  std::vector<size_t> frames;  // frame sizes, in bytes
  bool last_queued;
};

class Backlog : public ::testing::TestWithParam<BacklogCase> {};

TEST_P(Backlog, BoundIsSixtyFourMebibytes) {
  LogCapture log;
  auto sink = ClientSink::make();
  const auto& frames = GetParam().frames;
  for (size_t i = 0; i + 1 < frames.size(); ++i)
    ASSERT_TRUE(sink->queue_output(piece_of(frames[i] - output_overhead)));
  EXPECT_EQ(sink->queue_output(piece_of(frames.back() - output_overhead)), GetParam().last_queued);
  EXPECT_EQ(sink->is_dead(), !GetParam().last_queued);
  EXPECT_EQ(count_logged(log, "a client is too far behind: it is served no more"),
            GetParam().last_queued ? 0u : 1u);
  if (!GetParam().last_queued) {
    // A dead client is not served, and not warned about again.
    EXPECT_FALSE(sink->queue_output(piece_of(1)));
    EXPECT_FALSE(sink->queue_reply(1, wire::ReplyResult{wire::Response{wire::response::Done{}}}));
    EXPECT_EQ(count_logged(log, "a client is too far behind: it is served no more"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Backlog,
    ::testing::Values(BacklogCase{"Exactly", {16 * mib, 16 * mib, 16 * mib, 16 * mib}, true},
                      BacklogCase{"OneByteMore", {16 * mib, 16 * mib, 16 * mib, 16 * mib + 1}, false},
                      BacklogCase{
                          "SmallFrameOverTheTop", {16 * mib, 16 * mib, 16 * mib, 16 * mib, 17}, false}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(FrameBound, PayloadOfSixteenMebibytesIsFramedOneByteMoreKillsTheClient) {
  LogCapture log;
  auto sink = ClientSink::make();
  EXPECT_TRUE(sink->queue_output(piece_of(16 * mib - 12)));  // payload: 12-byte header + bytes
  EXPECT_FALSE(sink->is_dead());
  EXPECT_FALSE(sink->queue_output(piece_of(16 * mib - 11)));
  EXPECT_TRUE(sink->is_dead());
  EXPECT_EQ(count_logged(log, "a message to a client could not be written: a frame of 16777217 bytes"), 1u);
}

// ---------------------------------------------------------------------------
// Encoding, as the writer puts it on the wire

TEST(Encoding, OutputFramesByteForByte) {
  Pair pair;
  auto sink = ClientSink::make();
  ASSERT_TRUE(sink->queue_output(OutputPiece{"hello", 7, 3, std::nullopt}));
  ASSERT_TRUE(sink->queue_output(OutputPiece{"ab", 7, 4, OutputPiece::Replayed{{80, 24}, true}}));
  ClientWriter writer{sink->queue(), pair.output()};
  sink.reset();
  writer.join();
  std::string expected{"\x11\x00\x00\x00\x02\x07\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00hello", 22};
  expected += std::string{
      "\x13\x00\x00\x00\x03\x07\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x50\x00\x18\x00\x01"
      "ab",
      24};
  EXPECT_EQ(pair.read_all(), expected);
}

// ---------------------------------------------------------------------------
// Program statuses

struct CoalescingCase {
  const char* name;
  bool flags[3];
  bool replayed;
};

class Coalescing : public ::testing::TestWithParam<CoalescingCase> {};

TEST_P(Coalescing, NewestStatusWinsAndIsReplayedOnlyIfAllWere) {
  Pair pair;
  auto sink = ClientSink::make();
  // The writer is not running yet: it is busy, as far as the sink can tell.
  for (int i = 0; i < 3; ++i)
    sink->send_program_status(status_of("t1", "step " + std::to_string(i)), GetParam().flags[i]);
  sink->send_program_status(status_of("t2", "other"), false);
  ClientWriter writer{sink->queue(), pair.output()};
  sink.reset();
  writer.join();

  std::vector<wire::event::ProgramStatus> statuses;
  for (const auto& payload : split_frames(pair.read_all())) {
    auto message = wire::decode_host_json(payload);
    ASSERT_TRUE(message);
    const auto& event = std::get<wire::host_json::EventMessage>(*message).event;
    statuses.push_back(std::get<wire::event::ProgramStatus>(event));
  }
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].status, status_of("t1", "step 2"));
  EXPECT_EQ(statuses[0].replayed, GetParam().replayed);
  EXPECT_EQ(statuses[1].status.terminal_id, "t2");
}

INSTANTIATE_TEST_SUITE_P(Flags, Coalescing,
                         ::testing::Values(CoalescingCase{"AllReplayed", {true, true, true}, true},
                                           CoalescingCase{"FirstLive", {false, true, true}, false},
                                           CoalescingCase{"MiddleLive", {true, false, true}, false},
                                           CoalescingCase{"LastLive", {true, true, false}, false}),
                         [](const auto& info) { return std::string{info.param.name}; });

// ---------------------------------------------------------------------------
// Writer

TEST(Writer, DrainsTheQueueAfterTheSinkIsGoneThenCloses) {
  Pair pair;
  auto sink = ClientSink::make();
  ClientWriter writer{sink->queue(), pair.output()};
  for (uint64_t id = 1; id <= 3; ++id)
    ASSERT_TRUE(sink->queue_reply(id, wire::ReplyResult{wire::Response{wire::response::Done{}}}));
  sink.reset();
  writer.join();
  std::string bytes = pair.read_all();  // ends at the writer's close
  EXPECT_EQ(bytes.size(),
            3 * (5 + std::string{R"({"type":"reply","id":1,"reply":{"Ok":{"type":"done"}}})"}.size()));
}

// The writer takes what is queued at once and writes runs of frames with one call each: more than one run's
// bound of bytes and of pieces, split by a status, must still arrive whole and in order, also when the socket
// takes each call only in part.
TEST(Writer, GathersQueuedFramesIntoFewWritesInOrder) {
  Pair pair;
  int small = 16 * 1024;
  ASSERT_EQ(::setsockopt(pair.writer_end.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  auto sink = ClientSink::make();
  constexpr uint32_t pieces = 600;
  constexpr size_t piece_bytes = 3000;  // 600 pieces: past 512 KiB and past 256 pieces per run
  for (uint32_t seq = 0; seq < pieces; ++seq) {
    ASSERT_TRUE(sink->queue_output(
        OutputPiece{std::string(piece_bytes, static_cast<char>('a' + seq % 26)), 1, seq, std::nullopt}));
    if (seq == 300) sink->send_program_status(status_of("t1", "halfway"), false);
  }
  ClientWriter writer{sink->queue(), pair.output()};
  auto queue = sink->queue();
  sink.reset();
  const std::vector<std::string> frames = split_frames(pair.read_all());
  writer.join();

  ASSERT_EQ(frames.size(), pieces + 1);
  uint32_t seq = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 301) {
      EXPECT_EQ(frames[i].front(), '{');  // the status, where it was queued
      continue;
    }
    ASSERT_EQ(frames[i].size(), 12 + piece_bytes);
    uint32_t got = 0;
    for (int b = 3; b >= 0; --b) got = got << 8 | static_cast<uint8_t>(frames[i][8 + static_cast<size_t>(b)]);
    EXPECT_EQ(got, seq);
    EXPECT_EQ(frames[i].substr(12), std::string(piece_bytes, static_cast<char>('a' + seq % 26)));
    ++seq;
  }
  EXPECT_EQ(queue->backlog.load(), 0u);
}

// An output that takes only the first few bytes of a frame written in place,
// and only once the test lets it: meanwhile other frames come.
class SlowStart final : public host::DirectOutput, public velto::test::StalledTake {
 public:
  size_t write_now(std::string_view bytes) override { return take(bytes); }
};

// A frame written in place while others come: its rest goes out before them,
// and the receiver waits for the sender that writes.
TEST(Channel, TheRestOfAFrameWrittenInPlaceGoesBeforeLaterItems) {
  host::ClientChannel channel;
  SlowStart output;
  channel.serve(&output);
  size_t first_written = 0;
  std::thread sender{[&] { EXPECT_TRUE(channel.send_frame("first frame", first_written)); }};
  output.wait_entered();
  size_t second_written = 0;
  EXPECT_TRUE(channel.send_frame("second frame", second_written));
  EXPECT_TRUE(channel.send(host::StatusKey{"t1"}));
  output.release();
  sender.join();
  EXPECT_EQ(first_written, 3u);
  EXPECT_EQ(second_written, 0u);

  std::deque<host::ClientQueueItem> items;
  std::stop_source stop;
  ASSERT_TRUE(channel.receive_all(stop.get_token(), items));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(output.written() + std::get<std::string>(items[0]) + std::get<std::string>(items[1]),
            "first framesecond frame");
  EXPECT_TRUE(std::holds_alternative<host::StatusKey>(items[2]));
  channel.stop_serving();
}

// The receiver already waits while a frame is written in place and another
// comes meanwhile: the end of the in-place write wakes it for what is queued.
TEST(Channel, AReceiverWaitingThroughAnInPlaceWriteGetsWhatCameMeanwhile) {
  host::ClientChannel channel;
  SlowStart output;
  channel.serve(&output);
  std::deque<host::ClientQueueItem> items;
  std::stop_source stop;
  auto received =
      std::async(std::launch::async, [&] { return channel.receive_all(stop.get_token(), items); });
  size_t written = 0;
  std::thread sender{[&] { EXPECT_TRUE(channel.send_frame("first frame", written)); }};
  output.wait_entered();
  size_t queued = 0;
  EXPECT_TRUE(channel.send_frame("second frame", queued));
  output.release();
  sender.join();
  const bool woken = received.wait_for(std::chrono::seconds{10}) == std::future_status::ready;
  // Closing lets a receiver that was never woken go, so that the failure ends the test.
  if (!woken) channel.close_sending();
  ASSERT_TRUE(woken) << "the waiting receiver was never woken";
  ASSERT_TRUE(received.get());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(output.written() + std::get<std::string>(items[0]) + std::get<std::string>(items[1]),
            "first framesecond frame");
  channel.stop_serving();
}

// An output that takes every byte at once.
class TakesAll final : public host::DirectOutput {
 public:
  size_t write_now(std::string_view bytes) override {
    m_written += bytes;
    return bytes.size();
  }
  const std::string& written() const { return m_written; }

 private:
  std::string m_written;
};

// A client of the host's own process: it has handled `handled` bytes of its transport.
class Receiver final : public host::FrameReceiver {
 public:
  uint64_t handled() const override { return m_handled; }
  bool take(std::string_view frame) override {
    if (!m_takes) return false;
    m_taken += frame;
    return true;
  }
  uint64_t m_handled = 0;
  bool m_takes = true;
  std::string m_taken;
};

struct DirectCase {
  const char* name;
  bool reader_caught_up;  // the client has handled what the transport carried before
  bool takes;
  bool may_go_directly;
  bool expect_direct;
};

class Direct : public ::testing::TestWithParam<DirectCase> {};

// A frame overtakes nothing the transport still carries: it goes to the
// receiver only when the client has handled every byte written before.
TEST_P(Direct, AFrameGoesToTheReceiverOnlyWhenNothingIsOnItsWay) {
  const DirectCase& c = GetParam();
  host::ClientChannel channel;
  TakesAll output;
  channel.serve(&output);
  auto receiver = std::make_shared<Receiver>();
  receiver->m_takes = c.takes;
  channel.receive_directly(receiver);
  size_t written = 0;
  // Before it, a frame that may not go directly: it goes through the transport.
  ASSERT_TRUE(channel.send_frame("earlier", written));
  EXPECT_EQ(channel.transported(), 7u);
  if (c.reader_caught_up) receiver->m_handled = 7;

  ASSERT_TRUE(channel.send_frame("echo", written, c.may_go_directly));
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(receiver->m_taken, c.expect_direct ? "echo" : "");
  EXPECT_EQ(output.written(), c.expect_direct ? "earlier" : "earlierecho");
  EXPECT_EQ(channel.transported(), c.expect_direct ? 7u : 11u);
  channel.stop_serving();
}

INSTANTIATE_TEST_SUITE_P(Channel, Direct,
                         ::testing::Values(DirectCase{"CaughtUp", true, true, true, true},
                                           DirectCase{"ReaderBehind", false, true, true, false},
                                           DirectCase{"ReceiverRefuses", true, false, true, false},
                                           DirectCase{"NotForTheReceiver", true, true, false, false}),
                         [](const auto& info) { return std::string{info.param.name}; });

// What the writer writes counts as carried by the transport, as frames written
// in place do: a receiver that has not handled it gets nothing directly.
TEST(Writer, CountsWhatItWritesForTheReceiver) {
  Pair pair;
  auto sink = ClientSink::make();
  auto receiver = std::make_shared<Receiver>();
  sink->queue()->channel.receive_directly(receiver);
  ClientWriter writer{sink->queue(), pair.output()};
  ASSERT_TRUE(sink->queue_output(piece_of(10)));
  const uint64_t frame_bytes = 10 + output_overhead;
  ASSERT_TRUE(eventually([&] { return sink->queue()->channel.transported() == frame_bytes; }));
  ASSERT_TRUE(sink->queue_live_output(1, 1, "echo", true));
  EXPECT_EQ(receiver->m_taken, "");
  EXPECT_TRUE(
      eventually([&] { return sink->queue()->channel.transported() == frame_bytes + 4 + output_overhead; }));
  auto queue = sink->queue();
  sink.reset();
  EXPECT_EQ(split_frames(pair.read_all()).size(), 2u);
  writer.join();
  EXPECT_EQ(queue->backlog.load(), 0u);
}

// Output written in place by its producer leaves nothing counted against the
// client's bound, as output the writer wrote does.
TEST(Writer, OutputWrittenInPlaceLeavesNoBacklog) {
  Pair pair;
  auto sink = ClientSink::make();
  ClientWriter writer{sink->queue(), pair.output()};
  for (uint32_t seq = 0; seq < 50; ++seq) {
    ASSERT_TRUE(sink->queue_live_output(1, seq, "echo"));
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  auto queue = sink->queue();
  sink.reset();
  EXPECT_EQ(split_frames(pair.read_all()).size(), 50u);
  writer.join();
  EXPECT_EQ(queue->backlog.load(), 0u);
}

TEST(Writer, AfterAFailedWriteNothingIsQueued) {
  Pair pair;
  auto sink = ClientSink::make();
  ClientWriter writer{sink->queue(), pair.output()};
  pair.test_end.reset();  // the client is gone
  EXPECT_TRUE(eventually([&] {
    sink->queue_output(piece_of(10));
    return sink->is_dead();
  }));
  EXPECT_FALSE(sink->queue_message(host::OutgoingMessage{wire::HostJson{wire::host_json::Unknown{}}}));
  EXPECT_FALSE(sink->queue_reply(1, wire::ReplyResult{wire::Response{wire::response::Done{}}}));
  EXPECT_FALSE(sink->queue_output(piece_of(1)));
  uint64_t backlog = sink->queue()->backlog.load();
  sink->send_program_status(status_of("t", "x"), false);
  EXPECT_EQ(sink->queue()->backlog.load(), backlog);
}

}  // namespace
}  // namespace velto::test
