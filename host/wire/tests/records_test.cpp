// The records that requests carry: what each declares (keys, widths, which
// keys may be missing, second names, fallbacks), read and written under the
// codec's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/wire/placement.h"
#include "host/wire/requests.h"
#include "host/wire/run_spec.h"
#include "host/wire/spawn_options.h"
#include "host/wire/terminal_size.h"
#include "tests/support/wire_cases.h"

namespace velto::host::wire {
namespace {

using test::fails;
using test::ReadCase;
using test::reads;
using K = DecodeErrorKind;

// A profile with nothing but its shell type, as a writer puts it.
#define NULLS_AFTER_TYPE                                                                      \
  R"("path":null,"args":null,"env":null,"working_dir":null,"enable_shell_integration":null,)" \
  R"("inject_velto_cli":null,"load_user_rc":null})"
// Adjacent literals join into one object with all eight keys, seven of them null. NULLS_AFTER_TYPE
// brings the closing brace, so whatever precedes it must open the object and end with a comma. The
// result serves both as the expected text of a bare Bash profile and as a nested value inside
// larger rows.
#define BASH_ONLY R"({"shell_type":"Bash",)" NULLS_AFTER_TYPE

TEST(TerminalSizeRecord, Reads) {
  // Rows with a single text give it in the form the writer uses; the others pair an input with
  // that form. Both u16 ends are covered: 65535 and 0 are read, so a size without rows is not
  // refused here, while 65536 and -1 are value errors. 80.0 is a type error because the parser
  // keeps fractions apart from integers. Short and long arrays have different messages: the short
  // one names the struct, the long one counts the elements in the sequence.
  const ReadCase cases[] = {
      reads(R"({"cols":80,"rows":24})"),
      reads(R"({"rows":24,"cols":80,"pixels":1})", R"({"cols":80,"rows":24})"),
      reads("[80,24]", R"({"cols":80,"rows":24})"),
      reads(R"({"cols":65535,"rows":0})"),
      fails("[80]", K::length, "struct TerminalSize with 2 elements"),
      fails("[80,24,1]", K::length, "2 elements in sequence"),
      fails(R"({"cols":80})", K::missing_field, "`rows`"),
      fails("{}", K::missing_field, "`cols`"),
      fails(R"({"cols":80,"rows":24,"cols":81})", K::duplicate_field, "`cols`"),
      fails(R"({"cols":65536,"rows":24})", K::value, "u16"),
      fails(R"({"cols":-1,"rows":24})", K::value, "u16"),
      fails(R"({"cols":80.0,"rows":24})", K::type, "u16"),
      fails(R"({"cols":"80","rows":24})", K::type, "u16"),
      fails(R"("80x24")", K::type, "struct TerminalSize"),
  };
  test::expect_reads<TerminalSize>(cases);
}

// Just one key is required. The other seven may be missing or null in an object, and the writer
// puts all eight in a fixed order, so the short input {"shell_type":"Bash"} comes back as the full
// BASH_ONLY text.
TEST(ShellProfileRecord, Reads) {
  // The env map is written sorted by key: B then A in the input comes out as A then B. A repeated
  // key inside env keeps its last value, so "1" then "2" for A leaves "2", whereas a repeated key
  // of the profile itself is an error. Empty args and an empty env are values of their own and
  // must not collapse into null.
  const ReadCase cases[] = {
      reads(R"({"shell_type":"Bash"})", BASH_ONLY),
      reads(BASH_ONLY),
      // every key given, in any order
      reads(
          R"({"load_user_rc":true,"env":{"B":"2","A":"1"},"shell_type":"PowerShell","path":"C:/pwsh.exe",)"
          R"("args":["-NoLogo",""],"working_dir":"~/src","enable_shell_integration":true,"inject_velto_cli":false})",
          R"({"shell_type":"PowerShell","path":"C:/pwsh.exe","args":["-NoLogo",""],"env":{"A":"1","B":"2"},)"
          R"("working_dir":"~/src","enable_shell_integration":true,"inject_velto_cli":false,"load_user_rc":true})"),
      reads(R"(["ZSH","/bin/zsh",["-l"],{},"/",false,null,true])",
            R"({"shell_type":"ZSH","path":"/bin/zsh","args":["-l"],"env":{},"working_dir":"/",)"
            R"("enable_shell_integration":false,"inject_velto_cli":null,"load_user_rc":true})"),
      fails(R"(["Bash"])", K::length, "struct ShellProfile with 8 elements"),
      fails(R"(["Bash",null,null,null,null,null,null,null,null])", K::length, "8 elements in sequence"),
      fails(R"({"path":"/bin/bash"})", K::missing_field, "`shell_type`"),
      // the shell type: exact text, or an object with that one key; no fallback
      reads(R"({"shell_type":{"ZSH":null}})", R"({"shell_type":"ZSH",)" NULLS_AFTER_TYPE),
      reads(R"({"shell_type":{"PowerShell":{}}})", R"({"shell_type":"PowerShell",)" NULLS_AFTER_TYPE),
      fails(R"({"shell_type":"bash"})", K::unknown_variant,
            "unknown variant `bash`, expected `PowerShell`, `ZSH` or `Bash`"),
      fails(R"({"shell_type":"zsh"})", K::unknown_variant, "`zsh`"),
      fails(R"({"shell_type":"pwsh"})", K::unknown_variant, "`pwsh`"),
      fails(R"({"shell_type":"Fish"})", K::unknown_variant, "`Fish`"),
      fails(R"({"shell_type":{"fish":null}})", K::unknown_variant, "`fish`"),
      fails(R"({"shell_type":{"ZSH":1}})", K::type, "unit variant"),
      fails(R"({"shell_type":{"ZSH":null,"Bash":null}})", K::value, "single key"),
      fails(R"({"shell_type":2})", K::type, "variant identifier"),
      fails(R"({"shell_type":null})", K::type, "variant identifier"),
      // "inject_path" is a second name of "inject_velto_cli", never written
      reads(R"({"shell_type":"ZSH","inject_path":false})",
            R"({"shell_type":"ZSH","path":null,"args":null,"env":null,"working_dir":null,)"
            R"("enable_shell_integration":null,"inject_velto_cli":false,"load_user_rc":null})"),
      fails(R"({"shell_type":"ZSH","inject_path":false,"inject_velto_cli":true})", K::duplicate_field,
            "`inject_velto_cli`"),
      fails(R"({"shell_type":"ZSH","inject_path":true,"inject_path":true})", K::duplicate_field,
            "`inject_velto_cli`"),
      // lists and maps
      reads(R"({"shell_type":"Bash","args":[]})",
            R"({"shell_type":"Bash","path":null,"args":[],"env":null,"working_dir":null,)"
            R"("enable_shell_integration":null,"inject_velto_cli":null,"load_user_rc":null})"),
      reads(R"({"shell_type":"Bash","args":null})", BASH_ONLY),
      fails(R"({"shell_type":"Bash","args":["-l",5]})", K::type, "a string"),
      fails(R"({"shell_type":"Bash","args":"-l"})", K::type, "a sequence"),
      reads(R"({"shell_type":"Bash","env":{"A":"1","A":"2"}})",
            R"({"shell_type":"Bash","path":null,"args":null,"env":{"A":"2"},"working_dir":null,)"
            R"("enable_shell_integration":null,"inject_velto_cli":null,"load_user_rc":null})"),
      fails(R"({"shell_type":"Bash","env":{"A":1}})", K::type, "a string"),
      fails(R"({"shell_type":"Bash","env":[["A","1"]]})", K::type, "a map"),
      // texts and switches by JSON type only
      fails(R"({"shell_type":"Bash","path":5})", K::type, "a string"),
      fails(R"({"shell_type":"Bash","working_dir":["/"]})", K::type, "a string"),
      fails(R"({"shell_type":"Bash","enable_shell_integration":1})", K::type, "a boolean"),
      fails(R"({"shell_type":"Bash","load_user_rc":"false"})", K::type, "a boolean"),
      fails(R"("Bash")", K::type, "struct ShellProfile"),
  };
  // Both names of the CLI switch fill one field, so using both, or the second name twice, counts
  // as a duplicate. The error names `inject_velto_cli` even when the text holds only
  // "inject_path". The shell type is strict about case, and its message lists the three accepted
  // texts; a split direction, by contrast, falls back on an unfamiliar text.
  test::expect_reads<ShellProfile>(cases);
}

TEST(SpawnOptionsRecord, Reads) {
  // Object and array form are chosen separately at each level: an object may hold its size as
  // [80,24], and an outer array may hold the profile as another array. Whichever mix comes in, the
  // writer is expected to produce objects throughout. In array form, the four positions are
  // terminal id, size, profile and integration version, and the nested profile array still needs
  // all eight of its own.
  const ReadCase cases[] = {
      reads(R"({"terminal_id":"t1","size":{"cols":80,"rows":24},"profile":)" BASH_ONLY
            R"(,"integration_version":"3"})"),
      reads(
          R"({"integration_version":"3","profile":{"shell_type":"Bash"},"size":[80,24],"terminal_id":"t1"})",
          R"({"terminal_id":"t1","size":{"cols":80,"rows":24},"profile":)" BASH_ONLY
          R"(,"integration_version":"3"})"),
      reads(R"(["t1",[80,24],["Bash",null,null,null,null,null,null,null],"3"])",
            R"({"terminal_id":"t1","size":{"cols":80,"rows":24},"profile":)" BASH_ONLY
            R"(,"integration_version":"3"})"),
      fails(R"(["t1",[80,24]])", K::length, "struct SpawnOptions with 4 elements"),
      // the key in the other case style is skipped as unknown
      fails(R"({"terminal_id":"t1","size":[80,24],"profile":{"shell_type":"Bash"},"integrationVersion":"3"})",
            K::missing_field, "`integration_version`"),
      fails(R"({"profile":{"shell_type":"Bash"},"integration_version":"3"})", K::missing_field,
            "`terminal_id`"),
      // a nested record's error fails the whole options
      fails(R"({"terminal_id":"t1","size":[80,24],"profile":{"path":"/bin/sh"},"integration_version":"3"})",
            K::missing_field, "`shell_type`"),
      fails(
          R"({"terminal_id":"t1","size":[80,70000],"profile":{"shell_type":"Bash"},"integration_version":"3"})",
          K::value, "u16"),
  };
  // The failing nested rows keep the outer keys complete, so the error can only come from the
  // inner record. Its kind and message come through to the caller: 70000 rows exceed 65535 and
  // surface as a value error that mentions u16, just as when a TerminalSize is read alone.
  test::expect_reads<SpawnOptions>(cases);
}

TEST(OfferedProfileRecord, Reads) {
  // The key style belongs to each record. This one takes "integrationVersion" and treats
  // "integration_version" as an unknown key, so the required field counts as missing; SpawnOptions
  // has it the other way round. The nested profile keeps its snake_case keys even inside this
  // record, so a row copied between the two tests needs only the outer key changed.
  const ReadCase cases[] = {
      reads(R"({"name":"Work","profile":)" BASH_ONLY R"(,"integrationVersion":"3"})"),
      reads(R"(["Work",{"shell_type":"Bash"},"3"])",
            R"({"name":"Work","profile":)" BASH_ONLY R"(,"integrationVersion":"3"})"),
      fails(R"({"name":"Work","profile":{"shell_type":"Bash"},"integration_version":"3"})", K::missing_field,
            "`integrationVersion`"),
      fails(R"(["Work"])", K::length, "struct OfferedProfile with 3 elements"),
  };
  test::expect_reads<OfferedProfile>(cases);
}

// The writer's text for a placement with nothing set. Four values are null, but splits is a plain
// list and comes out as []. Writing null there would produce a text that the reader refuses.
#define EMPTY_PLACEMENT R"({"workspace":null,"tab":null,"splits":[],"title":null,"directory":null})"

TEST(SessionPlacementRecord, Reads) {
  // Positions are u32: 4294967295 is read, 4294967296 is a value error and 2.0 a type error. The
  // colour is the last element of a workspace, so ["w1","Main",0] can leave it out without moving
  // anything; with two elements the position is missing too, and the message still gives the full
  // count of 4. A tab has no such optional end, so its array needs all three elements.
  const ReadCase cases[] = {
      reads("{}", EMPTY_PLACEMENT),
      reads(R"({"splits":[]})", EMPTY_PLACEMENT),
      reads("[null,null,[],null,null]", EMPTY_PLACEMENT),
      reads(R"({"workspace":{"id":"w1","name":"Main","position":0,"color":"#e06c75"},)"
            R"("tab":{"id":"t","title":"Shell","position":4294967295},)"
            R"("splits":[{"direction":"horizontal","ratio":0.5,"second":false},)"
            R"({"direction":"vertical","ratio":1e-7,"second":true}],"title":"vim","directory":"/home/u"})",
            R"({"workspace":{"id":"w1","name":"Main","position":0,"color":"#e06c75"},)"
            R"("tab":{"id":"t","title":"Shell","position":4294967295},)"
            R"("splits":[{"direction":"horizontal","ratio":0.5,"second":false},)"
            R"({"direction":"vertical","ratio":1e-7,"second":true}],"title":"vim","directory":"/home/u"})"),
      // splits: missing is none, null is refused
      fails(R"({"splits":null})", K::type, "a sequence"),
      fails(R"({"splits":{}})", K::type, "a sequence"),
      // the workspace: colour may be missing, also from the array form
      reads(R"({"workspace":{"id":"w1","name":"Main","position":0}})",
            R"({"workspace":{"id":"w1","name":"Main","position":0,"color":null},"tab":null,"splits":[],)"
            R"("title":null,"directory":null})"),
      reads(R"({"workspace":["w1","Main",0]})",
            R"({"workspace":{"id":"w1","name":"Main","position":0,"color":null},"tab":null,"splits":[],)"
            R"("title":null,"directory":null})"),
      fails(R"({"workspace":["w1","Main"]})", K::length, "struct PlacedWorkspace with 4 elements"),
      fails(R"({"workspace":["w1","Main",0,null,1]})", K::length, "4 elements in sequence"),
      fails(R"({"workspace":{"id":"w1","name":"Main"}})", K::missing_field, "`position`"),
      fails(R"({"workspace":{"id":"w1","name":"Main","position":4294967296}})", K::value, "u32"),
      fails(R"({"workspace":{"id":"w1","name":"Main","position":-1}})", K::value, "u32"),
      fails(R"({"workspace":{"id":"w1","name":"Main","position":2.0}})", K::type, "u32"),
      fails(R"({"workspace":{"id":"w1","name":"Main","position":0,"color":5}})", K::type, "a string"),
      // the tab
      fails(R"({"tab":{"id":"t","position":1}})", K::missing_field, "`title`"),
      fails(R"({"tab":["t","Shell"]})", K::length, "struct PlacedTab with 3 elements"),
      // the splits: a direction this side does not know reads as "unknown"
      reads(R"({"splits":[{"direction":"vertical","ratio":1,"second":true}]})",
            R"({"workspace":null,"tab":null,"splits":[{"direction":"vertical","ratio":1.0,"second":true}],)"
            R"("title":null,"directory":null})"),
      reads(R"({"splits":[{"direction":"Vertical","ratio":0.25,"second":false}]})",
            R"({"workspace":null,"tab":null,"splits":[{"direction":"unknown","ratio":0.25,"second":false}],)"
            R"("title":null,"directory":null})"),
      reads(R"({"splits":[["diagonal",0.25,false],{"direction":{"horizontal":{}},"ratio":2,"second":true}]})",
            R"({"workspace":null,"tab":null,"splits":[{"direction":"unknown","ratio":0.25,"second":false},)"
            R"({"direction":"horizontal","ratio":2.0,"second":true}],"title":null,"directory":null})"),
      fails(R"({"splits":[{"direction":1,"ratio":0.5,"second":true}]})", K::type, "variant identifier"),
      fails(R"({"splits":[{"direction":"vertical","ratio":0.5}]})", K::missing_field, "`second`"),
      fails(R"({"splits":[{"direction":"vertical","ratio":null,"second":true}]})", K::type, "f64"),
      fails(R"({"splits":[{"direction":"vertical","ratio":"0.5","second":true}]})", K::type, "f64"),
      fails(R"({"splits":[{"direction":"vertical","ratio":0.5,"second":null}]})", K::type, "a boolean"),
      fails(R"({"splits":[["vertical",0.5]]})", K::length, "struct PlacedSplit with 3 elements"),
      // the array form of the placement needs all five positions, whatever the first holds
      fails(R"(["w","t"])", K::length, "struct SessionPlacement with 5 elements"),
      fails("[null,null,[],null]", K::length, "struct SessionPlacement with 5 elements"),
      fails("[null,null,[],null,null,null]", K::length, "5 elements in sequence"),
      fails(R"({"title":1})", K::type, "a string"),
      fails("true", K::type, "struct SessionPlacement"),
  };
  // A ratio takes whole numbers as well and is written as a double, so 1 comes back as 1.0 and 2
  // as 2.0. Since 2 is read, the reader does not hold ratios to the range 0 to 1. An unfamiliar
  // direction loses its text: "diagonal" is read as unknown and written back as "unknown", so the
  // original cannot be recovered. Only a text falls back this way; the number 1 as a direction is
  // still a type error.
  test::expect_reads<SessionPlacement>(cases);
}

TEST(SessionPlacementRecord, ARatioThatIsNoNumberIsWrittenAsNullAndRefused) {
  // Two different values lead to the same text, because JSON can express neither NaN nor infinity
  // and the number writer puts null for both.
  for (double ratio : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    SessionPlacement placement;
    // The braces fill the split by position, so direction, ratio and second have to stay declared
    // in this order.
    placement.splits.push_back({SplitDirection::horizontal, ratio, false});
    const std::string text = encode(placement);
    EXPECT_EQ(
        text,
        R"({"workspace":null,"tab":null,"splits":[{"direction":"horizontal","ratio":null,"second":false}],)"
        R"("title":null,"directory":null})");
    auto back = decode<SessionPlacement>(text);
    // Encoding does not fail for such a ratio, but decoding does: ratio is a required f64 and null
    // is not taken as absent. Code that fills a placement therefore has to keep its ratios finite
    // if the text is to be readable, because one bad split makes the whole placement unreadable.
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error().kind, K::type);
  }
}

// Three required keys without braces or outer commas, so a row has to put a comma before it and a
// closing brace after it. Rows that drop, rename or repeat one of these keys spell them out
// instead, since adding the macro would supply the missing key or create a second duplicate.
#define RUN_BASE R"("cwd":"/repo","promptSession":"s1","promptToken":"tok")"

TEST(RunSpecRecord, Reads) {
  // A timeout of 0 is kept as 0 and stays distinct from null. The output limit covers the whole
  // u64 range: 18446744073709551615 is read, and one more, which the parser marks as overflow, has
  // to be a value error and not a syntax error. In array form the optional values sit between
  // required ones, so they need an explicit null and all eight positions have to be there.
  const ReadCase cases[] = {
      reads(
          R"({"program":"git","args":["status","--porcelain=v2"],"cwd":"/repo","stdin":"line\n",)"
          R"("timeoutMs":500,"maxOutputBytes":18446744073709551615,"promptSession":"s1","promptToken":"tok"})"),
      // the three optional keys: missing and null alike are absent, written as null
      reads(R"({"program":"git","args":[],)" RUN_BASE "}",
            R"({"program":"git","args":[],"cwd":"/repo","stdin":null,"timeoutMs":null,"maxOutputBytes":null,)"
            R"("promptSession":"s1","promptToken":"tok"})"),
      reads(R"(["git",[],"/repo",null,0,null,"s1","tok"])",
            R"({"program":"git","args":[],"cwd":"/repo","stdin":null,"timeoutMs":0,"maxOutputBytes":null,)"
            R"("promptSession":"s1","promptToken":"tok"})"),
      fails(R"(["git",[],"/repo",null,0,null,"s1"])", K::length, "struct RunSpec with 8 elements"),
      fails(R"(["git",[],"/repo",null,0,null,"s1","tok",1])", K::length, "8 elements in sequence"),
      // every other key is required, and null for it is a type error
      fails(R"({"args":[],)" RUN_BASE "}", K::missing_field, "`program`"),
      fails(R"({"program":"git",)" RUN_BASE "}", K::missing_field, "`args`"),
      fails(R"({"program":"git","args":[],"promptSession":"s1","promptToken":"tok"})", K::missing_field,
            "`cwd`"),
      fails(R"({"program":"git","args":[],"cwd":"/","promptToken":"tok"})", K::missing_field,
            "`promptSession`"),
      fails(R"({"program":"git","args":[],"cwd":"/","promptSession":"s1"})", K::missing_field,
            "`promptToken`"),
      fails(R"({"program":"git","args":[],"cwd":"/","prompt_session":"s1","promptToken":"t"})",
            K::missing_field, "`promptSession`"),
      fails(R"({"program":null,"args":[],)" RUN_BASE "}", K::type, "a string"),
      fails(R"({"program":"git","args":null,)" RUN_BASE "}", K::type, "a sequence"),
      fails(R"({"program":"git","args":"status",)" RUN_BASE "}", K::type, "a sequence"),
      fails(R"({"program":"git","args":[1],)" RUN_BASE "}", K::type, "a string"),
      fails(R"({"program":"git","args":[],"timeoutMs":-1,)" RUN_BASE "}", K::value, "u64"),
      fails(R"({"program":"git","args":[],"timeoutMs":1.5,)" RUN_BASE "}", K::type, "u64"),
      fails(R"({"program":"git","args":[],"timeoutMs":"500",)" RUN_BASE "}", K::type, "u64"),
      fails(R"({"program":"git","args":[],"maxOutputBytes":18446744073709551616,)" RUN_BASE "}", K::value,
            "u64"),
      fails(R"({"program":"git","args":[],"stdin":{},)" RUN_BASE "}", K::type, "a string"),
      fails(R"({"program":"git","args":[],"cwd":"/","cwd":"/",)"
            R"("promptSession":"s1","promptToken":"t"})",
            K::duplicate_field, "`cwd`"),
      fails(R"("git status")", K::type, "struct RunSpec"),
  };
  // Rows with a wrong value still carry every required key, so the failure cannot come from a
  // missing one. Nothing is converted between JSON types: "500" is no number, "status" is no list
  // of one argument, and a whole command line given as a string is refused because the record has
  // to be an object or an array. A negative timeout is a value error, while 1.5 is a type error.
  test::expect_reads<RunSpec>(cases);
}

TEST(IntegrationFileRecord, Reads) {
  const ReadCase cases[] = {
      reads(R"({"relativePath":"bash/velto.bash","content":"# \u00e9\n\tx\\y"})",
            R"({"relativePath":"bash/velto.bash","content":"# é\n\tx\\y"})"),
      reads(R"(["zsh/.zshrc",""])", R"({"relativePath":"zsh/.zshrc","content":""})"),
      fails(R"({"relative_path":"a","content":""})", K::missing_field, "`relativePath`"),
      fails(R"({"relativePath":"a"})", K::missing_field, "`content`"),
      fails(R"(["a"])", K::length, "struct IntegrationFile with 2 elements"),
  };
  test::expect_reads<IntegrationFile>(cases);
}

}  // namespace
}  // namespace velto::host::wire
