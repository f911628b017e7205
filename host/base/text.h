// Small text helpers shared by the host modules: UTF-8 checks and lossy
// conversion, white-space trimming, ASCII case, and the quoted-list form that
// log lines use for argument lists. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::host::base {

bool is_valid_utf8(std::string_view bytes);

// Length of the valid UTF-8 sequence that starts at `pos` (1 to 4), or 0 when
// the bytes there are not one (overlong forms and surrogates included).
size_t utf8_sequence_length(std::string_view text, size_t pos);

// The bytes as UTF-8 text: every byte that starts no valid sequence becomes
// U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Without leading and trailing ASCII white space.
std::string_view trim(std::string_view text);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// ["a", "b \"c\""]: each text quoted, with backslashes and quotes escaped.
std::string quoted_list(const std::vector<std::string>& texts);

}  // namespace velto::host::base
