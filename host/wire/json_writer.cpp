/*
 * Appends JSON scalars to a string the caller owns, leaving what is already there, so a document
 * can be built up piece by piece. Strings are copied in runs and escaped byte by byte where
 * needed. Numbers are formatted by std::to_chars in a stack buffer, independent of the locale, and
 * doubles are then laid out again from their digits and exponent.
 */
#include "host/wire/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "host/base/text.h"

namespace velto::host::wire {
namespace {

constexpr char s_hex[] = "0123456789abcdef";

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size()) {
      auto c = static_cast<unsigned char>(text[run]);
      // Bytes from 0x80 up also end the run, since they must pass the UTF-8 check before being
      // copied.
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text.substr(i, run - i));
    i = run;
    if (i >= text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = base::utf8_sequence_length(text, i);
      if (n == 0) {
        out.append("\xEF\xBF\xBD");
        // Skips just one byte, so the scan resumes at the next byte and a valid character after a
        // bad one survives.
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(s_hex[c >> 4]);
        out.push_back(s_hex[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

void write_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The shortest digits that read back to the same value, in scientific form:
  // "d[.ddd]e[+-]xx". Then laid out under our own rule.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view sci{buf, static_cast<size_t>(end - buf)};
  // Taken from the text, not by comparing with zero, so negative zero keeps its sign and becomes
  // -0.0.
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exponent = std::atoi(std::string{sci.substr(e_pos + 1)}.c_str());
  // Trim trailing zeros of the digits (to_chars gives the shortest, but "0e+00" for zero).
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (negative) out.push_back('-');
  if (exponent >= -5 && exponent <= 15) {
    int n = static_cast<int>(digits.size());
    // 0.00125 has digits 125 and exponent -3: two zeros follow the point.
    if (exponent < 0) {
      out.append("0.");
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits);
    } else if (exponent + 1 >= n) {
      // 1500 has digits 15 and exponent 3: two zeros are added, then ".0", which keeps whole
      // values recognisable as floats.
      out.append(digits);
      out.append(static_cast<size_t>(exponent + 1 - n), '0');
      out.append(".0");
    } else {
      // 12.5 has digits 125 and exponent 1, so two digits precede the point.
      out.append(digits, 0, static_cast<size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(exponent + 1));
    }
    return;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  char ebuf[8];
  // Writes the exponent unpadded: 1.5e-7, not 1.5e-07.
  auto [eend, eec] = std::to_chars(ebuf, ebuf + sizeof ebuf, exponent < 0 ? -exponent : exponent);
  (void)eec;
  out.append(ebuf, eend);
}

void write_json_uint(std::string& out, uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

void write_json_int(std::string& out, int64_t value) {
  // The longest value, the int64_t minimum, takes 20 characters with its sign.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

}  // namespace velto::host::wire
