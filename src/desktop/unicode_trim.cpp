#include "src/desktop/unicode_trim.h"

#include <cstddef>
#include <cstdint>

namespace velto::desktop {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of the white-space character that starts at `pos`, or 0 when none starts there.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || pos + length > text.size()) return 0;
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  return is_white_space(c) ? length : 0;
}

// The start of the UTF-8 character that ends just before `end`.
std::size_t character_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size()) {
    const std::size_t length = white_space_at(text, first);
    if (length == 0) break;
    first += length;
  }
  std::size_t last = text.size();
  while (last > first) {
    const std::size_t start = character_before(text, last);
    if (start < first || white_space_at(text, start) != last - start) break;
    last = start;
  }
  return text.substr(first, last - first);
}

}  // namespace velto::desktop
