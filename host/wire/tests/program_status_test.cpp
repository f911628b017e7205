/*
 * Pins the JSON form of a terminal's program status and of the records listed in it. The writer
 * test fixes key order and the use of null, and the tables then read object and array forms and
 * check how bad input is refused. The last test decodes a lone record to keep zero progress apart
 * from no progress. Unlike a process status or a host error code, the state and the blocking cause
 * have no fallback here: an unfamiliar text fails the whole status.
 */
#include "host/wire/program_status.h"

#include <gtest/gtest.h>

#include "tests/support/wire_cases.h"

namespace velto::host::wire {
namespace {

using test::fails;
using K = DecodeErrorKind;

TEST(ProgramStatus, WritesEveryKeyWithNullsForAbsent) {
  // Record a leaves every optional field unset and b sets them all. Progress 0 and the empty title
  // are deliberate edge values: they have to be written as 0 and "", because null is reserved for
  // absent.
  ProgramStatus status{.terminal_id = "t1",
                       .records = {ProgramRecord{.id = "a", .state = ProgramState::working},
                                   ProgramRecord{.id = "b",
                                                 .state = ProgramState::blocked,
                                                 .blocked_on = BlockedOn::question,
                                                 .progress = 0,
                                                 .app = "agent",
                                                 .title = "",
                                                 .msg = "Allow?"}},
                       .running = true};
  test::expect_written(
      status,
      R"({"terminal_id":"t1","records":[)"
      R"({"id":"a","state":"working","blocked_on":null,"progress":null,"app":null,"title":null,"msg":null},)"
      R"({"id":"b","state":"blocked","blocked_on":"question","progress":0,"app":"agent","title":"","msg":"Allow?"}],)"
      R"("running":true})");
  // An unset status still writes all three keys, with an empty list and false rather than null.
  test::expect_written(ProgramStatus{.terminal_id = "t"},
                       R"({"terminal_id":"t","records":[],"running":false})");
}

TEST(ProgramStatus, Reads) {
  const ProgramRecord done{.id = "a", .state = ProgramState::done};
  // Key order in the input does not matter for objects, as the second row shows, but it fixes the
  // meaning of each position in an array. Progress 255 is accepted, the top of u8, so the reader
  // does not hold it to a range of 0 to 100.
  test::expect_reads_as<ProgramStatus>({
      {"no records", R"({"terminal_id":"t1","records":[],"running":false})",
       ProgramStatus{.terminal_id = "t1"}},
      {"record with only its required keys",
       R"({"running":true,"records":[{"state":"done","id":"a"}],"terminal_id":"t1"})",
       ProgramStatus{.terminal_id = "t1", .records = {done}, .running = true}},
      {"array form throughout", R"(["t1",[["a","done",null,null,null,null,null]],true])",
       ProgramStatus{.terminal_id = "t1", .records = {done}, .running = true}},
      {"cause not tied to the state, enums as one-key objects",
       R"(["t",[["a",{"idle":{}},{"auth":null},255,null,null,null]],false])",
       ProgramStatus{
           .terminal_id = "t",
           .records = {ProgramRecord{
               .id = "a", .state = ProgramState::idle, .blocked_on = BlockedOn::auth, .progress = 255}}}},
  });
}

TEST(ProgramStatus, Refuses) {
  // For an unknown variant the fragment is one of the accepted texts, since the message lists
  // them: "paused" must produce a message that contains `error`. Progress 256 and -1 are whole
  // numbers outside u8 and give value errors, while 50.5 is a type error. A missing "running" is
  // refused even though the struct itself defaults to false.
  const test::ReadCase cases[] = {
      fails(R"({"terminal_id":"t1","records":[]})", K::missing_field, "running"),  // missing running
      fails(R"({"terminal_id":"t1","records":[],"records":[],"running":false})", K::duplicate_field,
            "records"),  // records twice
      fails(R"({"terminal_id":"t1","records":null,"running":false})", K::type, "a sequence"),  // records null
      fails(R"({"terminal_id":"t1","records":[],"running":1})", K::type, "a boolean"),  // running as a number
      fails(R"(["t1",[]])", K::length, "struct ProgramStatus with 3 elements"),         // short array
      fails(R"(["t",[{"id":"a","state":"Working"}],false])", K::unknown_variant,
            "`working`"),  // state with a capital
      fails(R"(["t",[{"id":"a","state":"paused"}],false])", K::unknown_variant,
            "`error`"),                                                               // state not in the list
      fails(R"(["t",[{"id":"a","state":1}],false])", K::type, "variant identifier"),  // state as a number
      fails(R"(["t",[{"id":"a","state":"blocked","blocked_on":"disk"}],false])", K::unknown_variant,
            "`auth`"),  // cause not in the list
      fails(R"(["t",[{"id":"a","state":"working","progress":256}],false])", K::value,
            "u8"),  // progress past u8
      fails(R"(["t",[{"id":"a","state":"working","progress":-1}],false])", K::value,
            "u8"),  // negative progress
      fails(R"(["t",[{"id":"a","state":"working","progress":50.5}],false])", K::type,
            "u8"),                                                         // fractional progress
      fails(R"(["t",[{"id":"a"}],false])", K::missing_field, "state"),     // record without state
      fails(R"(["t",[{"state":"done"}],false])", K::missing_field, "id"),  // record without id
      fails(R"(["t",[["a","done",null,null,null,null]],false])", K::length,
            "struct ProgramRecord with 7 elements"),                                     // short record array
      fails(R"(["t",[{"id":"a","state":"done","msg":5}],false])", K::type, "a string"),  // msg as a number
  };
  test::expect_reads<ProgramStatus>(cases);
}

TEST(ProgramRecord, ProgressZeroIsNotAbsent) {
  auto zero = decode<ProgramRecord>(R"({"id":"a","state":"working","progress":0})");
  auto absent = decode<ProgramRecord>(R"({"id":"a","state":"working","progress":null})");
  // Both results have to be good before they are dereferenced below.
  ASSERT_TRUE(zero.ok() && absent.ok());
  // Comparing with an engaged optional tells 0 from absent; a comparison through value_or(0) would
  // treat the two records as equal.
  EXPECT_EQ(zero->progress, std::optional<uint8_t>{0});
  EXPECT_EQ(absent->progress, std::nullopt);
  // Absent progress is written as an explicit null, so the text names all seven keys whatever is
  // set.
  EXPECT_EQ(
      encode(*absent),
      R"({"id":"a","state":"working","blocked_on":null,"progress":null,"app":null,"title":null,"msg":null})");
}

}  // namespace
}  // namespace velto::host::wire
