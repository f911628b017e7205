// The fixed conversions between JSON and SQL values, through real statements.
#include <gtest/gtest.h>

#include "src/tests/db/db_test_support.h"

namespace velto::db::testing {
namespace {

using nlohmann::json;

// Opens an empty store for each test. The tests select expressions and parameters without any
// table, so what comes back shows the conversion alone.
class ValuesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(open_database(m_db, m_dir / "velto-v2.db", {}, std::nullopt).ok()); }
  // Returns the rows as JSON text. A failure gets a prefix that no row list starts with, so it
  // cannot pass for a result.
  std::string select(const std::string& sql, json params = json::array()) {
    auto rows = db_select(m_db, stmt(sql, std::move(params)));
    return rows.ok() ? rows->dump() : "error: " + rows.error();
  }
  TempDir m_dir;
  Db m_db;
};

TEST_F(ValuesTest, ParametersBecomeSqlValues) {
  struct Case {
    const char* name;
    const char* param;  // JSON text
    const char* row;    // {"type", "value"} as selected back
  };
  // Integers that fit 64 signed bits stay integers. 18446744073709551615 does not fit and becomes
  // a real, rounded to the nearest double. Arrays and objects are bound as compact text with
  // sorted keys.
  const Case cases[] = {
      {"null", "null", R"([{"type":"null","value":null}])"},
      {"true", "true", R"([{"type":"integer","value":1}])"},
      {"false", "false", R"([{"type":"integer","value":0}])"},
      {"largest signed", "9223372036854775807", R"([{"type":"integer","value":9223372036854775807}])"},
      {"above signed", "18446744073709551615", R"([{"type":"real","value":1.8446744073709552e+19}])"},
      {"negative", "-1", R"([{"type":"integer","value":-1}])"},
      {"smallest signed", "-9223372036854775808", R"([{"type":"integer","value":-9223372036854775808}])"},
      {"integral fraction", "1.0", R"([{"type":"real","value":1.0}])"},
      {"exponent", "2.5e3", R"([{"type":"real","value":2500.0}])"},
      {"text", R"("héllo")", R"([{"type":"text","value":"héllo"}])"},
      {"array, compacted", R"([1, {"b": 2,  "a": [true, null]}])",
       R"([{"type":"text","value":"[1,{\"a\":[true,null],\"b\":2}]"}])"},
      {"object", R"({"k": "v"})", R"([{"type":"text","value":"{\"k\":\"v\"}"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parameter is wrapped in a list of its own, so an array case binds as one value instead
    // of several. ?1 appears twice, and both places read that same value.
    EXPECT_EQ(select("SELECT typeof(?1) AS type, ?1 AS value", json::array({json::parse(c.param)})), c.row);
  }
}

TEST_F(ValuesTest, ColumnsBecomeJsonValues) {
  struct Case {
    const char* name;
    const char* expression;
    const char* value;  // JSON text of the column's value
  };
  // 9e999 overflows to infinity, which JSON cannot express, hence null. Blobs come back as base64:
  // the bytes 00 ff 10 split into the six-bit groups 0, 15, 60 and 16, which give "AP8Q".
  const Case cases[] = {
      {"null", "NULL", "null"},
      {"integer", "42", "42"},
      {"negative integer", "-9223372036854775808", "-9223372036854775808"},
      {"boolean keyword", "TRUE", "1"},
      {"real", "1.5", "1.5"},
      {"infinity", "9e999", "null"},
      {"negative infinity", "-9e999", "null"},
      {"text", "'grüß 🙂'", R"("grüß 🙂")"},
      {"text that is not UTF-8", "CAST(x'ff41c3' AS TEXT)", R"("�A�")"},
      {"blob", "x'00ff10'", R"("AP8Q")"},
      {"blob, standard alphabet with padding", "x'fbff'", R"("+/8=")"},
      {"empty blob", "x''", R"("")"},
      {"nested JSON comes back as its text", "json_object('a', json_array(1, 2))", R"("{\"a\":[1,2]}")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select(std::string{"SELECT "} + c.expression + " AS v"),
              std::string{R"([{"v":)"} + c.value + "}]");
  }
}

TEST_F(ValuesTest, RowKeysAreSortedAndTheLastOfEqualNamesWins) {
  EXPECT_EQ(select("SELECT 1 AS b, 2 AS a"), R"([{"a":2,"b":1}])");
  EXPECT_EQ(select("SELECT 1 AS x, 2 AS x"), R"([{"x":2}])");
  // `x` is selected as 1, 3 and 5, and the last one stays. "B" sorts before "a" because its byte
  // is smaller.
  EXPECT_EQ(select("SELECT 1 AS x, 2 AS B, 3 AS x, 4 AS a, 5 AS x"), R"([{"B":2,"a":4,"x":5}])");
  EXPECT_EQ(select("SELECT 1 AS \"é\", 2 AS z"), R"([{"z":2,"é":1}])");  // byte order of UTF-8
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedPart) {
  // A broken sequence counts as one part for as long as its bytes could still begin a valid
  // character. E2 82 could, so it gives one replacement. C0 can begin nothing, and A0 may not
  // follow ED, so there each byte is replaced on its own.
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xF0\x9F\x99\x82 ok", "\xF0\x9F\x99\x82 ok"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two parts
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three parts
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut short at the end: one part
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& [input, output] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(utf8_lossy(input), output);
  }
}

}  // namespace
}  // namespace velto::db::testing
