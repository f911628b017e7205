/*
 * Pins the wire form of a process record, its status and the tree snapshot that nests such
 * records. A filled sample record is checked alone and then reused as the root of a tree. The
 * tables cover object and positional array forms, which may be mixed between nesting levels, and
 * the errors expected for bad widths, types, lengths and keys. Absent optional values are written
 * as null, and an unfamiliar status text reads as other instead of failing.
 */
#include "host/wire/processes.h"

#include <gtest/gtest.h>

#include "tests/support/wire_cases.h"

namespace velto::host::wire {
namespace {

using test::fails;
using K = DecodeErrorKind;

// Sets both optional fields, so the written text shows no null. The run time is 2^53 + 1: a detour
// through double would round it to 9007199254740992 and break the comparison. The memory value is
// the top of the u64 range, which a signed 64-bit path could not hold.
ProcessDetails shell() {
  return ProcessDetails{
      .process_id = 100,
      .parent_process_id = 1,
      .process_name = "bash",
      .current_working_directory = "/home/u",
      .status = ProcessStatus::sleeping,
      .run_time_seconds = 9007199254740993ull,  // above 2^53: must be written exactly
      .memory_bytes = UINT64_MAX,
  };
}

TEST(ProcessDetails, WritesEveryKeyWithNullsForAbsent) {
  test::expect_written(shell(), R"({"processId":100,"parentProcessId":1,"name":"bash",)"
                                R"("currentWorkingDirectory":"/home/u","status":"Sleeping",)"
                                R"("runTimeSeconds":9007199254740993,"memoryBytes":18446744073709551615})");
  // Only the parent id and the directory are optional. Run time and memory are left unset here
  // too, but they are plain integers and have to come out as 0, not null.
  ProcessDetails bare{.process_id = 7, .process_name = "x", .status = ProcessStatus::other};
  test::expect_written(
      bare, R"({"processId":7,"parentProcessId":null,"name":"x",)"
            R"("currentWorkingDirectory":null,"status":"Other","runTimeSeconds":0,"memoryBytes":0})");
  // An empty directory is a value of its own, not an absent one.
  bare.current_working_directory = "";
  EXPECT_NE(encode(bare).find(R"("currentWorkingDirectory":"")"), std::string::npos);
}

TEST(ProcessDetails, Reads) {
  // The process id is 2^32 - 1, the largest u32, so every row that reads into this record also
  // checks the upper bound.
  const ProcessDetails top{
      .process_id = 4294967295u, .process_name = "top", .status = ProcessStatus::running};
  // An object may leave an optional key out, but the array form is positional: an absent parent or
  // directory still needs an explicit null to keep later values in place.
  test::expect_reads_as<ProcessDetails>({
      {"optional keys missing",
       R"({"processId":4294967295,"name":"top","status":"Running","runTimeSeconds":0,"memoryBytes":0})", top},
      {"optional keys null, extra key dropped",
       R"({"processId":4294967295,"parentProcessId":null,"name":"top","currentWorkingDirectory":null,"status":"Running","runTimeSeconds":0,"memoryBytes":0,"cpu":3.5})",
       top},
      {"array form", R"([4294967295,null,"top",null,"Running",0,0])", top},
      {"status as a one-key object", R"([4294967295,null,"top",null,{"Running":null},0,0])", top},
      {"status as a one-key object with an empty object",
       R"([4294967295,null,"top",null,{"Running":{}},0,0])", top},
  });
}

TEST(ProcessDetails, Refuses) {
  // Most array rows spoil or drop one position of an otherwise good record, so the error can only
  // come from there. A whole number outside the width is a value error that names the width; a
  // wrong JSON type is a type error. The object with only a status lacks several required keys,
  // and the first in key order is the one reported.
  const test::ReadCase cases[] = {
      fails(R"([4294967296,null,"x",null,"Running",0,0])", K::value, "u32"),  // process id past u32
      fails(R"([-1,null,"x",null,"Running",0,0])", K::value, "u32"),          // negative process id
      fails(R"([1,4294967296,"x",null,"Running",0,0])", K::value, "u32"),     // parent past u32
      fails(R"([1,null,"x",null,"Running",-1,0])", K::value, "u64"),          // negative run time
      fails(R"([1,null,"x",null,3,0,0])", K::type, "variant identifier"),     // status as a number
      fails(R"([1,null,"x",null,{"Running":null,"Idle":null},0,0])", K::value,
            "map with a single key"),  // status object with two keys
      fails(R"([1,null,"x",null,{"Running":1},0,0])", K::type,
            "unit variant"),  // status object holding a value
      fails(R"([1,"x",null,"Running",0,0])", K::length,
            "struct ProcessDetails with 7 elements"),  // a left-out optional position is a length error
      fails(R"([1,null,"x",null,"Running",0])", K::length,
            "struct ProcessDetails with 7 elements"),  // short array
      fails(R"({"processId":1,"name":"x","status":"Idle","runTimeSeconds":0})", K::missing_field,
            "memoryBytes"),                                          // missing memory
      fails(R"({"status":"Idle"})", K::missing_field, "processId"),  // first missing key in key order
      fails(
          R"({"processId":1,"name":"x","status":"Idle","status":"Dead","runTimeSeconds":0,"memoryBytes":0})",
          K::duplicate_field, "status"),  // duplicate status
  };
  test::expect_reads<ProcessDetails>(cases);
}

TEST(ProcessStatus, UnknownTextsFallBackToOther) {
  struct Case {
    std::string_view json;
    ProcessStatus expected;
  };
  // Matching is case-sensitive, so "running" is already an unfamiliar text. A one-key object is
  // judged by its key in the same way, which sends {"Waking":null} to other as well. The fallback
  // covers names only; a number or a two-key object is still refused in the table above.
  const Case cases[] = {
      {R"("Running")", ProcessStatus::running}, {R"("Sleeping")", ProcessStatus::sleeping},
      {R"("Idle")", ProcessStatus::idle},       {R"("Stopped")", ProcessStatus::stopped},
      {R"("Zombie")", ProcessStatus::zombie},   {R"("Dead")", ProcessStatus::dead},
      {R"("Other")", ProcessStatus::other},     {R"("running")", ProcessStatus::other},
      {R"("Parked")", ProcessStatus::other},    {R"({"Waking":null})", ProcessStatus::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = decode<ProcessStatus>(c.json);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, c.expected);
  }
  EXPECT_EQ(encode(ProcessStatus::zombie), R"("Zombie")");
}

TEST(ProcessTreeSnapshot, WritesAndReads) {
  ProcessDetails child{
      .process_id = 101, .parent_process_id = 100, .process_name = "vim", .status = ProcessStatus::stopped};
  ProcessTreeSnapshot tree{.root_process_id = 100, .root_process = shell(), .descendants = {child}};
  const std::string written = encode(tree);
  // 31 is the length of the expected prefix, which stops inside the key "rootProcess". If the
  // prefix changes, the count has to change with it.
  EXPECT_EQ(written.substr(0, 31), R"({"rootProcessId":100,"rootProce)");
  EXPECT_NE(written.find(R"("descendants":[{"processId":101,"parentProcessId":100,"name":"vim")"),
            std::string::npos);
  // The expected text is the encoder's own output, so this call cannot pin the layout; the prefix
  // and fragment checks above do that.
  test::expect_written(tree, written);

  // The status is left at its default, which has to be other for the rows below to match: one
  // gives "Other" directly, and the other gives "Zombie2", which falls back to it.
  ProcessTreeSnapshot alone{.root_process_id = 5,
                            .root_process = ProcessDetails{.process_id = 5, .process_name = "sh"}};
  test::expect_reads_as<ProcessTreeSnapshot>({
      {"no descendants",
       R"({"rootProcessId":5,"rootProcess":[5,null,"sh",null,"Other",0,0],"descendants":[]})", alone},
      {"array form",
       R"([5,{"processId":5,"name":"sh","status":"Zombie2","runTimeSeconds":0,"memoryBytes":0},[]])", alone},
  });
  // An empty list has to be given as []; null does not stand in for it. In the second row the
  // descendant has six elements instead of seven, and the error names ProcessDetails, the inner
  // record, rather than the snapshot around it.
  const test::ReadCase refused[] = {
      fails(R"({"rootProcessId":5,"rootProcess":[5,null,"sh",null,"Other",0,0],"descendants":null})", K::type,
            "a sequence"),  // descendants null
      fails(
          R"({"rootProcessId":5,"rootProcess":[5,null,"sh",null,"Other",0,0],"descendants":[[6,5,"x",null,"Other",0]]})",
          K::length, "struct ProcessDetails with 7 elements"),  // a refused descendant refuses the snapshot
      fails(R"({"rootProcessId":5,"descendants":[]})", K::missing_field,
            "rootProcess"),  // missing root process
      fails(R"([5,[5,null,"sh",null,"Other",0,0]])", K::length,
            "struct ProcessTreeSnapshot with 3 elements"),  // short array
  };
  test::expect_reads<ProcessTreeSnapshot>(refused);
}

}  // namespace
}  // namespace velto::host::wire
