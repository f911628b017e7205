// The strict JSON reader and the writer's text and number forms.
#include "host/wire/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "host/wire/json_writer.h"

namespace velto::host::wire {
namespace {

TEST(JsonReader, RefusesWhatIsNotExactlyOneValue) {
  struct Case {
    const char* text;
    const char* fragment;  // part of the error message
  };
  // Truncated input reports EOF, while a wrong character reports what was expected. "01" has to
  // fail as one bad number, not as 0 followed by trailing characters. The last three rows hold raw
  // bytes rather than escapes; ed a0 80 would decode to U+D800, which UTF-8 does not allow.
  const Case cases[] = {
      {"", "EOF"},
      {"{", "EOF"},
      {"[1,]", "expected value"},
      {"{\"a\":1,}", "key must be a string"},
      {"{\"a\" 1}", "expected `:`"},
      {"1 2", "trailing characters"},
      {"{} x", "trailing characters"},
      {"01", "invalid number"},
      {"-", "EOF"},
      {"1.", "invalid number"},
      {"1e", "invalid number"},
      {"tru", "expected value"},
      {"\"a\nb\"", "control character"},
      {"\"\\x\"", "invalid escape"},
      {"\"\\ud800\"", "lone leading surrogate"},
      {"\"\\udc00\"", "lone trailing surrogate"},
      {"\"\xff\"", "invalid unicode"},
      {"\"\xc0\xaf\"", "invalid unicode"},      // overlong
      {"\"\xed\xa0\x80\"", "invalid unicode"},  // encoded surrogate
  };
  for (const auto& c : cases) {
    auto result = parse_json(c.text);
    // A fatal assertion, so error() is not reached for a text that parsed; the rows after it are
    // then not run.
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_NE(result.error().message.find(c.fragment), std::string::npos)
        << c.text << ": " << result.error().message;
  }
}

TEST(JsonReader, AcceptsSurroundingWhitespaceOnly) {
  auto result = parse_json(" \t\r\n{\"a\" : [ 1 , 2 ] } \n");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->as_object().size(), 1u);
}

TEST(JsonReader, BoundsNestingAt128) {
  // Builds brackets only: nested(3) is "[[[]]]", so the number of opening brackets is exactly the
  // nesting depth under test.
  auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
  };
  EXPECT_TRUE(parse_json(nested(128)).ok());
  auto deep = parse_json(nested(129));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().message.find("recursion limit"), std::string::npos);
  // Objects count too.
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  // The 129 closing braces match the 129 opened above. With an unbalanced text the parse would
  // fail anyway and the check would say nothing about depth.
  objects += "1" + std::string(129, '}');
  EXPECT_FALSE(parse_json(objects).ok());
}

TEST(JsonReader, KeepsDuplicateKeysInOrder) {
  auto result = parse_json(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(result.ok());
  // Members are an ordered sequence of pairs, not a map, so both "a" entries survive at index 0
  // and 2. What a repeat means is decided further up: record decoders report a duplicate field,
  // while a profile's env map keeps the last value.
  const auto& members = result->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "a");
  EXPECT_EQ(members[2].first, "a");
  EXPECT_EQ(members[2].second.as_int().magnitude, 3u);
}

TEST(JsonReader, TellsIntegersFromFractions) {
  struct Case {
    const char* text;
    JsonValue::Type type;
    bool negative;
    bool overflow;
    uint64_t magnitude;
  };
  // The magnitude is kept apart from the sign, so -2^63 is stored as 2^63 with negative set.
  // 2^64-1 still fits; one more sets overflow. A fraction or exponent makes the value a number
  // even when it is whole, as with 1e2.
  const Case cases[] = {
      {"0", JsonValue::Type::integer, false, false, 0},
      {"-0", JsonValue::Type::integer, false, false, 0},
      {"18446744073709551615", JsonValue::Type::integer, false, false, 18446744073709551615ull},
      {"18446744073709551616", JsonValue::Type::integer, false, true, 0},
      {"-9223372036854775808", JsonValue::Type::integer, true, false, 9223372036854775808ull},
      {"1.0", JsonValue::Type::number, false, false, 0},
      {"1e2", JsonValue::Type::number, false, false, 0},
      {"-2.5E-3", JsonValue::Type::number, false, false, 0},
  };
  for (const auto& c : cases) {
    auto result = parse_json(c.text);
    ASSERT_TRUE(result.ok()) << c.text;
    EXPECT_EQ(result->type(), c.type) << c.text;
    // For fractional rows the last three columns are fillers and are not compared, and neither is
    // the magnitude of an overflowing integer.
    if (c.type == JsonValue::Type::integer) {
      EXPECT_EQ(result->as_int().negative, c.negative) << c.text;
      EXPECT_EQ(result->as_int().overflow, c.overflow) << c.text;
      if (!c.overflow) {
        EXPECT_EQ(result->as_int().magnitude, c.magnitude) << c.text;
      }
    }
  }
}

TEST(JsonReader, ResolvesEscapes) {
  // The raw string leaves each backslash for the JSON reader. The surrogate pair joins to 0x10000
  // + 0x3d * 0x400 + 0x200 = U+1F600, which is f0 9f 98 80 in UTF-8.
  auto result = parse_json(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->as_string(), "a\"b\\c/d\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonWriter, EscapesOnlyWhatMustBeEscaped) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"/ and \xc3\xa9 and \xf0\x9f\x98\x80", "\"/ and \xc3\xa9 and \xf0\x9f\x98\x80\""},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
      {"cut \xe2\x82", "\"cut \xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_string(out, c.text);
    EXPECT_EQ(out, c.json);
    // What we write reads back (invalid bytes aside).
    EXPECT_TRUE(parse_json(out).ok()) << out;
  }
}

TEST(JsonWriter, WritesShortestFloats) {
  struct Case {
    double value;
    const char* json;
  };
  // Whole values keep ".0" so that they read back as numbers and not as integers. The rows mark
  // where the form switches: 0.00001 and 1e15 are written out in full, 1e-6 and 1e16 with an
  // exponent. JSON has no text for NaN or infinity, hence null.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.2345e20, "1.2345e+20"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_double(out, c.value);
    EXPECT_EQ(out, c.json) << c.value;
    if (std::isfinite(c.value)) {
      auto back = parse_json(out);
      ASSERT_TRUE(back.ok());
      // The text must restore the identical double, which is why 0.1 + 0.2 needs 17 digits. Since
      // -0.0 compares equal to 0.0, the sign of zero is checked by the text comparison above.
      EXPECT_EQ(back->as_number(), c.value) << out;
    }
  }
}

}  // namespace
}  // namespace velto::host::wire
