// The interpreter of terminal output: a table of inputs and what they leave in
// the kept output, each run whole, split in two at every byte, and one byte
// per read; and generated output that every split must read alike.
#include "host/terminal_sequences.h"

#include <gtest/gtest.h>

#include <random>

namespace velto::test {
namespace {

namespace wire = host::wire;

using host::KeptOutput;
using host::ParserState;
using host::StatusPayload;

// Everything the interpreter can leave behind, compared at once.
struct Outcome {
  // Bytes the interpreter kept for replay. The alternate-screen cases expect less here than was
  // read, so this is not a copy of the input.
  std::string kept;
  std::string restore;  // the mode restoration a replay would end with
  std::vector<StatusPayload> payloads;
  // Empty when no announcement was seen. Otherwise it holds the bytes, the position in the stream
  // and whether the main screen was showing.
  std::optional<host::CapsAnnouncement> caps;
  std::optional<host::ScrollRegion> region;
  // Together with `pending` this shows an unfinished sequence: the state it stopped in and the
  // bytes held back until more arrive. A case that names neither expects ground and nothing held.
  ParserState state = ParserState::ground;
  std::string pending;
  bool operator==(const Outcome&) const = default;
};

// Lets GoogleTest print an Outcome when a comparison fails. PrintToString escapes control bytes,
// so that a stray ESC shows up as text and does not act on the developer's terminal.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "kept=" << ::testing::PrintToString(o.kept) << " restore=" << ::testing::PrintToString(o.restore)
      << " payloads=[";
  for (const auto& p : o.payloads)
    out << (p.reset ? std::string{"<reset>"} : ::testing::PrintToString(p.text)) << ",";
  out << "] caps="
      << (o.caps ? ::testing::PrintToString(o.caps->bytes) + "@" + std::to_string(o.caps->position) +
                       (o.caps->main_screen ? " main" : " alternate")
                 : "none")
      << " region=" << (o.region ? ::testing::PrintToString(o.region->bytes) : "none")
      << " state=" << static_cast<int>(o.state) << " pending=" << ::testing::PrintToString(o.pending);
  return out;
}

// Fills Outcome by position, so the order here must follow the order of its members. `kept` and
// `pending` are both strings, and exchanging them would still compile.
Outcome outcome_of(const KeptOutput& kept) {
  return Outcome{kept.bytes(),         host::mode_restoration(kept), kept.status_payloads,
                 kept.last_caps,       kept.scroll_region,           kept.parser_state,
                 kept.pending_sequence};
}

// Feeds all reads to one KeptOutput, so whatever the interpreter holds back after one read carries
// over into the next. That carrying over is what the split tests check.
Outcome run_reads(const std::vector<std::string_view>& reads) {
  KeptOutput kept{wire::TerminalSize{80, 24}};
  for (auto read : reads) host::interpret(kept, read);
  return outcome_of(kept);
}

// Builds the expected payload of a status record: the text after `7501;`, without the terminator.
StatusPayload text(std::string t) {
  return StatusPayload{false, std::move(t)};
}
// The payload expected from a full reset, which carries no text.
const StatusPayload reset_mark{true, {}};

// One row of the table. Members of `expected` that a row leaves out take their defaults, so a row
// also asserts that nothing else happened: no payload, no announcement, no region, no restoration.
struct Case {
  const char* name;
  std::string input;
  Outcome expected;
};

// Builds an unterminated status OSC with `text_bytes` bytes after `ESC ]`. The `7501;` is five of
// them, so osc_of(4094) has 4089 letters and is 4096 bytes long in all. The argument must be at
// least 5, or the subtraction wraps.
std::string osc_of(size_t text_bytes) {
  return "\x1b]7501;" + std::string(text_bytes - 5, 'x');
}

// Must stay above the table, which copies it while it is being initialised; objects of one source
// file are initialised in the order they are defined.
const std::string caps = "\x1b]733;VELTO:CAPS;prompt=1\x1b\\";

// Literals are broken after some hex escapes because an escape takes in every hex digit that
// follows: `\x1b` directly before `c` would be read as one number. The limit rows count bytes
// before the one that ends the sequence. `ESC [ ?`, 60 zeros and a 1 make 64 and still count,
// while `ESC [` and 63 ones make 65 and do not. For an OSC, 4096 bytes before BEL complete; with
// `ESC \` the ESC is itself the 4097th byte, so the same text is given up.
const Case k_cases[] = {
    {"plain text", "hello\r\nworld", {.kept = "hello\r\nworld"}},
    {"8-bit C1 bytes are text",
     "a\x9b?1h\x9d"
     "0;t\x9c",
     {.kept = "a\x9b?1h\x9d"
              "0;t\x9c"}},
    {"alternate screen: neither switches nor text kept",
     "before\x1b[?1049hdrawn\x1b[?1049lafter",
     {.kept = "beforeafter"}},
    {"alternate screen by 47 and 1047 too", "\x1b[?47hx\x1b[?47l\x1b[?1047hy\x1b[?1047lz", {.kept = "z"}},
    {"left on the alternate screen", "a\x1b[?1049hb", {.kept = "a", .restore = "\x1b[?1049h"}},
    {"bracketed paste on the main screen is kept",
     "\x1b[?2004h$ ",
     {.kept = "\x1b[?2004h$ ", .restore = "\x1b[?2004h"}},
    {"bracketed paste on the alternate screen is only remembered",
     "\x1b[?1049h\x1b[?2004h",
     {.restore = "\x1b[?1049h\x1b[?2004h"}},
    // Letters would end the sequence: an unreadable piece is made of the other
    // parameter bytes.
    {"mode list with an unreadable piece",
     "\x1b[?1h\x1b[?25;<=>;1l",
     {.kept = "\x1b[?1h\x1b[?25;<=>;1l", .restore = "\x1b[?25l"}},
    {"a letter ends the mode list", "\x1b[?25;abc;1l", {.kept = "\x1b[?25;abc;1l"}},
    {"mode numbers with a plus, too large, untracked",
     "\x1b[?+1h\x1b[?99999h\x1b[?12h",
     {.kept = "\x1b[?+1h\x1b[?99999h\x1b[?12h", .restore = "\x1b[?1h"}},
    {"set without a question mark is not a private mode", "\x1b[4h\x1b[25l", {.kept = "\x1b[4h\x1b[25l"}},
    {"keypad modes", "\x1b=\x1b>\x1b=", {.kept = "\x1b=\x1b>\x1b=", .restore = "\x1b="}},
    {"full reset",
     "\x1b[?2004h\x1b[?1049h\x1b=\x1b[3;9r\x1b"
     "c$ ",
     {.kept = "\x1b[?2004h\x1b"
              "c$ ",
      .payloads = {reset_mark}}},
    {"soft reset",
     "\x1b[?1h\x1b[?25l\x1b[?2004h\x1b=\x1b[2;9r\x1b[!p",
     {.kept = "\x1b[?1h\x1b[?25l\x1b[?2004h\x1b=\x1b[2;9r\x1b[!p", .restore = "\x1b[?2004h"}},
    {"scroll region remembered",
     "ab\x1b[2;20r",
     {.kept = "ab\x1b[2;20r", .region = host::ScrollRegion{"\x1b[2;20r", 2}}},
    {"scroll region reset", "\x1b[2;20r\x1b[r", {.kept = "\x1b[2;20r\x1b[r"}},
    {"scroll region on the alternate screen is not", "\x1b[?1049h\x1b[2;20r", {.restore = "\x1b[?1049h"}},
    {"private r is no scroll region", "\x1b[?2r", {.kept = "\x1b[?2r"}},
    {"control inside a CSI takes effect first", "\x1b[1\n;2H", {.kept = "\n\x1b[1;2H"}},
    {"CAN and SUB cancel a CSI", "\x1b[1\x18x\x1b[2\x1ay", {.kept = "\x1b[1\x18x\x1b[2\x1ay"}},
    {"byte above 126 gives a CSI up", "\x1b[1\xc3\xa9", {.kept = "\x1b[1\xc3\xa9"}},
    {"CSI of 65 bytes is given up",
     "\x1b[" + std::string(63, '1') + "h",
     {.kept = "\x1b[" + std::string(63, '1') + "h"}},
    {"CSI of 64 bytes still counts",
     "\x1b[?" + std::string(60, '0') + "1h",
     {.kept = "\x1b[?" + std::string(60, '0') + "1h", .restore = "\x1b[?1h"}},
    {"ESC inside a CSI starts over", "\x1b[1\x1b[?1h", {.kept = "\x1b[1\x1b[?1h", .restore = "\x1b[?1h"}},
    {"double ESC keeps the first alone", "\x1b\x1b[?1h", {.kept = "\x1b\x1b[?1h", .restore = "\x1b[?1h"}},
    {"other escapes pass through",
     "\x1b"
     "7\x1b(B\x1b"
     "8",
     {.kept = "\x1b"
              "7\x1b(B\x1b"
              "8"}},
    {"status record ended by ESC \\",
     "\x1b]7501;state=working\x1b\\",
     {.kept = "\x1b]7501;state=working\x1b\\", .payloads = {text("state=working")}}},
    {"status record ended by BEL",
     "\x1b]7501;state=done\x07",
     {.kept = "\x1b]7501;state=done\x07", .payloads = {text("state=done")}}},
    {"probe", "\x1b]7501;?\x1b\\", {.kept = "\x1b]7501;?\x1b\\", .payloads = {text("?")}}},
    {"OSC 7501 without its semicolon is none", "\x1b]7501\x07", {.kept = "\x1b]7501\x07"}},
    {"capability announcement",
     "ab" + caps,
     {.kept = "ab" + caps, .caps = host::CapsAnnouncement{true, 2, caps}}},
    {"capability announcement on the alternate screen",
     "\x1b[?1049h" + caps,
     {.restore = "\x1b[?1049h", .caps = host::CapsAnnouncement{false, 0, caps}}},
    {"prompt marks pass through uninterpreted",
     "\x1b]733;A\x07$ \x1b]733;B\x07",
     {.kept = "\x1b]733;A\x07$ \x1b]733;B\x07"}},
    {"OSC ESC without backslash keeps the OSC and starts anew",
     "\x1b]0;title\x1b[?1h",
     {.kept = "\x1b]0;title\x1b[?1h", .restore = "\x1b[?1h"}},
    {"OSC of 4096 bytes completes",
     osc_of(4094) + "\x07",
     {.kept = osc_of(4094) + "\x07", .payloads = {text(std::string(4089, 'x'))}}},
    {"OSC of 4097 bytes is given up as text", osc_of(4095) + "\x07", {.kept = osc_of(4095) + "\x07"}},
    {"OSC of 5000 bytes without terminator is text", osc_of(4998), {.kept = osc_of(4998)}},
    {"OSC whose ESC goes over the limit is text", osc_of(4094) + "\x1b\\", {.kept = osc_of(4094) + "\x1b\\"}},
    {"unfinished CSI waits for more",
     "ab\x1b[?10",
     {.kept = "ab", .state = ParserState::csi, .pending = "\x1b[?10"}},
    {"unfinished OSC waits for more",
     "\x1b]7501;x\x1b",
     {.state = ParserState::osc, .pending = "\x1b]7501;x\x1b"}},
};

// Compares each way of reading with the written expectation and not only with the whole read, so
// an error common to all of them is still noticed.
TEST(Interpreter, CasesGiveTheSameResultHoweverTheyAreRead) {
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.name);
    const std::string_view input = c.input;
    EXPECT_EQ(run_reads({input}), c.expected);
    // Starts at 1 and stops before the size, so that neither half is empty.
    for (size_t at = 1; at < input.size(); ++at) {
      // Long inputs are split near their ends and around the OSC limit.
      const bool near_edge = at < 16 || input.size() - at < 16 || (at > 4085 && at < 4105);
      // Inputs over 300 bytes are also split at each multiple of 97, which samples their middle
      // without trying thousands of positions.
      if (input.size() > 300 && !near_edge && at % 97 != 0) continue;
      const Outcome split = run_reads({input.substr(0, at), input.substr(at)});
      // Reports the first bad split and leaves this case, since its neighbours would often fail
      // alike; the remaining cases still run.
      if (split != c.expected) {
        ADD_FAILURE() << "split at " << at << ": " << split;
        break;
      }
    }
    // Longer inputs are left out of the byte-by-byte run. The views point into the table's string,
    // which outlives them.
    if (input.size() < 200) {
      std::vector<std::string_view> bytes;
      for (size_t i = 0; i < input.size(); ++i) bytes.push_back(input.substr(i, 1));
      EXPECT_EQ(run_reads(bytes), c.expected) << "one byte per read";
    }
  }
}

// The position counts the stream from its start and not from the current read, and the later
// announcement replaces the earlier one. Here `caps` is 27 bytes, so the second begins at 2 + 27 +
// 2 = 31.
TEST(Interpreter, TheCapabilityAnnouncementRecordsItsStreamPosition) {
  KeptOutput kept{wire::TerminalSize{80, 24}};
  host::interpret(kept, "$ ");
  host::interpret(kept, caps);
  host::interpret(kept, "$ ");
  host::interpret(kept, caps);
  ASSERT_TRUE(kept.last_caps);
  EXPECT_EQ(kept.last_caps->position, 2 + caps.size() + 2);
}

// Output made of pieces that exercise every state, in random order: reading it
// whole and reading it in random splits must agree in every respect.
TEST(Interpreter, RandomSplitsOfGeneratedOutputAgree) {
  // Many pieces are deliberately incomplete. `ESC [ ?` followed by `1049h` switches the screen,
  // while the same `1049h` after plain text is only text.
  const std::vector<std::string> parts = {
      "text ",
      "\r\n",
      "\x1b",
      "\x1b[",
      "\x1b[?",
      "1049h",
      "1049l",
      "2004h",
      "25;1l",
      "\x1b]",
      "7501;state=idle",
      "733;VELTO:CAPS;x",
      "\x07",
      "\x1b\\",
      "\x1b[3;9r",
      "\x1b"
      "c",
      "\x1b=",
      "\x9b",
      std::string(300, 'y'),
      "\x18",
      "\x1b[!p",
      ";",
      "\x1b[?47h",
      "\n",
  };
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  // The results of uniform_int_distribution may differ between libraries.
  std::mt19937 random{7};
  for (int round = 0; round < 300; ++round) {
    std::string output;
    const int count = std::uniform_int_distribution<int>{1, 60}(random);
    for (int i = 0; i < count; ++i) output += parts[random() % parts.size()];
    // The whole read serves as the reference. This test shows only that splits agree with it;
    // whether the result is right is for the table above to say.
    const Outcome whole = run_reads({output});
    std::vector<std::string_view> reads;
    std::string_view rest = output;
    while (!rest.empty()) {
      // Takes 1 to 40 bytes, at most what is left, so each turn makes progress and the loop ends.
      // The views refer to `output`, which must not change until they have been read.
      const size_t take = std::min<size_t>(rest.size(), 1 + random() % 40);
      reads.push_back(rest.substr(0, take));
      rest.remove_prefix(take);
    }
    // Stops at the first round that disagrees and prints its escaped output, which can be copied
    // into the table as a new case.
    ASSERT_EQ(run_reads(reads), whole) << "output " << ::testing::PrintToString(output);
  }
}

}  // namespace
}  // namespace velto::test
