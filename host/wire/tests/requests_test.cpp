// The request catalogue: every operation written byte for byte and read back
// from each of the forms a reader takes, the union's tag rules on this union,
// and the fields particular to each operation.
#include "host/wire/requests.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "tests/support/wire_cases.h"
#include "tests/support/wire_generators.h"

namespace velto::host::wire {
namespace {

using test::fails;
using test::ReadCase;
using test::reads;
using K = DecodeErrorKind;

#define BASH_ONLY                                                                                                  \
  R"({"shell_type":"Bash","path":null,"args":null,"env":null,"working_dir":null,"enable_shell_integration":null,)" \
  R"("inject_velto_cli":null,"load_user_rc":null})"

ShellProfile bash_only() {
  return ShellProfile{.shell_type = ShellType::bash};
}

struct Canonical {
  Request value;
  std::string_view object;  // as written
  std::string_view array;   // the same request in the array form
};

// One row per operation, in the union's order: a reader takes the position as a tag.
const Canonical& canonical(size_t index) {
  using namespace request;
  static const Canonical rows[] = {
      {PtySpawn{{"t1", {80, 24}, bash_only(), "3"}, "main", 18446744073709551615u},
       R"({"type":"ptySpawn","options":{"terminal_id":"t1","size":{"cols":80,"rows":24},"profile":)" BASH_ONLY
       R"(,"integration_version":"3"},"window":"main","stream":18446744073709551615})",
       R"(["ptySpawn",["t1",[80,24],{"shell_type":"Bash"},"3"],"main",18446744073709551615])"},
      {PtyAttach{"t1", "main", 7}, R"({"type":"ptyAttach","terminal_id":"t1","window":"main","stream":7})",
       R"(["ptyAttach","t1","main",7])"},
      {PtyWatch{"t2", "side", 0}, R"({"type":"ptyWatch","terminal_id":"t2","window":"side","stream":0})",
       R"(["ptyWatch","t2","side",0])"},
      {PtyUnwatch{"t2", "side", 9}, R"({"type":"ptyUnwatch","terminal_id":"t2","window":"side","stream":9})",
       R"(["ptyUnwatch","t2","side",9])"},
      {PtyStopReadAlong{"t1", "main"}, R"({"type":"ptyStopReadAlong","terminal_id":"t1","window":"main"})",
       R"(["ptyStopReadAlong","t1","main"])"},
      {PtyFollow{"t1", "main"}, R"({"type":"ptyFollow","terminal_id":"t1","window":"main"})",
       R"(["ptyFollow","t1","main"])"},
      {OfferProfiles{{{"Work", bash_only(), "3"}}, "Work"},
       R"({"type":"offerProfiles","profiles":[{"name":"Work","profile":)" BASH_ONLY
       R"(,"integrationVersion":"3"}],"default":"Work"})",
       R"(["offerProfiles",[["Work",{"shell_type":"Bash"},"3"]],"Work"])"},
      {StartShell{std::nullopt, "/srv"}, R"({"type":"startShell","profile":null,"working_dir":"/srv"})",
       R"(["startShell",null,"/srv"])"},
      {PtyPlace{"t1", "main",
                SessionPlacement{.tab = PlacedTab{"t", "Shell", 1},
                                 .splits = {{SplitDirection::vertical, 0.5, true}},
                                 .title = "vim"}},
       R"({"type":"ptyPlace","terminal_id":"t1","window":"main","placement":{"workspace":null,)"
       R"("tab":{"id":"t","title":"Shell","position":1},"splits":[{"direction":"vertical","ratio":0.5,"second":true}],)"
       R"("title":"vim","directory":null}})",
       R"(["ptyPlace","t1","main",{"tab":["t","Shell",1],"splits":[["vertical",0.5,true]],"title":"vim"}])"},
      {PtyWrite{"t1", "ls -la\r"}, R"({"type":"ptyWrite","terminal_id":"t1","data":"ls -la\r"})",
       R"(["ptyWrite","t1","ls -la\r"])"},
      {PtyLineEditorAction{"t1", "accept", R"({"cursorIndex":3})"},
       R"({"type":"ptyLineEditorAction","terminal_id":"t1","action":"accept","payload_json":"{\"cursorIndex\":3}"})",
       R"(["ptyLineEditorAction","t1","accept","{\"cursorIndex\":3}"])"},
      {PtyResize{"t1", {120, 40}}, R"({"type":"ptyResize","terminal_id":"t1","size":{"cols":120,"rows":40}})",
       R"(["ptyResize","t1",[120,40]])"},
      {PtyKill{"t1"}, R"({"type":"ptyKill","terminal_id":"t1"})", R"(["ptyKill","t1"])"},
      {PtyAck{"t1", 7, 4294967295u}, R"({"type":"ptyAck","terminal_id":"t1","stream":7,"seq":4294967295})",
       R"(["ptyAck","t1",7,4294967295])"},
      {PtyReplayed{"t1", 7, std::nullopt},
       R"({"type":"ptyReplayed","terminal_id":"t1","stream":7,"size":null})",
       R"(["ptyReplayed","t1",7,null])"},
      {WindowClosed{"main"}, R"({"type":"windowClosed","window":"main"})", R"(["windowClosed","main"])"},
      {PaneClosed{"t1", "main"}, R"({"type":"paneClosed","terminal_id":"t1","window":"main"})",
       R"(["paneClosed","t1","main"])"},
      {ListSessions{}, R"({"type":"listSessions"})", R"(["listSessions"])"},
      {GetSession{"t1"}, R"({"type":"getSession","terminal_id":"t1"})", R"(["getSession","t1"])"},
      {ProcessTree{"t1"}, R"({"type":"processTree","terminal_id":"t1"})", R"(["processTree","t1"])"},
      {TerminateProcess{"t1", 4294967295u},
       R"({"type":"terminateProcess","terminal_id":"t1","process_id":4294967295})",
       R"(["terminateProcess","t1",4294967295])"},
      {TerminateForegroundJob{"t1"}, R"({"type":"terminateForegroundJob","terminal_id":"t1"})",
       R"(["terminateForegroundJob","t1"])"},
      {ListShells{}, R"({"type":"listShells"})", R"(["listShells"])"},
      {InstallShellIntegration{"1.2.0", {{"bash/velto.bash", "echo \"hi\"\n"}}},
       R"({"type":"installShellIntegration","version":"1.2.0","files":[{"relativePath":"bash/velto.bash",)"
       R"("content":"echo \"hi\"\n"}]})",
       R"(["installShellIntegration","1.2.0",[["bash/velto.bash","echo \"hi\"\n"]]])"},
      {FollowStatus{}, R"({"type":"followStatus"})", R"(["followStatus"])"},
      {Statuses{}, R"({"type":"statuses"})", R"(["statuses"])"},
      {ShareStatus{true}, R"({"type":"shareStatus","on":true})", R"(["shareStatus",true])"},
      // the question is its own JSON text, carried inside a string
      {Ask{addressee::PromptSession{"s1"}, R"({"type":"prompt","text":"Password for \"git\":\n"})"},
       R"({"type":"ask","to":{"type":"promptSession","session":"s1"},)"
       R"("question":"{\"type\":\"prompt\",\"text\":\"Password for \\\"git\\\":\\n\"}"})",
       R"(["ask",["promptSession","s1"],"{\"type\":\"prompt\",\"text\":\"Password for \\\"git\\\":\\n\"}"])"},
      {Answer{18446744073709551615u, R"({"type":"text","value":"hunter2"})"},
       R"({"type":"answer","relay":18446744073709551615,"answer":"{\"type\":\"text\",\"value\":\"hunter2\"}"})",
       R"(["answer",18446744073709551615,"{\"type\":\"text\",\"value\":\"hunter2\"}"])"},
      {OwnPrompts{"s1"}, R"({"type":"ownPrompts","session":"s1"})", R"(["ownPrompts","s1"])"},
      {DisownPrompts{"s1"}, R"({"type":"disownPrompts","session":"s1"})", R"(["disownPrompts","s1"])"},
      {Run{"t1", RunSpec{"git", {"log", "-1"}, "/repo", std::nullopt, 30000, std::nullopt, "s1", "tok"}},
       R"({"type":"run","terminal_id":"t1","run":{"program":"git","args":["log","-1"],"cwd":"/repo","stdin":null,)"
       R"("timeoutMs":30000,"maxOutputBytes":null,"promptSession":"s1","promptToken":"tok"}})",
       R"(["run","t1",["git",["log","-1"],"/repo",null,30000,null,"s1","tok"]])"},
      {ReadTextFile{"t1", "/etc/hosts", std::nullopt},
       R"({"type":"readTextFile","terminal_id":"t1","path":"/etc/hosts","max_bytes":null})",
       R"(["readTextFile","t1","/etc/hosts",null])"},
      {ListDir{"t1", "/home/u", "src", ListDirKind::directory},
       R"({"type":"listDir","terminal_id":"t1","path":"/home/u","query":"src","kind":"directory"})",
       R"(["listDir","t1","/home/u","src",{"directory":null}])"},
      {WatchPath{"t1", "/repo/.git", 3},
       R"({"type":"watchPath","terminal_id":"t1","path":"/repo/.git","watch":3})",
       R"(["watchPath","t1","/repo/.git",3])"},
      {UnwatchPath{3}, R"({"type":"unwatchPath","watch":3})", R"(["unwatchPath",3])"},
      {Unknown{}, R"({"type":"unknown"})", R"(["unknown"])"},
  };
  static_assert(std::size(rows) == std::variant_size_v<detail::variant_of<Request>>);
  return rows[index];
}

constexpr size_t member_count = std::variant_size_v<detail::variant_of<Request>>;

void expect_reads_as(std::string_view text, const Request& expected) {
  auto read = decode<Request>(text);
  ASSERT_TRUE(read.ok()) << text << ": " << read.error().message;
  EXPECT_EQ(*read, expected) << text << " reads as " << encode(*read);
}

TEST(RequestCatalogue, WritesEveryOperationAndReadsItBackFromEachForm) {
  EXPECT_EQ(member_count, 37u);
  for (size_t i = 0; i < member_count; ++i) {
    const auto& row = canonical(i);
    SCOPED_TRACE(std::string{row.object});
    ASSERT_EQ(row.value.index(), i) << "rows must follow the union's order";
    EXPECT_EQ(encode(row.value), row.object);
    expect_reads_as(row.object, row.value);
    expect_reads_as(row.array, row.value);

    const std::string tag = std::string{tag_of(row.value)};
    const std::string head = R"({"type":")" + tag + R"(")";
    ASSERT_EQ(row.object.substr(0, head.size()), head);
    const std::string rest{row.object.substr(head.size())};  // "," fields "}" or "}"
    const std::string index = std::to_string(i);

    // the tag last, and the position in place of the tag, in both forms
    if (rest != "}")
      expect_reads_as("{" + rest.substr(1, rest.size() - 2) + R"(,"type":")" + tag + "\"}", row.value);
    expect_reads_as(R"({"type":)" + index + rest, row.value);
    const std::string array_rest{row.array.substr(tag.size() + 3)};  // after `["tag"`
    expect_reads_as("[" + index + array_rest, row.value);

    // an element too many; for an operation with fields, the tag alone is too few
    auto longer = decode<Request>(std::string{row.array.substr(0, row.array.size() - 1)} + ",null]");
    ASSERT_FALSE(longer.ok());
    EXPECT_EQ(longer.error().kind, K::length) << longer.error().message;
    if (rest != "}") {
      auto shorter = decode<Request>(R"([")" + tag + R"("])");
      ASSERT_FALSE(shorter.ok());
      EXPECT_EQ(shorter.error().kind, K::length) << shorter.error().message;
    }
  }
}

TEST(RequestCatalogue, ReadsUnderTheUnionRules) {
  const ReadCase cases[] = {
      reads(R"({"terminal_id":"t1","type":"ptyKill"})", R"({"type":"ptyKill","terminal_id":"t1"})"),
      reads(R"({"type":"ptyKill","terminal_id":"t1","extra":[1,2],"extra":{}})",
            R"({"type":"ptyKill","terminal_id":"t1"})"),
      reads(R"({"type":9,"terminal_id":"t1","data":"ls"})",
            R"({"type":"ptyWrite","terminal_id":"t1","data":"ls"})"),
      // unknown operations: other tags, other case, positions past the end; their keys are dropped
      reads(R"({"type":"hello","protocol":3})", R"({"type":"unknown"})"),
      reads(R"({"type":"PtyWrite","terminal_id":"t1","data":"ls"})", R"({"type":"unknown"})"),
      reads(R"({"type":36})", R"({"type":"unknown"})"),
      reads(R"({"type":18446744073709551616,"x":1})", R"({"type":"unknown"})"),
      reads(R"(["frobnicate"])", R"({"type":"unknown"})"),
      fails(R"(["frobnicate",1])", K::length, "0 elements in sequence"),
      // operations without fields skip every key
      reads(R"({"type":"listSessions","terminal_id":5,"terminal_id":6})", R"({"type":"listSessions"})"),
      fails(R"(["listSessions",1])", K::length, "0 elements in sequence"),
      // the tag itself
      fails(R"({"terminal_id":"t1"})", K::missing_field, "`type`"),
      fails("[]", K::missing_field, "`type`"),
      fails(R"({"type":"ptyKill","terminal_id":"t1","type":"ptyKill"})", K::duplicate_field, "`type`"),
      fails(R"({"type":-1})", K::type, "variant identifier"),
      fails(R"({"type":1.5})", K::type, "variant identifier"),
      fails(R"({"type":null})", K::type, "variant identifier"),
      fails(R"({"type":true})", K::type, "variant identifier"),
      fails(R"({"type":["ptyKill"]})", K::type, "variant identifier"),
      fails(R"("ptyKill")", K::type, "internally tagged enum Request"),
      // the array form names the operation and its number of fields
      fails(R"(["ptyKill"])", K::length, "struct variant Request::PtyKill with 1 element"),
      fails(R"(["ptyKill","t1","t2"])", K::length, "1 element in sequence"),
      fails(R"(["ptyAck","t1",7])", K::length, "struct variant Request::PtyAck with 3 elements"),
      fails(R"([13,"t1"])", K::length, "struct variant Request::PtyAck with 3 elements"),
      fails(R"(["listDir","t1","/"])", K::length, "struct variant Request::ListDir with 4 elements"),
      fails(R"(["run","t1"])", K::length, "struct variant Request::Run with 2 elements"),
  };
  test::expect_reads<Request>(cases);
}

TEST(RequestCatalogue, ReadsTheFieldsOfTerminalOperations) {
  const ReadCase cases[] = {
      // field keys are snake_case; the first missing key in field order is named
      fails(R"({"type":"ptyKill"})", K::missing_field, "`terminal_id`"),
      fails(R"({"type":"ptyKill","terminalId":"t1"})", K::missing_field, "`terminal_id`"),
      fails(R"({"type":"ptyAck","terminal_id":"t1","seq":5})", K::missing_field, "`stream`"),
      fails(R"({"type":"ptyAck","terminal_id":"t1","stream":5})", K::missing_field, "`seq`"),
      fails(
          R"({"type":"ptySpawn","options":{"terminal_id":"t1","size":[80,24],"profile":{"shell_type":"Bash"},)"
          R"("integration_version":"3"},"window":"main"})",
          K::missing_field, "`stream`"),
      // the terminal id of a new terminal is a key of its options only
      fails(
          R"({"type":"ptySpawn","terminal_id":"t1","options":{"size":[80,24],"profile":{"shell_type":"Bash"},)"
          R"("integration_version":"3"},"window":"main","stream":1})",
          K::missing_field, "`terminal_id`"),
      // widths and JSON types
      reads(R"({"type":"ptyAck","terminal_id":"t1","stream":18446744073709551615,"seq":4294967295})"),
      fails(R"({"type":"ptyAck","terminal_id":"t1","stream":1,"seq":4294967296})", K::value, "u32"),
      fails(R"({"type":"ptyAck","terminal_id":"t1","stream":-1,"seq":1})", K::value, "u64"),
      fails(R"({"type":"ptyAck","terminal_id":"t1","stream":18446744073709551616,"seq":1})", K::value, "u64"),
      fails(R"({"type":"ptyAck","terminal_id":"t1","stream":7.0,"seq":1})", K::type, "u64"),
      fails(R"({"type":"ptyAttach","terminal_id":"t1","window":3,"stream":1})", K::type, "a string"),
      fails(R"({"type":"ptyAttach","terminal_id":"t1","window":null,"stream":1})", K::type, "a string"),
      fails(R"({"type":"ptyWrite","terminal_id":"t1","data":"a","data":"b"})", K::duplicate_field, "`data`"),
      fails(R"({"type":"ptyWrite","terminal_id":"t1","data":[104,105]})", K::type, "a string"),
      // optional fields: missing and null are absent, written as null
      reads(R"({"type":"ptyReplayed","terminal_id":"t1","stream":9})",
            R"({"type":"ptyReplayed","terminal_id":"t1","stream":9,"size":null})"),
      reads(R"({"type":"ptyReplayed","terminal_id":"t1","stream":9,"size":[80,24]})",
            R"({"type":"ptyReplayed","terminal_id":"t1","stream":9,"size":{"cols":80,"rows":24}})"),
      fails(R"({"type":"ptyResize","terminal_id":"t1","size":null})", K::type, "struct TerminalSize"),
      reads(R"({"type":"startShell"})", R"({"type":"startShell","profile":null,"working_dir":null})"),
      // a startShell names an offered profile; it never carries a profile of its own
      fails(R"({"type":"startShell","profile":{"shell_type":"Bash"}})", K::type, "a string"),
      reads(R"({"type":"ptyLineEditorAction","terminal_id":"t1","action":"clear"})",
            R"({"type":"ptyLineEditorAction","terminal_id":"t1","action":"clear","payload_json":null})"),
      fails(R"({"type":"ptyLineEditorAction","terminal_id":"t1","action":"x","payload_json":{"text":"a"}})",
            K::type, "a string"),
      // records inside requests fail the whole request
      reads(R"({"type":"offerProfiles","profiles":[]})",
            R"({"type":"offerProfiles","profiles":[],"default":null})"),
      fails(R"({"type":"offerProfiles","default":"Work"})", K::missing_field, "`profiles`"),
      fails(R"({"type":"offerProfiles","profiles":null})", K::type, "a sequence"),
      fails(
          R"({"type":"offerProfiles","profiles":[{"name":"W","profile":{"shell_type":"sh"},"integrationVersion":"3"}]})",
          K::unknown_variant, "`sh`"),
      fails(R"({"type":"ptyPlace","terminal_id":"t1","window":"main"})", K::missing_field, "`placement`"),
      fails(R"({"type":"ptyPlace","terminal_id":"t1","window":"main","placement":{"splits":null}})", K::type,
            "a sequence"),
      reads(
          R"({"type":"ptyPlace","terminal_id":"t1","window":"main","placement":{}})",
          R"({"type":"ptyPlace","terminal_id":"t1","window":"main","placement":{"workspace":null,"tab":null,)"
          R"("splits":[],"title":null,"directory":null}})"),
  };
  test::expect_reads<Request>(cases);
}

TEST(RequestCatalogue, ReadsTheFieldsOfSessionQuestionRunAndFileOperations) {
  const ReadCase cases[] = {
      reads(R"({"type":"terminateProcess","terminal_id":"t1","process_id":4294967295})"),
      fails(R"({"type":"terminateProcess","terminal_id":"t1","process_id":4294967296})", K::value, "u32"),
      fails(R"({"type":"terminateProcess","terminal_id":"t1","process_id":-1})", K::value, "u32"),
      fails(R"({"type":"terminateProcess","terminal_id":"t1"})", K::missing_field, "`process_id`"),
      fails(R"({"type":"installShellIntegration","version":"1"})", K::missing_field, "`files`"),
      fails(R"({"type":"installShellIntegration","version":"1","files":[{"relativePath":"a"}]})",
            K::missing_field, "`content`"),
      fails(R"({"type":"shareStatus","on":1})", K::type, "a boolean"),
      fails(R"({"type":"shareStatus","on":null})", K::type, "a boolean"),
      fails(R"({"type":"shareStatus"})", K::missing_field, "`on`"),
      // questions and answers are texts, never nested values
      reads(R"({"question":"{}","to":{"terminal_id":"t1","type":"terminal"},"type":"ask"})",
            R"({"type":"ask","to":{"type":"terminal","terminal_id":"t1"},"question":"{}"})"),
      reads(R"({"type":"ask","to":{"type":"someday"},"question":""})",
            R"({"type":"ask","to":{"type":"unknown"},"question":""})"),
      fails(R"({"type":"ask","to":{"type":"thisMachine"},"question":{"type":"prompt"}})", K::type,
            "a string"),
      fails(R"({"type":"ask","question":"{}"})", K::missing_field, "`to`"),
      fails(R"({"type":"ask","to":{"type":"terminal"},"question":"{}"})", K::missing_field, "`terminal_id`"),
      fails(R"({"type":"ask","to":"thisMachine","question":"{}"})", K::type,
            "internally tagged enum Addressee"),
      fails(R"({"type":"answer","relay":-1,"answer":"{}"})", K::value, "u64"),
      fails(R"({"type":"answer","relay":1,"answer":null})", K::type, "a string"),
      fails(R"({"type":"disownPrompts"})", K::missing_field, "`session`"),
      // runs and files
      fails(R"({"type":"run","terminal_id":"t1"})", K::missing_field, "`run`"),
      fails(
          R"({"type":"run","terminal_id":"t1","run":{"program":"git","args":[],"cwd":"/","promptSession":"s"}})",
          K::missing_field, "`promptToken`"),
      // An earlier Velto names no stream: every watch of the window ends.
      reads(R"(["ptyUnwatch","t2","side"])",
            R"({"type":"ptyUnwatch","terminal_id":"t2","window":"side","stream":null})"),
      reads(R"({"type":"readTextFile","terminal_id":"t1","path":"/a"})",
            R"({"type":"readTextFile","terminal_id":"t1","path":"/a","max_bytes":null})"),
      reads(R"({"type":"readTextFile","terminal_id":"t1","path":"/a","max_bytes":18446744073709551615})"),
      fails(R"({"type":"readTextFile","terminal_id":"t1","path":"/a","max_bytes":1.5})", K::type, "u64"),
      reads(R"({"type":"listDir","terminal_id":"t1","path":"/","query":""})",
            R"({"type":"listDir","terminal_id":"t1","path":"/","query":"","kind":null})"),
      reads(R"({"type":"listDir","terminal_id":"t1","path":"/","query":"","kind":"file"})"),
      reads(R"({"type":"listDir","terminal_id":"t1","path":"/","query":"","kind":{"file":{}}})",
            R"({"type":"listDir","terminal_id":"t1","path":"/","query":"","kind":"file"})"),
      fails(R"({"type":"listDir","terminal_id":"t1","path":"/","query":"","kind":"Directory"})",
            K::unknown_variant, "expected `directory` or `file`"),
      fails(R"({"type":"listDir","terminal_id":"t1","path":"/","query":"","kind":1})", K::type,
            "variant identifier"),
      fails(R"({"type":"listDir","terminal_id":"t1","path":"/","kind":"file"})", K::missing_field, "`query`"),
      fails(R"({"type":"watchPath","terminal_id":"t1","path":"/"})", K::missing_field, "`watch`"),
      reads(R"({"type":"unwatchPath","watch":0,"terminal_id":"t1"})", R"({"type":"unwatchPath","watch":0})"),
      fails(R"({"type":"unwatchPath","watch":"3"})", K::type, "u64"),
  };
  test::expect_reads<Request>(cases);
}

TEST(AddresseeUnion, ReadsItsMembersByTagAndPosition) {
  const ReadCase cases[] = {
      reads(R"({"terminal_id":"t1","type":"terminal"})", R"({"type":"terminal","terminal_id":"t1"})"),
      reads(R"({"type":2,"session":"s1"})", R"({"type":"promptSession","session":"s1"})"),
      reads(R"({"type":3})", R"({"type":"thisMachine"})"),
      reads(R"({"type":7})", R"({"type":"unknown"})"),
      reads(R"({"type":"elsewhere","terminal_id":"t1"})", R"({"type":"unknown"})"),
      reads(R"({"type":"thisMachine","terminal_id":"t1"})", R"({"type":"thisMachine"})"),
      reads(R"(["thisMachine"])", R"({"type":"thisMachine"})"),
      reads(R"(["terminalOwner","t9"])", R"({"type":"terminalOwner","terminal_id":"t9"})"),
      fails(R"(["thisMachine","t1"])", K::length, "0 elements in sequence"),
      fails(R"(["terminalOwner"])", K::length, "struct variant Addressee::TerminalOwner with 1 element"),
      fails(R"(["terminal"])", K::length, "struct variant Addressee::Terminal with 1 element"),
      fails(R"(["promptSession"])", K::length, "struct variant Addressee::PromptSession with 1 element"),
      fails(R"({"type":"terminal"})", K::missing_field, "`terminal_id`"),
      fails(R"({"type":"terminal","terminal_id":"a","terminal_id":"b"})", K::duplicate_field,
            "`terminal_id`"),
      fails(R"({"type":"terminal","terminal_id":5})", K::type, "a string"),
      fails(R"({"type":true})", K::type, "variant identifier"),
      fails("null", K::type, "internally tagged enum Addressee"),
  };
  test::expect_reads<Addressee>(cases);
}

// Whatever a writer produces, a reader takes back to the same value, for
// every operation, with awkward texts, edge-of-range numbers and absent values.
TEST(RequestCatalogue, RoundTripsGeneratedRequests) {
  for (size_t index = 0; index < member_count; ++index) {
    test::WireGenerator generate{0x5eed0000u + index};
    for (int n = 0; n < 200; ++n) {
      const Request request = generate.member<Request>(index);
      ASSERT_EQ(request.index(), index);
      ASSERT_TRUE(test::round_trips(request)) << "operation " << index << ", value " << n;
    }
  }
}

}  // namespace
}  // namespace velto::host::wire
