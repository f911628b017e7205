#include <gtest/gtest.h>

#include "host/wire/files.h"
#include "host/wire/run_result.h"
#include "host/wire/tests/record_cases.h"

namespace velto::host::wire {
namespace {

using testing::Reads;
using testing::Refused;
using K = DecodeErrorKind;

TEST(DirEntry, WritesEveryKeyInOrder) {
  testing::expect_written(DirEntry{"src", true, false}, R"({"name":"src","isDirectory":true,"isFile":false})");
}

TEST(DirEntry, Reads) {
  const DirEntry src{"src", true, false};
  testing::expect_reads<DirEntry>({
      {"object", R"({"name":"src","isDirectory":true,"isFile":false})", src},
      {"keys in any order, unknown keys skipped", R"({"isFile":false,"x":[1,{}],"isDirectory":true,"name":"src"})", src},
      {"array form", R"(["src",true,false])", src},
      {"an unknown key twice is still skipped", R"({"x":1,"name":"src","x":2,"isDirectory":true,"isFile":false})", src},
  });
}

TEST(DirEntry, Refuses) {
  const Refused cases[] = {
      {"missing isFile", R"({"name":"src","isDirectory":true})", K::missing_field, "isFile"},
      {"first missing key in key order", R"({"isFile":true})", K::missing_field, "name"},
      {"duplicate key", R"({"name":"a","name":"b","isDirectory":true,"isFile":false})", K::duplicate_field, "name"},
      {"short array", R"(["src",true])", K::length, "struct DirEntry with 3 elements"},
      {"long array", R"(["src",true,false,1])", K::length, "3 elements in sequence"},
      {"flag as number", R"({"name":"src","isDirectory":1,"isFile":false})", K::type, "a boolean"},
      {"name as null", R"({"name":null,"isDirectory":true,"isFile":false})", K::type, "a string"},
      {"not an object", R"("src")", K::type, "struct DirEntry"},
  };
  testing::expect_refused<DirEntry>(cases);
}

TEST(TextFile, WritesAndReads) {
  testing::expect_written(TextFile{"a \"quoted\"\nline\u00e9", true},
                          "{\"content\":\"a \\\"quoted\\\"\\nline\u00e9\",\"truncated\":true}");
  testing::expect_reads<TextFile>({
      {"empty and complete", R"({"content":"","truncated":false})", TextFile{"", false}},
      {"array form", R"(["x",true])", TextFile{"x", true}},
  });
  const Refused refused[] = {
      {"missing truncated", R"({"content":"x"})", K::missing_field, "truncated"},
      {"short array", R"(["x"])", K::length, "struct TextFile with 2 elements"},
      {"content as number", R"({"content":1,"truncated":false})", K::type, "a string"},
  };
  testing::expect_refused<TextFile>(refused);
}

TEST(RunResult, WritesAndReads) {
  testing::expect_written(RunResult{"out", "err", -1, false},
                          R"({"stdout":"out","stderr":"err","exitCode":-1,"truncated":false})");
  testing::expect_reads<RunResult>({
      {"widest exit codes", R"({"stdout":"","stderr":"","exitCode":-2147483648,"truncated":true})",
       RunResult{"", "", INT32_MIN, true}},
      {"largest exit code", R"({"stdout":"","stderr":"","exitCode":2147483647,"truncated":true})",
       RunResult{"", "", INT32_MAX, true}},
      {"array form", R"(["o","e",124,true])", RunResult{"o", "e", 124, true}},
  });
  const Refused refused[] = {
      {"exit code past i32", R"({"stdout":"","stderr":"","exitCode":2147483648,"truncated":false})", K::value, "i32"},
      {"exit code below i32", R"({"stdout":"","stderr":"","exitCode":-2147483649,"truncated":false})", K::value,
       "i32"},
      {"exit code with a fraction", R"({"stdout":"","stderr":"","exitCode":1.0,"truncated":false})", K::type, "i32"},
      {"exit code with an exponent", R"({"stdout":"","stderr":"","exitCode":1e2,"truncated":false})", K::type, "i32"},
      {"missing truncated", R"({"stdout":"","stderr":"","exitCode":0})", K::missing_field, "truncated"},
      {"short array", R"(["o","e",0])", K::length, "struct RunResult with 4 elements"},
  };
  testing::expect_refused<RunResult>(refused);
}

}  // namespace
}  // namespace velto::host::wire
