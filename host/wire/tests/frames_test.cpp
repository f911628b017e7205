// Frames on a host connection: the size limit on both sides, end of stream
// against a broken frame, kinds a reader skips, frames that arrive in pieces,
// and the output header split.
#include "host/wire/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/wire/greetings.h"
#include "tests/support/byte_streams.h"

namespace velto::host::wire {
namespace {

using base::IoErrorKind;
using test::PieceReader;
using test::StringWriter;

std::string header(uint32_t length, uint8_t kind) {
  return test::frame_header(length, kind);
}
std::string frame(uint8_t kind, std::string_view payload) {
  return test::frame_bytes(kind, payload);
}

// The limit counts the payload without the five header bytes. A payload of exactly 16777216 bytes
// passes, which makes 16777221 bytes on the wire.
TEST(Frames, WritesAndReadsThePayloadAtTheLimit) {
  const std::string payload(max_frame_payload, 'a');
  StringWriter writer;
  ASSERT_TRUE(write_frame(writer, payload).ok());
  ASSERT_EQ(writer.bytes().size(), max_frame_payload + 5);
  EXPECT_EQ(writer.bytes().substr(0, 5), header(16777216, 1));

  // The whole frame is offered as a single piece here; delivery in small pieces has its own test
  // below.
  PieceReader reader{{writer.bytes()}};
  auto read = read_frame(reader);
  ASSERT_TRUE(read.ok()) << read.error().text();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->kind, 1);
  // Comparing inside EXPECT_TRUE keeps a failure short, where EXPECT_EQ would print two strings of
  // 16 MiB.
  EXPECT_TRUE((*read)->payload == payload);
}

TEST(Frames, RefusesOneByteOverTheLimitOnBothSides) {
  StringWriter writer;
  auto written = write_frame(writer, std::string(max_frame_payload + 1, 'a'));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, IoErrorKind::invalid_data);
  EXPECT_EQ(written.error().text(), "a frame of 16777217 bytes");
  EXPECT_TRUE(writer.bytes().empty()) << "nothing may be sent";

  // Only the header is there: the reader must refuse before it wants the payload.
  PieceReader reader{{header(16777217, 1)}};
  // If the payload were awaited before the length is checked, the stream would run out and the
  // error would be unexpected_eof instead of invalid_data. Checking first also means that a peer's
  // length field cannot cause a larger read than the limit.
  auto read = read_frame(reader);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, IoErrorKind::invalid_data);
  EXPECT_EQ(read.error().text(), "a frame of 16777217 bytes");
  EXPECT_TRUE(reader.drained());

  std::string out;
  // The twelve bytes of stream and sequence number count towards the payload: 12 + (16777216 - 11)
  // is 16777217, one over. The refusal must come before anything is appended, because the caller's
  // string may already hold earlier frames.
  auto appended =
      append_output_frame(out, 1, 1, std::nullopt, false, std::string(max_frame_payload - 11, 'x'));
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error().text(), "a frame of 16777217 bytes");
  EXPECT_TRUE(out.empty());
}

TEST(Frames, EmptyPayloadIsAFrameOfFiveBytes) {
  StringWriter writer;
  ASSERT_TRUE(write_frame(writer, "").ok());
  EXPECT_EQ(writer.bytes(), header(0, 1));

  // read_frame hands back kind 3 as it finds it. Here it does not look for the output header that
  // parse_output_frame would demand, so an empty payload is fine at this level.
  PieceReader reader{{header(0, 3)}};
  auto read = read_frame(reader);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->kind, 3);
  EXPECT_TRUE((*read)->payload.empty());
}

// A stream that ends on a frame boundary is a normal end, reported as success without a value.
// Once a single header byte has arrived, the end is unexpected_eof, and a caller can tell a closed
// connection from a cut one.
TEST(Frames, EndOfStreamOnlyBetweenFrames) {
  struct Case {
    const char* name;
    std::string bytes;
    bool clean_end;
  };
  const std::string whole = frame(1, "{}");
  // The last row has a complete header that promises ten bytes and delivers none, so a full header
  // alone does not count as a boundary.
  const Case cases[] = {
      {"nothing at all", "", true},
      {"after a whole frame", whole, true},
      {"after three header bytes", header(10, 1).substr(0, 3), false},
      {"after four header bytes", header(10, 1).substr(0, 4), false},
      {"inside the payload", header(10, 1) + "abc", false},
      {"right after the header", header(10, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PieceReader reader{{c.bytes}};
    // The whole frame has to be consumed first, so that the read under test starts right behind
    // it.
    if (c.bytes == whole) {
      ASSERT_TRUE(read_frame(reader).ok());
    }
    auto read = read_frame(reader);
    if (c.clean_end) {
      ASSERT_TRUE(read.ok()) << read.error().text();
      EXPECT_FALSE(read->has_value());
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().kind, IoErrorKind::unexpected_eof);
    }
  }
}

TEST(Frames, BytesArrivingOneAtATimeFormTheSameFrames) {
  // The second payload is twelve zero bytes plus "out", 15 in all. read_frame returns it unsplit.
  const std::string bytes = frame(1, R"({"type":"unknown"})") + frame(2, std::string(12, '\0') + "out");
  auto reader = PieceReader::bytewise(bytes);
  auto first = read_frame(reader);
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ((*first)->kind, 1);
  EXPECT_EQ((*first)->payload, R"({"type":"unknown"})");
  auto second = read_frame(reader);
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_EQ((*second)->kind, 2);
  EXPECT_EQ((*second)->payload.size(), 15u);
  auto end = read_frame(reader);
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
  // One byte per read needs as many reads as there are bytes, and finding the end takes at least
  // one more.
  EXPECT_GT(reader.reads(), bytes.size());
}

TEST(Frames, ReadersSkipAKindTheyDoNotHandle) {
  // The unhandled frame comes first, so a reader must step over its full payload to find the start
  // of the next header. Losing count by one byte would make the JSON frame unreadable.
  const std::string bytes = frame(7, "whatever this is") + frame(1, R"({"type":"unknown"})");
  {
    auto reader = PieceReader::bytewise(bytes);
    auto json = read_json_frame(reader);
    ASSERT_TRUE(json.ok() && json->has_value());
    EXPECT_EQ(**json, R"({"type":"unknown"})");
  }
  {
    PieceReader reader{{bytes}};
    auto message = read_host_message(reader);
    ASSERT_TRUE(message.ok() && message->has_value()) << (message ? "" : message.error().text());
    ASSERT_TRUE(std::holds_alternative<HostJson>(**message));
    EXPECT_TRUE(std::holds_alternative<host_json::Unknown>(std::get<HostJson>(**message)));
  }
}

// Builds the header by hand, lowest byte first, so that the parser is checked against a layout
// that does not come from the writer.
std::string output_header(uint64_t stream, uint32_t seq) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((stream >> (8 * i)) & 0xFF));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((seq >> (8 * i)) & 0xFF));
  return out;
}

TEST(OutputFrames, HeaderLengthsDecide) {
  struct Case {
    const char* name;
    size_t length;
    bool with_size;
    bool ok;
  };
  // Kind 2 needs 8 bytes of stream and 4 of sequence number, 12 in all. Kind 3 adds two 2-byte
  // sizes and one mark byte, which makes 17; at 16 just the mark is missing. A frame of exactly
  // the header length is valid and has empty data.
  const Case cases[] = {
      {"kind 2, 11 bytes", 11, false, false}, {"kind 2, 12 bytes", 12, false, true},
      {"kind 3, 12 bytes", 12, true, false},  {"kind 3, 16 bytes", 16, true, false},
      {"kind 3, 17 bytes", 17, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_output_frame(std::string(c.length, '\0'), c.with_size);
    if (c.ok) {
      ASSERT_TRUE(parsed.ok());
      EXPECT_TRUE(parsed->data().empty());
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().kind, IoErrorKind::invalid_data);
      EXPECT_EQ(parsed.error().text(), "an output frame without its header");
    }
  }
}

TEST(OutputFrames, SplitsTheHeaderLittleEndian) {
  // No two bytes within a number are equal, so a swapped order changes the result. The high bits
  // set in the sequence number would also reveal a byte widened with its sign.
  std::string live = output_header(0x0102030405060708, 0xA0B0C0D0) + "hello";
  auto parsed = parse_output_frame(live, false);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->stream, 0x0102030405060708u);
  EXPECT_EQ(parsed->seq, 0xA0B0C0D0u);
  EXPECT_FALSE(parsed->size.has_value());
  EXPECT_FALSE(parsed->last.has_value());
  EXPECT_EQ(parsed->data(), "hello");

  for (uint8_t mark : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(mark));
    // The length 4 is needed because the literal contains zero bytes and would otherwise end after
    // the first character. 50 00 reads as 80 columns and 18 00 as 24 rows.
    std::string replay =
        output_header(9, 4) + std::string{"\x50\x00\x18\x00", 4} + static_cast<char>(mark) + "kept";
    auto piece = parse_output_frame(replay, true);
    ASSERT_TRUE(piece.ok());
    ASSERT_TRUE(piece->size.has_value());
    EXPECT_EQ(piece->size->cols, 80);
    EXPECT_EQ(piece->size->rows, 24);
    // Any mark other than 0 means last, as the 2 shows. The left side is an optional, and an empty
    // one is not equal to false, so this also proves that a mark of 0 yields a value, unlike a
    // live frame, which has none.
    EXPECT_EQ(piece->last, mark != 0);
    EXPECT_EQ(piece->data(), "kept");
  }
}

TEST(OutputFrames, WhatTheWriterBuildsReadsBack) {
  std::string bytes;
  // Both frames go into the same string, so the second call must append behind the first and leave
  // it untouched.
  ASSERT_TRUE(append_output_frame(bytes, 5, 6, std::nullopt, false, "live").ok());
  ASSERT_TRUE(append_output_frame(bytes, 5, 7, TerminalSize{132, 43}, true, "").ok());
  // Without a size the frame is of kind 2, and its length is 12 header bytes plus the 4 of "live".
  EXPECT_EQ(bytes.substr(0, 5), header(16, 2));

  PieceReader reader{{bytes}};
  auto live = read_host_message(reader);
  ASSERT_TRUE(live.ok() && live->has_value());
  const auto& first = std::get<OutputFrame>(**live);
  EXPECT_EQ(first.stream, 5u);
  EXPECT_EQ(first.seq, 6u);
  EXPECT_EQ(first.data(), "live");
  EXPECT_FALSE(first.size.has_value());

  auto replay = read_host_message(reader);
  ASSERT_TRUE(replay.ok() && replay->has_value());
  const auto& last = std::get<OutputFrame>(**replay);
  EXPECT_EQ(last.seq, 7u);
  EXPECT_EQ(last.size, (TerminalSize{132, 43}));
  EXPECT_EQ(last.last, true);
  EXPECT_TRUE(last.data().empty());
}

TEST(OutputFrames, ABrokenOutputFrameIsAnError) {
  // Sixteen bytes are one short for kind 3. A known kind with a bad payload ends in an error; the
  // skipping is for kinds the reader does not handle.
  PieceReader reader{{frame(3, std::string(16, '\0'))}};
  auto message = read_host_message(reader);
  ASSERT_FALSE(message.ok());
  EXPECT_EQ(message.error().text(), "an output frame without its header");
}

}  // namespace
}  // namespace velto::host::wire
