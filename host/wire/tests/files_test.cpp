/*
 * Fixes the JSON form of three small structs, DirEntry, TextFile and RunResult: the text they are
 * written as, the object and array texts that read back to an equal value, and the texts that are
 * refused. The tables go through the same shared helpers, which take the struct as a type
 * argument, and a refusal is matched by error kind and phrase. The exit code of RunResult adds the
 * limits of a signed 32-bit integer.
 */
#include "host/wire/files.h"

#include <gtest/gtest.h>

#include "host/wire/run_result.h"
#include "tests/support/wire_cases.h"

namespace velto::host::wire {
namespace {

using test::fails;
using K = DecodeErrorKind;

TEST(DirEntry, WritesEveryKeyInOrder) {
  test::expect_written(DirEntry{"src", true, false}, R"({"name":"src","isDirectory":true,"isFile":false})");
}

TEST(DirEntry, Reads) {
  const DirEntry src{"src", true, false};
  // Unknown keys are skipped with whatever value they carry, here an array with an object inside.
  // Duplicates are an error for known keys alone, so "x" may appear twice while "name" may not.
  test::expect_reads_as<DirEntry>({
      {"object", R"({"name":"src","isDirectory":true,"isFile":false})", src},
      {"keys in any order, unknown keys skipped",
       R"({"isFile":false,"x":[1,{}],"isDirectory":true,"name":"src"})", src},
      {"array form", R"(["src",true,false])", src},
      {"an unknown key twice is still skipped",
       R"({"x":1,"name":"src","x":2,"isDirectory":true,"isFile":false})", src},
  });
}

TEST(DirEntry, Refuses) {
  // With several keys missing, the first in declaration order is reported: {"isFile":true} lacks
  // both name and isDirectory, and the error names "name".
  const test::ReadCase cases[] = {
      fails(R"({"name":"src","isDirectory":true})", K::missing_field, "isFile"),  // missing isFile
      fails(R"({"isFile":true})", K::missing_field, "name"),  // first missing key in key order
      fails(R"({"name":"a","name":"b","isDirectory":true,"isFile":false})", K::duplicate_field,
            "name"),                                                                     // duplicate key
      fails(R"(["src",true])", K::length, "struct DirEntry with 3 elements"),            // short array
      fails(R"(["src",true,false,1])", K::length, "3 elements in sequence"),             // long array
      fails(R"({"name":"src","isDirectory":1,"isFile":false})", K::type, "a boolean"),   // flag as number
      fails(R"({"name":null,"isDirectory":true,"isFile":false})", K::type, "a string"),  // name as null
      fails(R"("src")", K::type, "struct DirEntry"),                                     // not an object
  };
  test::expect_reads<DirEntry>(cases);
}

TEST(TextFile, WritesAndReads) {
  test::expect_written(TextFile{"a \"quoted\"\nline\u00e9", true},
                       "{\"content\":\"a \\\"quoted\\\"\\nline\u00e9\",\"truncated\":true}");
  test::expect_reads_as<TextFile>({
      {"empty and complete", R"({"content":"","truncated":false})", TextFile{"", false}},
      {"array form", R"(["x",true])", TextFile{"x", true}},
  });
  const test::ReadCase refused[] = {
      fails(R"({"content":"x"})", K::missing_field, "truncated"),        // missing truncated
      fails(R"(["x"])", K::length, "struct TextFile with 2 elements"),   // short array
      fails(R"({"content":1,"truncated":false})", K::type, "a string"),  // content as number
  };
  test::expect_reads<TextFile>(refused);
}

TEST(RunResult, WritesAndReads) {
  test::expect_written(RunResult{"out", "err", -1, false},
                       R"({"stdout":"out","stderr":"err","exitCode":-1,"truncated":false})");
  // The two limits of i32 must read exactly; the refusals below start one step beyond them, at
  // 2147483648 and -2147483649.
  test::expect_reads_as<RunResult>({
      {"widest exit codes", R"({"stdout":"","stderr":"","exitCode":-2147483648,"truncated":true})",
       RunResult{"", "", INT32_MIN, true}},
      {"largest exit code", R"({"stdout":"","stderr":"","exitCode":2147483647,"truncated":true})",
       RunResult{"", "", INT32_MAX, true}},
      {"array form", R"(["o","e",124,true])", RunResult{"o", "e", 124, true}},
  });
  // Out of range is a value error, while 1.0 and 1e2 are type errors. Both equal whole numbers,
  // but a fraction or an exponent in the text already rules out an integer.
  const test::ReadCase refused[] = {
      fails(R"({"stdout":"","stderr":"","exitCode":2147483648,"truncated":false})", K::value,
            "i32"),  // exit code past i32
      fails(R"({"stdout":"","stderr":"","exitCode":-2147483649,"truncated":false})", K::value,
            "i32"),  // exit code below i32
      fails(R"({"stdout":"","stderr":"","exitCode":1.0,"truncated":false})", K::type,
            "i32"),  // exit code with a fraction
      fails(R"({"stdout":"","stderr":"","exitCode":1e2,"truncated":false})", K::type,
            "i32"),  // exit code with an exponent
      fails(R"({"stdout":"","stderr":"","exitCode":0})", K::missing_field, "truncated"),  // missing truncated
      fails(R"(["o","e",0])", K::length, "struct RunResult with 4 elements"),             // short array
  };
  test::expect_reads<RunResult>(refused);
}

}  // namespace
}  // namespace velto::host::wire
