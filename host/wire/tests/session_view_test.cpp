/*
 * Checks the JSON form of SessionView and of the values nested in it: Shown, ExitReason and
 * OtherVelto. Whole views are written and read first, then each nested type is tried alone with
 * its own accepted and refused inputs. The two tagged types differ on purpose in these tests: an
 * unlisted ExitReason becomes Unknown, while an unlisted Shown is an error. Absent optional values
 * are written as null and may be missing when an object is read, but an array needs every
 * position.
 */
#include "host/wire/session_view.h"

#include <gtest/gtest.h>

#include "tests/support/wire_cases.h"

namespace velto::host::wire {
namespace {

using test::fails;
using K = DecodeErrorKind;

// The second reader has neither name nor machine, so it is expected as an object with two nulls
// and not left out of the list. The version is the largest u64 to show that no digit is lost.
SessionView running_view() {
  return SessionView{.terminal_id = "t1",
                     .window = "main",
                     .version = 18446744073709551615ull,
                     .shown = shown::You{},
                     .readers = {OtherVelto{"laptop", "m-2"}, OtherVelto{}},
                     .stopped = false};
}

TEST(SessionView, WritesEveryKeyWithNullsForAbsent) {
  test::expect_written(running_view(),
                       R"({"terminalId":"t1","window":"main","version":18446744073709551615,)"
                       R"("shown":{"kind":"you"},"readers":[{"name":"laptop","machine":"m-2"},)"
                       R"({"name":null,"machine":null}],"stopped":false,"ended":null})");
  // Readers are left unset and come out as an empty list, never null. The exit code is negative to
  // show that its sign survives.
  SessionView ended{.terminal_id = "t",
                    .window = "w",
                    .version = 3,
                    .shown = shown::Other{OtherVelto{"x", std::nullopt}, true},
                    .stopped = true,
                    .ended = exit_reason::Exited{-1}};
  test::expect_written(ended, R"({"terminalId":"t","window":"w","version":3,)"
                              R"("shown":{"kind":"other","by":{"name":"x","machine":null},"owner":true},)"
                              R"("readers":[],"stopped":true,"ended":{"kind":"exited","code":-1}})");
  // Only shown and ended are replaced in the same view, so the two searches look at those parts
  // alone instead of repeating the whole text.
  ended.shown = shown::Nobody{true};
  ended.ended = exit_reason::Unknown{};
  EXPECT_NE(encode(ended).find(R"("shown":{"kind":"nobody","yours":true})"), std::string::npos);
  EXPECT_NE(encode(ended).find(R"("ended":{"kind":"unknown"})"), std::string::npos);
}

// Unknown keys are skipped without being remembered, so x may appear twice, while a known key may
// not. ended can be left out of an object, but the array form has to state its null.
TEST(SessionView, Reads) {
  // Readers, stopped and ended keep their defaults, which match the [], false and absent or null
  // ended in the three inputs.
  SessionView plain{.terminal_id = "t", .window = "w", .version = 1, .shown = shown::You{}};
  test::expect_reads_as<SessionView>({
      {"without ended",
       R"({"terminalId":"t","window":"w","version":1,"shown":{"kind":"you"},"readers":[],"stopped":false})",
       plain},
      {"keys in any order, an unknown key twice",
       R"({"x":1,"ended":null,"stopped":false,"readers":[],"x":2,"shown":{"kind":"you"},"version":1,"window":"w","terminalId":"t"})",
       plain},
      {"array form", R"(["t","w",1,["you"],[],false,null])", plain},
  });
}

TEST(SessionView, Refuses) {
  // For version, -1 is a value error because it is an integer outside u64, while 1.5 is a type
  // error because it is no integer at all. A null readers is refused, not taken as an empty list.
  // When several keys are missing, the first in key order is named.
  const test::ReadCase cases[] = {
      fails(
          R"({"terminalId":"t","window":"w","window":"v","version":1,"shown":{"kind":"you"},"readers":[],"stopped":false})",
          K::duplicate_field, "window"),  // window twice
      fails(R"({"terminalId":"t","window":"w","version":1,"shown":{"kind":"you"},"readers":[]})",
            K::missing_field, "stopped"),  // without stopped
      fails(
          R"({"terminalId":"t","window":"w","version":1,"shown":{"kind":"you"},"readers":null,"stopped":false})",
          K::type, "a sequence"),  // readers null
      fails(
          R"({"terminalId":"t","window":"w","version":-1,"shown":{"kind":"you"},"readers":[],"stopped":false})",
          K::value, "u64"),  // negative version
      fails(
          R"({"terminalId":"t","window":"w","version":1.5,"shown":{"kind":"you"},"readers":[],"stopped":false})",
          K::type, "u64"),  // fractional version
      fails(
          R"({"terminalId":"t","window":"w","version":1,"shown":{"kind":"you"},"readers":[],"stopped":false,"ended":"exited"})",
          K::type, "internally tagged enum ExitReason"),  // ended as a text
      fails(R"({"readers":[],"stopped":false})", K::missing_field,
            "terminalId"),  // first missing key in key order
      fails(R"(["t","w",1,["you"],[],false])", K::length,
            "struct SessionView with 7 elements"),  // short array
      fails(R"(["t","w",1,["you"],[5],false,null])", K::type,
            "struct OtherVelto"),  // a reader that is no record
  };
  test::expect_reads<SessionView>(cases);
}

// Positions count from zero: you is 0, other is 1 and nobody is 2. The number 3 is therefore
// already past the end and refused.
TEST(Shown, ReadsItsThreeKindsAndNoOther) {
  // The tag may follow the fields it governs, and a key of another kind is skipped: you ignores a
  // stray yours. An empty by is a valid record with both values absent.
  test::expect_reads_as<Shown>({
      {"you with a stray key", R"({"kind":"you","yours":true})", Shown{shown::You{}}},
      {"other with an empty by", R"({"kind":"other","by":{},"owner":false})", Shown{shown::Other{{}, false}}},
      {"kind last", R"({"by":{"name":"n"},"owner":true,"kind":"other"})",
       Shown{shown::Other{{"n", std::nullopt}, true}}},
      {"kind by position", R"({"kind":1,"by":{},"owner":true})", Shown{shown::Other{{}, true}}},
      {"nobody", R"({"kind":"nobody","yours":false})", Shown{shown::Nobody{false}}},
      {"array form", R"(["nobody",true])", Shown{shown::Nobody{true}}},
  });
  // Without a fallback member, a new kind sent to this reader fails the SessionView that holds it.
  // Unlike Attached, a missing owner is an error here and does not become false.
  const test::ReadCase refused[] = {
      fails(R"({"kind":"connectionLost"})", K::unknown_variant, "connectionLost"),  // no fallback member
      fails(R"({"kind":"unknown"})", K::unknown_variant, "`nobody`"),               // not even unknown
      fails(R"({"kind":3})", K::value, "variant index"),                            // position past the end
      fails(R"({"kind":"other","by":{}})", K::missing_field, "owner"),              // other without owner
      fails(R"({"kind":"nobody"})", K::missing_field, "yours"),                     // nobody without yours
      fails(R"({"by":{},"owner":true})", K::missing_field, "kind"),                 // kind missing
      fails(R"({"kind":"you","kind":"you"})", K::duplicate_field, "kind"),          // kind twice
      fails(R"({"kind":true})", K::type, "variant identifier"),                     // kind as a flag
      fails(R"(["other",{}])", K::length, "struct variant Shown::Other with 2 elements"),  // short array
      fails(R"(["you",1])", K::length, "0 elements in sequence"),  // a keyless kind takes no elements
  };
  test::expect_reads<Shown>(refused);
}

// Position 2 is PtyFailed, and 9 falls back to Unknown just as an unlisted name does. The code
// -2147483648 is the lowest i32 and still accepted.
TEST(ExitReason, FallsBackToUnknown) {
  test::expect_reads_as<ExitReason>({
      {"exited", R"({"kind":"exited","code":-1})", ExitReason{exit_reason::Exited{-1}}},
      {"exited at the i32 edge", R"({"code":-2147483648,"kind":"exited"})",
       ExitReason{exit_reason::Exited{INT32_MIN}}},
      {"extra key skipped", R"({"kind":"ptyFailed","code":3})", ExitReason{exit_reason::PtyFailed{}}},
      {"killed", R"({"kind":"killedByAnotherClient"})", ExitReason{exit_reason::KilledByAnotherClient{}}},
      {"unlisted kind", R"({"kind":"connectionLost"})", ExitReason{exit_reason::Unknown{}}},
      {"unknown itself", R"({"kind":"unknown"})", ExitReason{exit_reason::Unknown{}}},
      {"kind by position", R"({"kind":2})", ExitReason{exit_reason::PtyFailed{}}},
      {"position past the end", R"({"kind":9})", ExitReason{exit_reason::Unknown{}}},
      {"array form", R"(["exited",7])", ExitReason{exit_reason::Exited{7}}},
  });
  // The fallback does not excuse a listed kind with bad contents: exited needs its code, and
  // 2147483648 is one past the largest i32. A code of 1.0 is refused as a type even though nothing
  // would be lost by rounding. A negative position is malformed, not unlisted.
  const test::ReadCase refused[] = {
      fails(R"({"kind":"exited"})", K::missing_field, "code"),           // exited without code
      fails(R"({"kind":"exited","code":2147483648})", K::value, "i32"),  // code past i32
      fails(R"({"kind":"exited","code":1.0})", K::type, "i32"),          // code with a fraction
      fails(R"({"kind":-1})", K::type, "variant identifier"),            // negative position
      fails(R"(["exited"])", K::length, "struct variant ExitReason::Exited with 1 element"),  // short array
  };
  test::expect_reads<ExitReason>(refused);
}

// Both values are optional, so {} and two nulls give the same record.
TEST(OtherVelto, ReadsMissingAndNullAsAbsent) {
  test::expect_reads_as<OtherVelto>({
      {"empty", "{}", OtherVelto{}},
      {"nulls", R"({"name":null,"machine":null})", OtherVelto{}},
      {"both", R"({"machine":"m","name":"n","extra":{}})", OtherVelto{"n", "m"}},
      {"array form", R"(["n",null])", OtherVelto{"n", std::nullopt}},
  });
  // A repeated name fails even when the second one is null. The array ["n"] is too short because a
  // value is matched by position; an absent machine has to be given as null.
  const test::ReadCase refused[] = {
      fails(R"({"name":"a","name":null})", K::duplicate_field, "name"),   // name twice
      fails(R"({"machine":1})", K::type, "a string"),                     // machine as a number
      fails(R"(["n"])", K::length, "struct OtherVelto with 2 elements"),  // array needs every position
  };
  test::expect_reads<OtherVelto>(refused);
}

}  // namespace
}  // namespace velto::host::wire
