// Unicode helpers for bytes that are meant to be UTF-8 text: where a cut
// leaves a character whole, and lower case beyond ASCII. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace velto::host::base {

// The bytes without an incomplete UTF-8 sequence at their end, as a cut in
// the middle of a character leaves one. Invalid bytes elsewhere stay.
std::string_view without_cut_character_at_end(std::string_view bytes);

// The bytes without the UTF-8 continuation bytes at their start, as a cut
// from the end leaves them.
std::string_view without_cut_character_at_start(std::string_view bytes);

// The text in Unicode lower case, one character at a time; bytes that are not
// UTF-8 become U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace velto::host::base
