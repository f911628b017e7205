/*
 * Checks the pairing messages at two levels: their JSON text, and the frames that carry it, each a
 * four-byte length followed by the body. Writing is tested into a string, and reading from
 * prepared pieces or a socket pair, so that short reads, early ends and silence can be staged.
 * Both directions share one limit on the body, and a frame over it is turned away before its body
 * is written or read.
 */
#include "src/pairing/messages.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "src/tests/pairing/socket_link.h"
#include "tests/support/byte_streams.h"

namespace velto::pairing {
namespace {

using host::base::IoErrorKind;

// Builds a frame by hand, independently of `write_message`, and without a limit on the body, so
// that reading is not tested against the code's own writer.
std::string frame(std::string_view body) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  // Highest byte first, each cast keeping the low eight bits: a body of 15 bytes gives 00 00 00
  // 0f, one of 300 gives 00 00 01 2c.
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + std::string{body};
}

class StringWriter final : public host::base::ByteWriter {
 public:
  // Takes the whole span in one call and does not fail, so `bytes_` ends up as exactly what was
  // written, in order.
  host::base::IoResult<size_t> write_some(std::span<const char> bytes) override {
    bytes_.append(bytes.data(), bytes.size());
    return bytes.size();
  }
  std::string bytes_;
};

TEST(PairingMessages, WrittenCompactlyTypeFirst) {
  struct Case {
    Message message;
    std::string json;
  };
  const Case cases[] = {
      {message::Pair{"box", "c0"}, R"({"type":"pair","name":"box","commitment":"c0"})"},
      {message::Offer{"box", "ab"}, R"({"type":"offer","name":"box","nonce":"ab"})"},
      {message::Reveal{"ab"}, R"({"type":"reveal","nonce":"ab"})"},
      {message::Confirmed{}, R"({"type":"confirmed"})"},
      {message::Declined{}, R"({"type":"declined"})"},
      {message::Unpair{}, R"({"type":"unpair"})"},
      {message::Done{}, R"({"type":"done"})"},
      {message::Unknown{}, R"({"type":"unknown"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Compared as text, so the order of the keys and the lack of blanks are fixed too; decoding
    // the same text must then give back an equal message.
    EXPECT_EQ(encode_message(c.message), c.json);
    EXPECT_EQ(decode_message(c.json).value(), c.message);
  }
}

TEST(PairingMessages, ReadingTable) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<Message> expected;  // none: an error
  };
  // A type that is text but not known, even "Done" for "done", reads as `Unknown`, while a missing
  // type or one that is not text is an error. Of the fields, only the name may be absent or null.
  const Case cases[] = {
      {"unknown keys ignored", R"({"type":"done","extra":1})", message::Done{}},
      {"type anywhere", R"({"nonce":"ab","type":"reveal"})", message::Reveal{"ab"}},
      {"another type is unknown", R"({"type":"hello"})", message::Unknown{}},
      {"types compare exactly", R"({"type":"Done"})", message::Unknown{}},
      {"pair without name", R"({"type":"pair","commitment":"c"})", message::Pair{std::nullopt, "c"}},
      {"pair with null name", R"({"type":"pair","name":null,"commitment":"c"})",
       message::Pair{std::nullopt, "c"}},
      {"white space after the value", "{\"type\":\"done\"} \n", message::Done{}},
      {"no type", R"({"nonce":"ab"})", std::nullopt},
      {"type not text", R"({"type":1})", std::nullopt},
      {"reveal without nonce", R"({"type":"reveal"})", std::nullopt},
      {"pair without commitment", R"({"type":"pair","name":"x"})", std::nullopt},
      {"an array is no message", R"(["done"])", std::nullopt},
      {"empty body", "", std::nullopt},
      {"text after the value", R"({"type":"done"}x)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fed bytewise, so header and body both have to be put together from several reads.
    auto reader = test::PieceReader::bytewise(frame(c.body));
    auto read = read_message(reader);
    // The error is streamed only when there is one; a successful read has none to show.
    ASSERT_EQ(read.ok(), c.expected.has_value()) << (read ? "" : read.error().text());
    if (c.expected) {
      EXPECT_EQ(*read, *c.expected);
    }
  }
}

TEST(PairingFrames, BigEndianLengthThenBody) {
  StringWriter out;
  ASSERT_TRUE(write_message(out, message::Done{}));
  // The length 4 is passed because the literal holds zero bytes, at which a plain C string would
  // end. The body {"type":"done"} has 15 bytes, hence 0x0f.
  EXPECT_EQ(out.bytes_, std::string("\0\0\0\x0f", 4) + R"({"type":"done"})");
}

TEST(PairingFrames, BodiesOfAtMost4096Bytes) {
  // {"type":"reveal","nonce":"…"} has 28 bytes around the nonce.
  const std::string at_limit(4096 - 28, 'a');
  StringWriter out;
  ASSERT_TRUE(write_message(out, message::Reveal{at_limit}));
  // 4068 letters and the 28 bytes around them make a body of exactly 4096; the header is not
  // counted towards the limit.
  EXPECT_EQ(out.bytes_.size(), 4u + 4096u);
  test::PieceReader in{{out.bytes_}};
  EXPECT_EQ(read_message(in).value(), Message{message::Reveal{at_limit}});

  // One letter more makes 4097. The writer must still be empty afterwards, since a header without
  // its body would leave the other side waiting.
  StringWriter refused;
  auto too_long = write_message(refused, message::Reveal{at_limit + "a"});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "message too long");
  EXPECT_TRUE(refused.bytes_.empty());

  // The length alone refuses the frame; its body is never read.
  test::PieceReader announced{{std::string("\0\0\x10\x01", 4), "never read"}};
  auto read = read_message(announced);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, IoErrorKind::invalid_data);
  EXPECT_EQ(read.error().text(), "message too long");
  // 0x1001 is 4097, one over the limit. A single read was made, so the second piece was not asked
  // for.
  EXPECT_EQ(announced.reads(), 1u);
}

TEST(PairingFrames, StreamEndingInsideAFrameIsAnError) {
  // The header promises 15 bytes and only 7 follow.
  test::PieceReader in{{std::string("\0\0\0\x0f", 4) + R"({"type")"}};
  EXPECT_FALSE(read_message(in));
  // An end before the first header byte is an error as well, not an empty message.
  test::PieceReader empty{{}};
  EXPECT_FALSE(read_message(empty));
}

TEST(PairingFrames, ReadWithinGivesUpWithNoAnswerInTime) {
  // `b` stays alive through the test, so its silence is met by the time limit and not by a closed
  // stream.
  auto [a, b] = testing::SocketLink::pair(EndpointId{}, EndpointId{});
  auto silent = read_message_within(a->reader(), std::chrono::milliseconds{50});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, IoErrorKind::timed_out);
  EXPECT_EQ(silent.error().text(), "no answer in time");

  // The header arrived but the body never does.
  const std::string header("\0\0\0\x0f", 4);
  // The limit also covers the body: a header that came in time does not excuse the 15 missing
  // bytes. The link is still usable after the first timeout.
  ASSERT_TRUE(host::base::write_all(b->writer(), header));
  auto half = read_message_within(a->reader(), std::chrono::milliseconds{50});
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().text(), "no answer in time");
}

TEST(PairingMessages, CommitmentIsTheDigestOfTheRawBytes) {
  // The digest is taken over these 32 bytes and not over the 64 digits of their text form, which
  // would give another value.
  std::array<uint8_t, 32> zero{};
  EXPECT_EQ(nonce_text(zero), std::string(64, '0'));
  // SHA-256 of 32 zero bytes.
  EXPECT_EQ(commitment_of(zero.data(), zero.size()),
            "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
}

}  // namespace
}  // namespace velto::pairing
