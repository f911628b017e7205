/*
 * Draws the strings and doubles that the header's fill() puts into records, with text() also
 * supplying map keys. Both functions take their randomness from the generator's one engine, either
 * through chance() and below() or directly. Every draw advances that engine, so adding, removing
 * or reordering one changes all the values that follow for the same seed.
 */
#include "tests/support/wire_generators.h"

#include <array>
#include <bit>
#include <cmath>
#include <string_view>

namespace velto::test {

namespace {

// Pieces that a text is made of: the characters a writer must escape, the
// ones it must not, and every UTF-8 length up to the last code point.
constexpr std::array<std::string_view, 30> s_pieces{"a",
                                                    "Z",
                                                    "0",
                                                    " ",
                                                    "\"",
                                                    "\\",
                                                    "/",
                                                    "\n",
                                                    "\r",
                                                    "\t",
                                                    "\b",
                                                    "\f",
                                                    std::string_view{"\0", 1},
                                                    "\x01",
                                                    "\x1f",
                                                    "\x7f",
                                                    "\xc3\xa9" /* é */,
                                                    "\xc2\x80" /* U+0080 */,
                                                    "\xe2\x82\xac" /* € */,
                                                    "\xe2\x80\xa8" /* U+2028 */,
                                                    "\xef\xbb\xbf" /* BOM */,
                                                    "\xef\xbf\xbf" /* U+FFFF */,
                                                    "\xf0\x9f\x98\x80" /* 😀 */,
                                                    "\xf4\x8f\xbf\xbf" /* U+10FFFF */,
                                                    "{\"type\":\"x\"}",
                                                    "null",
                                                    "\\u0041",
                                                    "[1,",
                                                    "\xe4\xb8\xad\xe6\x96\x87" /* 中文 */,
                                                    "ptyKill"};

}  // namespace

// Joins whole pieces, each complete UTF-8 by itself, so the result is valid wherever the joins
// fall.
std::string WireGenerator::text() {
  std::string out;
  // The only way to an empty text: no piece is empty and the loop below runs at least once.
  if (chance(10)) return out;
  // below(12) gives 0 to 11, so 1 to 12 pieces are joined, repeats allowed. Appending a
  // string_view goes by its length, which keeps the NUL piece as one character.
  for (uint64_t n = below(12) + 1; n > 0; --n) out.append(s_pieces[below(s_pieces.size())]);
  return out;
}

// Six of the eight equally likely cases are fixed values; 6 and 7 both reach the default, so a
// quarter of the results are random bit patterns.
double WireGenerator::real() {
  switch (below(8)) {
    case 0:
      return 0.0;
    case 1:
      return 0.5;
    case 2:
      return 1.0;
    case 3:
      return -2.25;
    case 4:
      return 1e16;
    case 5:
      return 1.5e-7;
    default: {
      // Any finite bit pattern; the rare NaN or infinity is drawn again.
      for (;;) {
        // bit_cast needs equal sizes, so the cast pins the engine's output to 64 bits.
        const double d = std::bit_cast<double>(static_cast<uint64_t>(m_rng()));
        if (std::isfinite(d)) return d;
      }
    }
  }
}

}  // namespace velto::test
