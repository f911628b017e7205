// The kept output: trimming at its bounds, size marks, and the pieces of a
// replay with the modes restored.
#include "host/kept_output.h"

#include <gtest/gtest.h>

#include <random>

#include "host/terminal_sequences.h"

namespace velto::test {
namespace {

namespace wire = host::wire;

using host::kept_output_cap;
using host::KeptOutput;
using host::ReplayPiece;
using host::SizeMark;
using host::trim_reach;
using wire::TerminalSize;

// Holds no line feed by default, so trimming it drops exactly the excess and no more.
std::string filler(size_t count, char c = 'x') {
  return std::string(count, c);
}

// ---------------------------------------------------------------------------
// Trimming

struct TrimCase {
  const char* name;
  size_t kept_before;                // bytes already kept (no line feeds)
  size_t appended;                   // bytes appended at once
  // Counted from index must - 1. With 50 bytes to go and a value of 100, the line feed lies at
  // index 149, and 150 bytes are dropped, the line feed included.
  std::optional<int64_t> line_feed;  // where a line feed lies, relative to the last byte that must go
  uint64_t dropped;                  // bytes expected to go
};

// The line feed lies in the old bytes or in the appended ones depending on
// where the bytes that must go end.
const TrimCase k_trim_cases[] = {
    {"one byte over, no line feed", 0, kept_output_cap + 1, std::nullopt, 1},
    {"one byte over a full ring", kept_output_cap, 1, std::nullopt, 1},
    {"line feed 100 bytes on", kept_output_cap, 50, 100, 50 + 100},
    {"line feed 100 bytes on, in the new bytes", 10, kept_output_cap, 100, 10 + 100},
    {"line feed 5000 bytes on is out of reach", kept_output_cap, 50, 5000, 50},
    {"line feed on the last byte that must go", kept_output_cap, 50, 0, 50},
    {"line feed at the end of the reach", kept_output_cap, 50, trim_reach - 1, 50 + trim_reach - 1},
    {"line feed just past the reach", kept_output_cap, 50, trim_reach, 50},
    {"line feed before the bytes that must go is not used", kept_output_cap, 50, -1, 50},
};

TEST(KeptOutputTrimming, DropsThroughTheFirstLineEndWithinReach) {
  for (const TrimCase& c : k_trim_cases) {
    SCOPED_TRACE(c.name);
    std::string old_bytes = filler(c.kept_before, 'o');
    std::string new_bytes = filler(c.appended, 'n');
    // Cannot wrap below zero, because each row of the table goes over the cap by at least one
    // byte.
    const uint64_t must = c.kept_before + c.appended - kept_output_cap;
    if (c.line_feed) {
      const int64_t at = static_cast<int64_t>(must) - 1 + *c.line_feed;
      // The position counts over both strings joined. With 10 old bytes and 10 that must go, a
      // line feed 100 on is at index 109, which is byte 99 of the new string.
      if (at < static_cast<int64_t>(c.kept_before))
        old_bytes[static_cast<size_t>(at)] = '\n';
      else
        new_bytes[static_cast<size_t>(at) - c.kept_before] = '\n';
    }
    KeptOutput kept{TerminalSize{80, 24}};
    // The first append fits within the cap in each case, so whatever is dropped is dropped by the
    // second one.
    kept.append(old_bytes);
    kept.append(new_bytes);
    const std::string all = old_bytes + new_bytes;
    EXPECT_EQ(kept.total_dropped(), c.dropped);
    EXPECT_EQ(kept.total_written(), all.size());
    EXPECT_EQ(kept.size(), all.size() - c.dropped);
    EXPECT_EQ(kept.bytes(), all.substr(c.dropped));
    // The ring may grow as output arrives, but it may not reserve more than the cap, even when an
    // append overshoots it.
    EXPECT_LE(kept.ring_capacity(), kept_output_cap);
  }
}

// A plain model of the kept output against which the ring is checked over
// many appends that wrap it around.
struct ModelKept {
  uint64_t cap;
  std::string bytes;
  uint64_t dropped = 0;

  // Drops the excess, then goes on through the first line feed in reach so that the kept bytes
  // start on a fresh line. With a cap of 100 and 120 bytes, 20 must go; a line feed at index 30
  // makes that 31 and leaves 89.
  void append(std::string_view more) {
    bytes.append(more);
    if (bytes.size() <= cap) return;
    const size_t must = bytes.size() - cap;
    size_t drop = must;
    // The search starts on the last byte that must go: a line feed there already ends a line, so
    // nothing extra is lost. The bound by size matters for small caps, where the reach can cover
    // all that is left; a line feed as the very last byte then empties the buffer.
    for (size_t i = must - 1; i < std::min(bytes.size(), must - 1 + trim_reach); ++i)
      if (bytes[i] == '\n') {
        drop = i + 1;
        break;
      }
    bytes.erase(0, drop);
    dropped += drop;
  }
};

TEST(KeptOutputTrimming, TheRingKeepsWhatAPlainBufferWould) {
  // A fixed seed, so that a failing round comes back on the next run.
  std::mt19937 random{20261231};
  for (uint64_t cap : {uint64_t{100}, uint64_t{5000}, uint64_t{70'000}}) {
    SCOPED_TRACE(cap);
    KeptOutput kept{TerminalSize{80, 24}, cap};
    ModelKept model{cap};
    for (int round = 0; round < 400; ++round) {
      // Lengths run from 0 to a little over half the cap, for example 0 to 60 for a cap of 100.
      // Empty appends occur, and the ring overflows again and again at changing positions.
      std::string more(std::uniform_int_distribution<size_t>{0, cap / 2 + 10}(random), 'a');
      for (char& c : more) {
        const auto roll = random() % 200;
        // About one byte in 200 is a line feed, so trims both with and without a line end in reach
        // come up.
        c = roll == 0 ? '\n' : static_cast<char>('a' + roll % 26);
      }
      kept.append(more);
      model.append(more);
      // Stops at the first difference, since the rounds after it would differ as well and hide
      // where it began.
      ASSERT_EQ(kept.total_dropped(), model.dropped) << "round " << round;
      ASSERT_EQ(kept.bytes(), model.bytes) << "round " << round;
    }
  }
}

// Output on the alternate screen is neither kept nor counted: the total of 10 is the five bytes of
// "main " and the five of "again".
TEST(KeptOutputTrimming, NothingIsKeptOnTheAlternateScreen) {
  KeptOutput kept{TerminalSize{80, 24}};
  kept.append("main ");
  kept.alternate_screen = true;
  kept.append("full-screen drawing");
  kept.alternate_screen = false;
  kept.append("again");
  EXPECT_EQ(kept.bytes(), "main again");
  EXPECT_EQ(kept.total_written(), 10u);
}

// ---------------------------------------------------------------------------
// Size marks

TEST(KeptOutputSizes, TrimmingKeepsTheMarkInEffectAtTheFirstKeptByte) {
  struct Case {
    // Added to the 10 bytes before it. With 19 the total is 29, so 9 go and the first kept byte,
    // number 9, still has the old size. With 20 the first kept byte is number 10, where the new
    // size starts, and the old mark can go.
    size_t second_append;
    std::vector<SizeMark> marks;
  };
  // Marks at 0 and 10; a cap of 20 drops the excess of the second append.
  const Case cases[] = {
      {19, {SizeMark{0, 80, 24}, SizeMark{10, 100, 30}}},  // 9 dropped
      {20, {SizeMark{10, 100, 30}}},                       // 10 dropped
      {25, {SizeMark{10, 100, 30}}},                       // 15 dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_append);
    KeptOutput kept{TerminalSize{80, 24}, 20};
    kept.append(filler(10));
    // Marks count from the start of all output and are not shifted by trimming, which is why the
    // mark stays at 10 even after 15 bytes are dropped.
    kept.note_size(TerminalSize{100, 30});
    kept.append(filler(c.second_append));
    EXPECT_EQ(std::vector<SizeMark>(kept.size_marks().begin(), kept.size_marks().end()), c.marks);
  }
}

// A mark is needed only where output of a new size begins. A real change of size also forgets the
// scroll region, while a repeated size must leave it alone.
TEST(KeptOutputSizes, ResizesAddMarksOnlyForNewSizesAfterOutput) {
  KeptOutput kept{TerminalSize{80, 24}};
  kept.append("abc");
  kept.scroll_region = host::ScrollRegion{"\x1b[2;20r", 0};
  kept.note_size(TerminalSize{80, 24});  // the same size: nothing changes
  EXPECT_EQ(kept.size_marks().size(), 1u);
  EXPECT_TRUE(kept.scroll_region.has_value());

  kept.note_size(TerminalSize{90, 30});
  kept.note_size(TerminalSize{100, 40});  // no output between the two: one mark, the later
  EXPECT_FALSE(kept.scroll_region.has_value());
  EXPECT_EQ(std::vector<SizeMark>(kept.size_marks().begin(), kept.size_marks().end()),
            (std::vector<SizeMark>{{0, 80, 24}, {3, 100, 40}}));
}

// ---------------------------------------------------------------------------
// Replay pieces

KeptOutput interpreted(std::string_view bytes, TerminalSize size = {80, 24}) {
  // Goes through interpret and not append, because only the former reads the escape sequences that
  // set the modes a replay restores.
  KeptOutput kept{size};
  host::interpret(kept, bytes);
  return kept;
}

// Even without output a replay has one piece, since the size and the modes still have to reach the
// client.
TEST(Replay, NothingKeptGivesOneLastPieceWithTheModesOnly) {
  KeptOutput kept{TerminalSize{80, 24}};
  EXPECT_EQ(host::replay_frames(kept), (std::vector<ReplayPiece>{{"", {80, 24}}}));
  kept.modes.set(25, false);
  EXPECT_EQ(host::replay_frames(kept), (std::vector<ReplayPiece>{{"\x1b[?25l", {80, 24}}}));
  EXPECT_EQ(host::replay_frames(KeptOutput{}), (std::vector<ReplayPiece>{{"", {}}}));
}

// The modes follow only the last piece. The hidden cursor therefore appears twice there, once as
// kept output and once as the restored mode.
TEST(Replay, OnePiecePerSizeWithTheModesRestoredAtTheEnd) {
  KeptOutput kept = interpreted("first\r\n");
  kept.note_size(TerminalSize{120, 40});
  host::interpret(kept, "second\x1b[?25l");
  EXPECT_EQ(host::replay_frames(kept),
            (std::vector<ReplayPiece>{{"first\r\n", {80, 24}}, {"second\x1b[?25l\x1b[?25l", {120, 40}}}));
}

struct RestoreCase {
  const char* name;
  std::string_view output;
  // Empty means that the expected bytes are the output itself followed by the full list of modes
  // spelled out in the test.
  std::string_view replayed;  // one size: the single piece
};

// Restored modes come one sequence each in a fixed order, whatever order or grouping the program
// used: "?1000;1006h" comes back as two sequences, and the keypad sequence follows "?1h" although
// it was set first. Drawing on the alternate screen is left out, but the switch to it is replayed.
const RestoreCase k_restore_cases[] = {
    {"default modes add nothing", "$ ls\r\n", "$ ls\r\n"},
    {"left on the alternate screen", "$ vim\r\n\x1b[?1049h\x1b[Hdrawing", "$ vim\r\n\x1b[?1049h"},
    {"hidden cursor", "$ \x1b[?25l", "$ \x1b[?25l\x1b[?25l"},
    {"bracketed paste", "\x1b[?2004h$ ", "\x1b[?2004h$ \x1b[?2004h"},
    {"auto-wrap off and mouse reports on", "\x1b[?7l\x1b[?1000;1006h",
     "\x1b[?7l\x1b[?1000;1006h\x1b[?7l\x1b[?1000h\x1b[?1006h"},
    {"application keypad on the alternate screen", "x\x1b[?1049h\x1b=\x1b[?1h", "x\x1b[?1049h\x1b[?1h\x1b="},
    {"every mode in its order", "\x1b[?2004;1016;1015;1006;1005;1004;1003;1002;1000;1h\x1b[?25;7l", ""},
};

TEST(Replay, RestoresTheModesThatDifferFromTheirDefaults) {
  for (const RestoreCase& c : k_restore_cases) {
    SCOPED_TRACE(c.name);
    KeptOutput kept = interpreted(c.output);
    auto pieces = host::replay_frames(kept);
    ASSERT_EQ(pieces.size(), 1u);
    if (c.replayed.empty()) {
      EXPECT_EQ(pieces[0].bytes, std::string{c.output} +
                                     "\x1b[?1h\x1b[?7l\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1004h"
                                     "\x1b[?1005h\x1b[?1006h\x1b[?1015h\x1b[?1016h\x1b[?2004h");
    } else {
      EXPECT_EQ(pieces[0].bytes, c.replayed);
    }
  }
}

// An announcement or scroll region that the kept bytes no longer contain is put in front of the
// replay; one that is still kept must not be sent twice.
TEST(Replay, RepeatsTrimmedAwayAnnouncementAndScrollRegionInFront) {
  const std::string caps = "\x1b]733;VELTO:CAPS;v=1\x07";
  const std::string region = "\x1b[1;20r";
  struct Case {
    const char* name;
    std::string before;  // written first
    // The two sequences take 28 bytes, so pushing out 64 removes both completely and leaves no
    // half of a sequence behind.
    size_t pushed_out;   // line-less bytes written afterwards, beyond the cap
    std::string front;
  };
  const Case cases[] = {
      {"both still kept", caps + region, 0, ""},
      {"both trimmed away", caps + region, 64, caps + region},
      {"announced on the alternate screen", "\x1b[?1049h" + caps + "\x1b[?1049l", 0, caps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptOutput kept{TerminalSize{80, 24}, 256};
    host::interpret(kept, c.before);
    // Fills the output exactly to its cap of 256 and then goes beyond it by pushed_out, so with 0
    // nothing is trimmed.
    host::interpret(kept, filler(256 - kept.size() + c.pushed_out));
    auto pieces = host::replay_frames(kept);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].bytes.substr(0, c.front.size()), c.front);
    // With an empty front the comparison above holds for anything; it is this size that shows
    // nothing was added before the kept bytes or after them.
    EXPECT_EQ(pieces[0].bytes.size(), c.front.size() + kept.size());
  }
}

}  // namespace
}  // namespace velto::test
