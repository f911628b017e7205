/*
 * Reads JSON text into a JsonValue tree by recursive descent, in one pass from left to right.
 * parse_json hands the text to a Parser, whose methods share one cursor and one error slot: each
 * returns false on failure, the callers pass that straight up, and only then is the position
 * turned into a line and column. Numbers keep their literal where a 64-bit magnitude or a double
 * cannot hold them, which lets the value be written back unchanged. The JsonValue methods at the
 * top give access to those literals and word a value for error messages.
 */
#include "host/wire/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "host/base/text.h"
#include "host/wire/json_writer.h"

namespace velto::host::wire {

double JsonInt::as_double() const {
  // approx already has its sign, since the parser converts the whole literal, minus included;
  // negating it again would flip it.
  if (overflow) return approx;
  auto d = static_cast<double>(magnitude);
  return negative ? -d : d;
}

// Null means that the stored number stands for itself, or that the value is no number at all. The
// string belongs to the value, so the pointer must not outlive it.
const std::string* JsonValue::number_literal() const {
  if (const auto* number = std::get_if<JsonNumber>(&m_data)) return number->literal.get();
  if (const auto* integer = std::get_if<JsonInt>(&m_data)) return integer->literal.get();
  return nullptr;
}

std::string JsonValue::describe() const {
  switch (type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return fmt::format("boolean `{}`", as_bool());
    case Type::integer: {
      const auto& i = as_int();
      // The magnitude is not usable after an overflow, so the nearest double is shown instead.
      if (i.overflow) return fmt::format("integer `{}`", i.approx);
      return fmt::format("integer `{}{}`", i.negative ? "-" : "", i.magnitude);
    }
    case Type::number: {
      // A whole value is printed with one decimal, 5.0 as `5.0`, so that the message cannot be
      // taken for one about an integer. 2.5 fails the cast comparison and 1e16 the range test, and
      // both go to the general format.
      double d = as_number();
      // The range test comes first: casting a double beyond int64 is undefined.
      if (d < 1e16 && d > -1e16 && d == static_cast<double>(static_cast<int64_t>(d)))
        return fmt::format("floating point `{:.1f}`", d);
      return fmt::format("floating point `{}`", d);
    }
    case Type::string:
      return fmt::format("string \"{}\"", as_string());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
  }
  return "value";
}

namespace {

// Whether the double read from a number's literal is no stand-in for it:
// beyond the double's range (1E400) or a non-zero number read as zero
// (1e-400). Digits past a double's precision are let go, as every reader does.
bool double_loses(double value, std::string_view literal) {
  if (!std::isfinite(value)) return true;
  if (value != 0) return false;
  // Only the digits before the exponent tell a true zero from one that was rounded down: 0e5 is
  // zero although its exponent has a 5, while 1e-400 has a 1 in front and is lost.
  const std::string_view mantissa = literal.substr(0, literal.find_first_of("eE"));
  return mantissa.find_first_of("123456789") != std::string_view::npos;
}

// A parser is good for one run, as the cursor and the error are never reset. It only views the
// text, which must stay alive meanwhile. A parse method starts with the cursor on the first
// character of its value and, on success, leaves it just past the last.
class Parser {
 public:
  explicit Parser(std::string_view text) : m_text{text} {}

  base::Result<JsonValue, JsonSyntaxError> run() {
    skip_ws();
    JsonValue value;
    if (!parse_value(value, 0)) return error();
    skip_ws();
    if (m_pos != m_text.size()) {
      fail("trailing characters");
      return error();
    }
    return value;
  }

 private:
  std::string_view m_text;
  size_t m_pos = 0;
  std::string m_error;
  size_t m_error_pos = 0;

  JsonSyntaxError error() const {
    size_t line = 1, column = 0;
    for (size_t i = 0; i < m_error_pos && i < m_text.size(); ++i) {
      if (m_text[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return {fmt::format("{} at line {} column {}", m_error, line, column + 1)};
  }

  // The first failure wins, so a caller further up cannot cover the precise cause with a vaguer
  // one. It returns false so that callers can report and leave in one statement.
  bool fail(std::string_view what) {
    if (m_error.empty()) {
      m_error = what;
      m_error_pos = m_pos;
    }
    return false;
  }

  bool at_end() const { return m_pos >= m_text.size(); }
  // Must not be called at the end of the text; callers test at_end first.
  char peek() const { return m_text[m_pos]; }

  void skip_ws() {
    while (!at_end()) {
      char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++m_pos;
    }
  }

  // Does not look at what follows the word: "nullx" passes here, and the x is refused by whoever
  // reads next.
  bool literal(std::string_view word) {
    if (m_text.substr(m_pos, word.size()) != word) return fail("expected value");
    m_pos += word.size();
    return true;
  }

  // depth counts the arrays and objects around this value, so only those two cases add one.
  bool parse_value(JsonValue& out, int depth) {
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        // The comma expression assigns only after the word matched, then yields true.
        return literal("null") && (out = JsonValue{}, true);
      case 't':
        return literal("true") && (out = JsonValue{true}, true);
      case 'f':
        return literal("false") && (out = JsonValue{false}, true);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = JsonValue{std::move(s)};
        return true;
      }
      case '[':
        return parse_array(out, depth + 1);
      case '{':
        return parse_object(out, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        return fail("expected value");
    }
  }

  bool parse_array(JsonValue& out, int depth) {
    // Tested before descending, which bounds the call stack for hostile nesting: 128 levels are
    // read, the 129th is refused.
    if (depth > max_json_depth) return fail("recursion limit exceeded");
    ++m_pos;  // '['
    JsonArray items;
    skip_ws();
    // The empty array is settled here because the loop insists on an item after each comma; that
    // is also how "[1,]" gets refused.
    if (!at_end() && peek() == ']') {
      ++m_pos;
      out = JsonValue{std::move(items)};
      return true;
    }
    for (;;) {
      skip_ws();
      JsonValue item;
      if (!parse_value(item, depth)) return false;
      items.push_back(std::move(item));
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        ++m_pos;
        continue;
      }
      if (peek() == ']') {
        ++m_pos;
        out = JsonValue{std::move(items)};
        return true;
      }
      return fail("expected `,` or `]`");
    }
  }

  bool parse_object(JsonValue& out, int depth) {
    if (depth > max_json_depth) return fail("recursion limit exceeded");
    ++m_pos;  // '{'
    JsonObject members;
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++m_pos;
      out = JsonValue{std::move(members)};
      return true;
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      // A trailing comma ends up here, since the closing brace is not a quote.
      if (peek() != '"') return fail("key must be a string");
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (at_end() || peek() != ':') return fail("expected `:`");
      ++m_pos;
      skip_ws();
      JsonValue value;
      if (!parse_value(value, depth)) return false;
      // Appended without looking for the key, so duplicates and their order survive for the
      // decoder to judge.
      members.emplace_back(std::move(key), std::move(value));
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        ++m_pos;
        continue;
      }
      if (peek() == '}') {
        ++m_pos;
        out = JsonValue{std::move(members)};
        return true;
      }
      return fail("expected `,` or `}`");
    }
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool parse_hex4(uint32_t& out) {
    if (m_pos + 4 > m_text.size()) return fail("EOF while parsing a string");
    out = 0;
    // The cursor moves only after all four digits are good, so an error points at the first of
    // them.
    for (int i = 0; i < 4; ++i) {
      int v = hex_value(m_text[m_pos + i]);
      if (v < 0) return fail("invalid escape");
      out = out * 16 + static_cast<uint32_t>(v);
    }
    m_pos += 4;
    return true;
  }

  // The caller has already joined or refused surrogates, so cp is a real code point of at most
  // 0x10FFFF. U+00E9 takes the two-byte form and becomes C3 A9.
  static void append_utf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool parse_string(std::string& out) {
    ++m_pos;  // opening quote
    for (;;) {
      // Copy a run of plain bytes at once.
      size_t start = m_pos;
      while (!at_end()) {
        // Without the cast, a signed char would make bytes from 0x80 up negative and have them
        // taken for control characters.
        auto c = static_cast<unsigned char>(peek());
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++m_pos;
      }
      out.append(m_text.substr(start, m_pos - start));
      if (at_end()) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++m_pos;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        // Multi-byte sequences are checked, then copied as they stand; a length of 0 marks a
        // malformed one.
        size_t n = base::utf8_sequence_length(m_text, m_pos);
        if (n == 0) return fail("invalid unicode code point");
        out.append(m_text.substr(m_pos, n));
        m_pos += n;
        continue;
      }
      // Escape.
      ++m_pos;
      if (at_end()) return fail("EOF while parsing a string");
      char e = peek();
      ++m_pos;
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!parse_hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (m_text.substr(m_pos, 2) != "\\u") return fail("lone leading surrogate in hex escape");
            m_pos += 2;
            uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            // Each half gives ten bits: D83D and DE00 leave 0x3D and 0x200, and 0x10000 + 0xF400 +
            // 0x200 is 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          // Steps back so that the error points at the bad letter, not past it.
          --m_pos;
          return fail("invalid escape");
      }
    }
  }

  bool parse_number(JsonValue& out) {
    size_t start = m_pos;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++m_pos;
    }
    if (at_end()) return fail("EOF while parsing a value");
    auto is_digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '0') {
      ++m_pos;
      // No digit may follow a leading zero: 0 and 0.5 are read, 01 is refused.
      if (is_digit()) return fail("invalid number");
    } else if (is_digit()) {
      while (is_digit()) ++m_pos;
    } else {
      return fail("invalid number");
    }
    size_t int_end = m_pos;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++m_pos;
      if (!is_digit()) return fail("invalid number");
      while (is_digit()) ++m_pos;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++m_pos;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++m_pos;
      if (!is_digit()) return fail("invalid number");
      while (is_digit()) ++m_pos;
    }
    // strtod needs a terminated string, which a view into the text does not promise.
    std::string literal{m_text.substr(start, m_pos - start)};
    if (is_float) {
      const double value = std::strtod(literal.c_str(), nullptr);
      out = JsonValue{JsonNumber{value, double_loses(value, literal)
                                            ? std::make_shared<const std::string>(std::move(literal))
                                            : nullptr}};
      return true;
    }
    JsonInt value;
    value.negative = negative;
    // from_chars takes no minus sign for an unsigned target, so the sign is skipped and kept apart
    // in negative.
    const char* first = m_text.data() + start + (negative ? 1 : 0);
    const char* last = m_text.data() + int_end;
    auto [ptr, ec] = std::from_chars(first, last, value.magnitude);
    // 18446744073709551615 still fits, one more does not. On overflow from_chars leaves the
    // magnitude at 0, which is why the zero test below must exclude that case or a huge negative
    // number would lose its sign.
    if (ec == std::errc::result_out_of_range || ptr != last) {
      value.overflow = true;
      value.approx = std::strtod(literal.c_str(), nullptr);
      value.literal = std::make_shared<const std::string>(std::move(literal));
    }
    // A negative zero literal is the integer 0.
    if (!value.overflow && value.magnitude == 0) value.negative = false;
    out = JsonValue{value};
    return true;
  }
};

}  // namespace

// The result owns its strings, so the text may go away once this returns.
base::Result<JsonValue, JsonSyntaxError> parse_json(std::string_view text) {
  return Parser{text}.run();
}

}  // namespace velto::host::wire
