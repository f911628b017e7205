#include "host/base/unicode.h"

#include <locale.h>
#include <wctype.h>

#include "host/base/text.h"

namespace velto::host::base {

namespace {

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// How many bytes a sequence that starts with this byte has; 0 for a byte that
// starts none.
size_t declared_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes one valid sequence of `length` bytes.
char32_t decode(std::string_view bytes, size_t length) {
  auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  switch (length) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The C library's case tables for Unicode, whatever locale the process runs
// in; none where the system has no UTF-8 locale, and then only ASCII changes.
locale_t unicode_locale() {
  static const locale_t s_locale = [] {
    locale_t found = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!found) found = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return found;
  }();
  return s_locale;
}

}  // namespace

std::string_view without_cut_character_at_end(std::string_view bytes) {
  // The last sequence starts at most three bytes before the end.
  const size_t size = bytes.size();
  for (size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if (is_continuation(byte)) continue;
    const size_t wanted = declared_length(byte);
    // A lead byte whose sequence runs past the end was cut.
    if (wanted > back) return bytes.substr(0, size - back);
    return bytes;
  }
  return bytes;
}

std::string_view without_cut_character_at_start(std::string_view bytes) {
  size_t skip = 0;
  while (skip < bytes.size() && skip < 3 && is_continuation(static_cast<unsigned char>(bytes[skip]))) ++skip;
  return bytes.substr(skip);
}

std::string unicode_lower(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  const locale_t locale = unicode_locale();
  std::string out;
  out.reserve(valid.size());
  for (size_t at = 0; at < valid.size();) {
    const size_t length = declared_length(static_cast<unsigned char>(valid[at]));
    char32_t c = decode(std::string_view{valid}.substr(at), length);
    if (locale) {
      c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale));
    } else if (c >= 'A' && c <= 'Z') {
      c = c - 'A' + 'a';
    }
    encode(c, out);
    at += length;
  }
  return out;
}

}  // namespace velto::host::base
