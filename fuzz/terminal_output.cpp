// The terminal sequence interpreter into kept output: the output of a
// terminal read at once leaves the same kept state as the same bytes read in
// small pieces, and the replay of either is the same.
//
// The input is [piece lengths][0xFF][output]: the bytes before the first 0xFF
// give the lengths of the reads (a 0 is taken as 1).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "host/kept_output.h"
#include "host/terminal_sequences.h"

namespace {

using namespace velto::host;
using velto::fuzz::check;

void expect_same(const KeptOutput& a, const KeptOutput& b) {
  check(a.bytes() == b.bytes(), "the same bytes are kept");
  check(a.total_written() == b.total_written() && a.total_dropped() == b.total_dropped(),
        "the same stream positions");
  check(a.size_marks() == b.size_marks(), "the same size marks");
  check(a.parser_state == b.parser_state && a.pending_sequence == b.pending_sequence,
        "the same place in a sequence");
  check(a.modes == b.modes && a.keypad_application == b.keypad_application &&
            a.alternate_screen == b.alternate_screen,
        "the same modes");
  check(a.last_caps == b.last_caps, "the same capability announcement");
  check(a.scroll_region == b.scroll_region, "the same scroll region");
  check(a.status_payloads == b.status_payloads, "the same status texts");
  check(replay_frames(a) == replay_frames(b), "the same replay");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = velto::fuzz::text_of(data, size);
  const size_t mark = input.find('\xff');
  std::vector<size_t> pieces;
  std::string_view output = input;
  if (mark != std::string_view::npos) {
    for (char c : input.substr(0, mark)) pieces.push_back(std::max<size_t>(1, static_cast<uint8_t>(c)));
    output = input.substr(mark + 1);
  }
  KeptOutput whole{wire::TerminalSize{80, 24}};
  interpret(whole, output);

  KeptOutput cut{wire::TerminalSize{80, 24}};
  std::string_view rest = output;
  size_t next = 0;
  while (!rest.empty()) {
    const size_t n = std::min(next < pieces.size() ? pieces[next++] : 1, rest.size());
    interpret(cut, rest.substr(0, n));
    rest.remove_prefix(n);
  }
  expect_same(whole, cut);
  return 0;
}
