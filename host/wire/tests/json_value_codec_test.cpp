// Any JSON value as a field: written back as it was read, in compact form.
#include "host/wire/json_value_codec.h"

#include <gtest/gtest.h>

namespace velto::host::wire {
namespace {

TEST(JsonValueCodec, WritesWhatWasRead) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"-0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.0", "1.0"},
      {"2.5e-3", "0.0025"},
      // numbers no 64-bit integer or double holds keep their literal
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-1E400", "-1E400"},
      {"1e-400", "1e-400"},
      {"0.0e-400", "0.0"},
      {"[1, [], {}]", "[1,[],{}]"},
      {R"({"b": 1, "a": 2, "b": 3})", R"({"b":1,"a":2,"b":3})"},
      {R"("tab\tquote\"\u00e9\ud83d\ude00")", "\"tab\\tquote\\\"\xc3\xa9\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = decode<JsonValue>(c.text);
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ(encode(*value), c.written);
  }
}

TEST(JsonValueCodec, EqualityFollowsTheText) {
  auto a = parse_json(R"({"x":[1,2]})");
  auto b = parse_json(R"( { "x" : [ 1 , 2 ] } )");
  auto c = parse_json(R"({"x":[1,2.0]})");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(*a == *c);
}

}  // namespace
}  // namespace velto::host::wire
