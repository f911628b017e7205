/*
 * Checks the JSON form of Response in both directions. Tables of cases go through the shared
 * helpers for writing, reading and refusing, and the last test encodes and decodes values itself.
 * A session value and its expected text serve several write cases, so the two must change
 * together. A tag that is well formed but not listed reads as Unknown, while a malformed tag, or a
 * bad field in a listed member, is refused with an error kind.
 */
#include "host/wire/responses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/wire_cases.h"

namespace velto::host::wire {
namespace {

using test::fails;
using K = DecodeErrorKind;

// Leaves placement and opened_by unset, which is why the text below carries nulls, an empty splits
// list and a null openedBy. A value changed here has to change in k_session_json as well, because
// the write cases compare the two.
SessionInfo session() {
  return SessionInfo{.terminal_id = "t",
                     .profile = ShellProfile{.shell_type = ShellType::zsh},
                     .size = TerminalSize{1, 2},
                     .attached = attached::ThisClient{},
                     .version = 4};
}
// Adjacent literals join with nothing between them, so each piece carries its own comma at the
// seam. Keys stand in the order they are written, and absent values appear as null instead of
// being dropped.
constexpr std::string_view k_session_json =
    R"({"terminalId":"t","placement":{"workspace":null,"tab":null,"splits":[],"title":null,"directory":null},)"
    R"("profile":{"shell_type":"ZSH","path":null,"args":null,"env":null,"working_dir":null,)"
    R"("enable_shell_integration":null,"inject_velto_cli":null,"load_user_rc":null},)"
    R"("size":{"cols":1,"rows":2},"attached":{"to":"thisClient"},"openedBy":null,"version":4})";

// The head must stop right after a key's colon with exactly one object open. For
// {"type":"attached","session": this appends the session object and the single brace that closes
// the outer one.
std::string with_session(std::string_view head) {
  return std::string{head} + std::string{k_session_json} + "}";
}

// Key spelling differs between members: shell_process_id and terminal_id use underscores, exitCode
// and rootProcessId do not. Take the spelling for a new case from the wire format, not from a
// neighbouring case.
TEST(Response, WritesEveryMemberTagFirst) {
  // Parent, directory, run time and memory are left unset, so the process tree case expects null
  // for the first two and 0 for the others.
  const ProcessDetails sh{.process_id = 9, .process_name = "sh", .status = ProcessStatus::idle};
  // The unset readers, stopped and ended are written as [], false and null in the following case.
  const SessionView view{.terminal_id = "t", .window = "w", .version = 1, .shown = shown::Nobody{false}};
  // Whole texts are given, so key order counts as much as content. Following and ProcessTree nest
  // their record under a key, whereas Ran and TextFile put the record's keys beside the tag.
  // Answered holds text, not an object, so its inner quotes come out escaped.
  test::expect_written<Response>({
      {"done", response::Done{}, R"({"type":"done"})"},
      {"spawned", response::Spawned{77}, R"({"type":"spawned","shell_process_id":77})"},
      {"spawned without a process id", response::Spawned{}, R"({"type":"spawned","shell_process_id":null})"},
      {"shell already runs", response::ShellAlreadyRuns{}, R"({"type":"shellAlreadyRuns"})"},
      {"started", response::Started{"remote-1"}, R"({"type":"started","terminal_id":"remote-1"})"},
      {"attached", response::Attached{session()}, with_session(R"({"type":"attached","session":)")},
      {"sessions", response::Sessions{{session()}},
       R"({"type":"sessions","sessions":[)" + std::string{k_session_json} + "]}"},
      {"no sessions", response::Sessions{}, R"({"type":"sessions","sessions":[]})"},
      {"session", response::Session{session()}, with_session(R"({"type":"session","session":)")},
      {"process tree", response::ProcessTree{{9, sh, {}}},
       R"({"type":"processTree","snapshot":{"rootProcessId":9,"rootProcess":{"processId":9,"parentProcessId":null,)"
       R"("name":"sh","currentWorkingDirectory":null,"status":"Idle","runTimeSeconds":0,"memoryBytes":0},"descendants":[]}})"},
      {"shells", response::Shells{{ShellInfo{"bash", "/bin/bash", ShellType::bash}}},
       R"({"type":"shells","shells":[{"name":"bash","path":"/bin/bash","shell_type":"Bash"}]})"},
      {"answered", response::Answered{R"({"type":"text","text":"hi"})"},
       R"({"type":"answered","answer":"{\"type\":\"text\",\"text\":\"hi\"}"})"},
      {"statuses", response::Statuses{{ProgramStatus{.terminal_id = "t", .running = true}}},
       R"({"type":"statuses","statuses":[{"terminal_id":"t","records":[],"running":true}]})"},
      {"following", response::Following{view},
       R"({"type":"following","view":{"terminalId":"t","window":"w","version":1,"shown":{"kind":"nobody","yours":false},)"
       R"("readers":[],"stopped":false,"ended":null}})"},
      {"ran, keys inline", response::Ran{{"o", "e", -1, true}},
       R"({"type":"ran","stdout":"o","stderr":"e","exitCode":-1,"truncated":true})"},
      {"text file, keys inline", response::TextFile{{"abc", false}},
       R"({"type":"textFile","content":"abc","truncated":false})"},
      {"dir", response::Dir{{DirEntry{"a", false, true}}},
       R"({"type":"dir","entries":[{"name":"a","isDirectory":false,"isFile":true}]})"},
      {"unknown", response::Unknown{}, R"({"type":"unknown"})"},
  });
}

// A tag may be a name or a position counted from zero in the order of the write cases above: done
// is 0, started is 3, dir is 14 and unknown is 15. Moving a member therefore changes what numeric
// tags and the array form mean.
TEST(Response, SelectsItsMember) {
  // Only the keys of the chosen member are checked, so done accepts a shell_process_id of "no".
  // The tag may also come last, which means fields met earlier must be kept until the member is
  // known. In array form the tag comes first and the values follow in key order.
  test::expect_reads_as<Response>({
      {"done with further keys", R"({"type":"done","x":[1],"shell_process_id":"no"})", response::Done{}},
      {"unlisted tag", R"({"type":"launched","terminal_id":5})", response::Unknown{}},
      {"unknown itself", R"({"type":"unknown"})", response::Unknown{}},
      {"case matters", R"({"type":"Done"})", response::Unknown{}},
      {"number 3 selects started", R"({"type":3,"terminal_id":"x"})", response::Started{"x"}},
      {"number 15 is unknown", R"({"type":15})", response::Unknown{}},
      {"number 99 is unknown", R"({"type":99})", response::Unknown{}},
      {"tag last", R"({"shell_process_id":5,"type":"spawned"})", response::Spawned{5}},
      {"spawned without a process id", R"({"type":"spawned"})", response::Spawned{}},
      {"spawned with null", R"({"type":"spawned","shell_process_id":null})", response::Spawned{}},
      {"largest process id", R"({"type":"spawned","shell_process_id":4294967295})",
       response::Spawned{4294967295u}},
      {"empty sessions", R"({"type":"sessions","sessions":[]})", response::Sessions{}},
      {"ran with exit code -1", R"({"type":"ran","stdout":"","stderr":"","exitCode":-1,"truncated":false})",
       response::Ran{{"", "", -1, false}}},
      {"array: spawned and 42", R"(["spawned",42])", response::Spawned{42}},
      {"array: ran takes its four values", R"(["ran","o","e",2,false])", response::Ran{{"o", "e", 2, false}}},
      {"array: text file", R"(["textFile","c",true])", response::TextFile{{"c", true}}},
      {"array: numeric tag", R"([14,[]])", response::Dir{}},
      {"array: done alone", R"(["done"])", response::Done{}},
  });
}

// Kinds separate a wrong JSON type from a number out of range: a flag as tag is a type error,
// while 4294967296, one past the largest u32, is a value error. A negative tag is refused as a
// type error, although 99 reads as Unknown.
TEST(Response, Refuses) {
  // The element counts in length errors leave out the tag. ["ran","o","e",0] has four elements but
  // only three values after the tag, one short of the four that RunResult needs. Too many values
  // fail as well, so an array never carries ignored extras.
  const test::ReadCase cases[] = {
      fails(R"({"terminal_id":"x"})", K::missing_field, "type"),              // no type
      fails(R"({"type":"done","type":"done"})", K::duplicate_field, "type"),  // type twice
      fails(R"({"type":-1})", K::type, "variant identifier"),                 // negative tag
      fails(R"({"type":false})", K::type, "variant identifier"),              // tag as a flag
      fails(R"("done")", K::type, "internally tagged enum Response"),         // not an object
      fails(R"({"type":"started"})", K::missing_field, "terminal_id"),        // started without terminal id
      fails(R"({"type":"spawned","shell_process_id":4294967296})", K::value, "u32"),  // process id past u32
      fails(R"({"type":"sessions","sessions":null})", K::type, "a sequence"),         // sessions null
      fails(R"({"type":"ran","stdout":"","stderr":"","exitCode":0})", K::missing_field,
            "truncated"),  // ran without truncated
      fails(R"({"type":"ran","stdout":"","stderr":"","exitCode":2147483648,"truncated":false})", K::value,
            "i32"),                                                                   // exit code past i32
      fails(R"({"type":"answered","answer":{"type":"text"}})", K::type, "a string"),  // answer as an object
      fails(R"({"type":"answered","answer":"a","answer":"b"})", K::duplicate_field,
            "answer"),                                             // a listed key twice
      fails(R"({"type":"following"})", K::missing_field, "view"),  // following without view
      fails(R"({"type":"following","view":null})", K::type,
            "struct SessionView"),  // following with view null
      fails(R"({"type":"attached","session":{"terminalId":"t"}})", K::missing_field,
            "placement"),  // attached with a broken session
      fails(R"(["spawned"])", K::length,
            "struct variant Response::Spawned with 1 element"),                      // array: spawned alone
      fails(R"(["spawned",1,2])", K::length, "1 element in sequence"),               // array: too many
      fails(R"(["ran","o","e",0])", K::length, "struct RunResult with 4 elements"),  // array: ran short
      fails(R"(["textFile","c"])", K::length, "struct TextFile with 2 elements"),    // array: text file short
      fails(R"(["started"])", K::length,
            "struct variant Response::Started with 1 element"),  // array: started short
      fails(R"(["shellAlreadyRuns",1])", K::length,
            "0 elements in sequence"),           // array: keyless member takes nothing
      fails(R"([])", K::missing_field, "type"),  // array: empty
  };
  test::expect_reads<Response>(cases);
}

// Answers cross the wire as their own JSON text: the reader hands back the
// very bytes the answering application wrote, never a re-encoding of them.
TEST(Response, AnswerTextPassesUnchanged) {
  const std::string answers[] = {
      R"({"type":"text","text":"a \"quote\" and \\ and /"})",
      "{ \"type\" : \"spaced\",\n\t\"n\": 1.50 }",
      "{\"type\":\"raw\",\"t\":\"\u00e9\u4e2d\U0001F600\\u00e9\"}",
      "not json at all \x01\x1f",
      "",
  };
  for (const auto& answer : answers) {
    // Adds the current answer to any failure message, since the assertions below do not say which
    // turn of the loop they belong to.
    SCOPED_TRACE(answer);
    Response answered{response::Answered{answer}};
    auto back = decode<Response>(encode(answered));
    // ASSERT leaves the test on failure, so back is not dereferenced when it holds an error; the
    // remaining answers are then not tried.
    ASSERT_TRUE(back.ok()) << back.error().message;
    // Answered is the tenth alternative, hence index 9. The check comes before std::get, which
    // would throw if another member were held. Inserting a member ahead of Answered shifts this
    // number.
    ASSERT_EQ(back->index(), 9u);
    EXPECT_EQ(std::get<response::Answered>(*back).answer, answer);
  }
}

}  // namespace
}  // namespace velto::host::wire
