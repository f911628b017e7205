/*
 * Checks how SessionInfo, OpenedBy, Attached and ShellInfo are written and read. The SessionInfo
 * cases start from one bare session and a builder for its JSON, which can drop keys and append
 * others, so a case changes one thing and leaves the rest valid. Reading accepts an object with
 * keys in varied order or an array with values in key order. Attached turns unlisted tags into
 * Unknown, while an unlisted shell type is refused and takes the whole record with it.
 */
#include "host/wire/session_records.h"

#include <gtest/gtest.h>

#include "host/wire/shells.h"
#include "tests/support/wire_cases.h"

namespace velto::host::wire {
namespace {

using test::fails;
using K = DecodeErrorKind;

// The text of a placement with nothing set; bare_session leaves that member at its default.
constexpr std::string_view k_placement_json =
    R"({"workspace":null,"tab":null,"splits":[],"title":null,"directory":null})";
// Only the shell type is set, and it is spelled "Bash" on the wire. The lower-case form is refused
// further down.
constexpr std::string_view k_profile_json =
    R"({"shell_type":"Bash","path":null,"args":null,"env":null,"working_dir":null,)"
    R"("enable_shell_integration":null,"inject_velto_cli":null,"load_user_rc":null})";

// The version is the largest u64, so a route through a signed integer or a double would not give
// it back exactly. opened_by stays unset and is expected as null. The values must match those
// session_json writes.
SessionInfo bare_session() {
  return SessionInfo{.terminal_id = "t1",
                     .profile = ShellProfile{.shell_type = ShellType::bash},
                     .size = TerminalSize{80, 24},
                     .attached = attached::Nowhere{},
                     .version = 18446744073709551615ull};
}

// A SessionInfo object with every key but those in `leave_out`, plus `extra` keys.
std::string session_json(std::string_view leave_out = "", std::string_view extra = "") {
  std::string out = "{";
  // A key is dropped when its name occurs anywhere inside leave_out, so one string can name
  // several keys; a key contained in a longer name would be dropped with it. The value goes in as
  // raw JSON, so a string has to bring its own quotes.
  auto add = [&](std::string_view key, std::string_view value) {
    if (leave_out.find(key) != std::string_view::npos) return;
    // A size above 1 means something follows the opening brace. Testing the size rather than the
    // key keeps the text valid when the first key is left out.
    if (out.size() > 1) out += ',';
    out += "\"" + std::string{key} + "\":" + std::string{value};
  };
  add("terminalId", R"("t1")");
  add("placement", k_placement_json);
  add("profile", k_profile_json);
  add("size", R"({"cols":80,"rows":24})");
  add("attached", R"({"to":"nowhere"})");
  add("version", "18446744073709551615");
  // The extra text is put last and without checking for a preceding key, so at least one key must
  // have been kept. To replace a value, name its key in leave_out and give the new pair here;
  // otherwise the key appears twice.
  if (!extra.empty()) out += "," + std::string{extra};
  return out + "}";
}

// A session not opened by anyone still gets an openedBy key with null, placed before version.
TEST(SessionInfo, WritesEveryKeyInOrderWithNullForAbsent) {
  test::expect_written(bare_session(), std::string{R"({"terminalId":"t1","placement":)"} +
                                           std::string{k_placement_json} + R"(,"profile":)" +
                                           std::string{k_profile_json} +
                                           R"(,"size":{"cols":80,"rows":24},"attached":{"to":"nowhere"},)"
                                           R"("openedBy":null,"version":18446744073709551615})");
  SessionInfo shown_elsewhere = bare_session();
  shown_elsewhere.attached = attached::OtherClient{OtherVelto{"laptop", "m2"}, false};
  shown_elsewhere.opened_by = OpenedBy{"m2", true};
  const std::string written = encode(shown_elsewhere);
  // The fragment runs from attached to the start of version, so it fixes the order of the three
  // keys as well as their contents. The false owner is written out, not omitted.
  EXPECT_NE(
      written.find(R"("attached":{"to":"otherClient","by":{"name":"laptop","machine":"m2"},"owner":false},)"
                   R"("openedBy":{"machine":"m2","byYou":true},"version")"),
      std::string::npos)
      << written;
  // The expected text is encode's own result from above, so the spelling of attached and openedBy
  // is held by the search before this line.
  test::expect_written(shown_elsewhere, written);
}

// A missing openedBy and a null one both read as absent, so the first two cases expect the same
// value.
TEST(SessionInfo, Reads) {
  SessionInfo opened = bare_session();
  opened.opened_by = OpenedBy{"m", false};
  const std::string without_opened_by = session_json();
  const std::string with_null = session_json("", R"("openedBy":null)");
  // The inner keys are in reverse order and x holds an object, so the reader has to skip a nested
  // value and not just a plain one.
  const std::string with_opened_by =
      session_json("", R"("openedBy":{"byYou":false,"machine":"m"},"x":{"y":1})");
  // Seven values in key order, with openedBy sixth and version last. Forms may be mixed: placement
  // and profile stay objects while size, attached and openedBy are arrays themselves.
  const std::string array_form = std::string{R"(["t1",)"} + std::string{k_placement_json} + "," +
                                 std::string{k_profile_json} +
                                 R"(,[80,24],["nowhere"],["m",false],18446744073709551615])";
  test::expect_reads_as<SessionInfo>({
      {"without openedBy", without_opened_by, bare_session()},
      {"openedBy null", with_null, bare_session()},
      {"openedBy, unknown key skipped", with_opened_by, opened},
      {"array form", array_form, opened},
  });
}

TEST(SessionInfo, Refuses) {
  const std::string no_attached = session_json("attached");
  const std::string no_version = session_json("version");
  // The valid version is removed first; without that the input would hold version twice and no
  // longer test the sign alone.
  const std::string negative_version = session_json("version", R"("version":-1)");
  // The second openedBy is an error even though both are null: repetition is judged by the key,
  // not by whether a value was set.
  const std::string twice = session_json("", R"("openedBy":null,"openedBy":null)");
  const std::string opened_by_short = session_json("", R"("openedBy":{"machine":"m"})");
  const std::string bad_profile = session_json("profile", R"("profile":{"shell_type":"bash"})");
  // 65536 is one past the largest u16, so cols fails by range and not by type.
  const std::string bad_size = session_json("size", R"("size":{"cols":65536,"rows":1})");
  // Several required keys are absent here, and placement is reported because it comes next after
  // terminalId in key order.
  const std::string only_id = R"({"terminalId":"t"})";
  // An error inside a nested record reaches the caller with its own kind: the profile's "bash"
  // surfaces as unknown_variant, and the short openedBy as a missing byYou.
  const test::ReadCase cases[] = {
      fails(no_attached, K::missing_field, "attached"),   // without attached
      fails(no_version, K::missing_field, "version"),     // without version
      fails(negative_version, K::value, "u64"),           // negative version
      fails(twice, K::duplicate_field, "openedBy"),       // openedBy twice
      fails(opened_by_short, K::missing_field, "byYou"),  // openedBy without byYou
      fails(bad_profile, K::unknown_variant, "bash"),     // a nested refusal fails the session
      fails(bad_size, K::value, "u16"),                   // size past u16
      fails(only_id, K::missing_field, "placement"),      // first missing key in key order
      fails(R"(["t1"])", K::length, "struct SessionInfo with 7 elements"),  // short array
  };
  test::expect_reads<SessionInfo>(cases);
  // Once openedBy is an object or array, both its values are required and neither may be null.
  // Absence can only be stated for the record as a whole.
  const test::ReadCase opened_by[] = {
      fails(R"(["m"])", K::length, "struct OpenedBy with 2 elements"),  // short array
      fails(R"({"machine":"m","byYou":"yes"})", K::type, "a boolean"),  // byYou as text
      fails(R"({"machine":null,"byYou":true})", K::type, "a string"),   // machine as null
  };
  test::expect_reads<OpenedBy>(opened_by);
}

// The position 2 selects OtherClient, while 3 and 40 both give Unknown. Names are compared with
// case, so "ThisClient" also falls back instead of matching.
TEST(Attached, ReadsWithOwnerDefaultedAndUnknownFallback) {
  // A by of 5 passes with nowhere because that member has no such key to check. A missing owner
  // reads as false in both the object and the array form.
  test::expect_reads_as<Attached>({
      {"nowhere with stray keys", R"({"to":"nowhere","by":5})", Attached{attached::Nowhere{}}},
      {"this client", R"({"to":"thisClient"})", Attached{attached::ThisClient{}}},
      {"other client without owner", R"({"by":{"name":"n"},"to":"otherClient"})",
       Attached{attached::OtherClient{{"n", std::nullopt}, false}}},
      {"other client as number 2", R"({"to":2,"by":{},"owner":true})",
       Attached{attached::OtherClient{{}, true}}},
      {"number past the list", R"({"to":3})", Attached{attached::Unknown{}}},
      {"larger number", R"({"to":40})", Attached{attached::Unknown{}}},
      {"text not in the list", R"({"to":"anotherGalaxy","by":{}})", Attached{attached::Unknown{}}},
      {"case matters", R"({"to":"ThisClient"})", Attached{attached::Unknown{}}},
      {"array form without owner", R"(["otherClient",{}])", Attached{attached::OtherClient{{}, false}}},
      {"array form with owner", R"(["otherClient",[null,"m"],true])",
       Attached{attached::OtherClient{{std::nullopt, "m"}, true}}},
  });
  // The fallback covers only the tag's value; a missing or repeated tag is still refused. The
  // array ["otherClient"] lacks by, and its message speaks of 2 elements although owner may be
  // left out. Three values after the tag exceed those two and fail too.
  const test::ReadCase refused[] = {
      fails(R"({"to":"otherClient","owner":true})", K::missing_field, "by"),  // other client without by
      fails(R"({"to":"otherClient","by":{},"owner":true,"owner":false})", K::duplicate_field,
            "owner"),                                                         // owner twice
      fails(R"({"type":"nowhere"})", K::missing_field, "to"),                 // to missing
      fails(R"({"to":"nowhere","to":"nowhere"})", K::duplicate_field, "to"),  // to twice
      fails(R"(["otherClient"])", K::length,
            "struct variant Attached::OtherClient with 2 elements"),               // array without by
      fails(R"(["otherClient",{},true,1])", K::length, "2 elements in sequence"),  // array too long
      fails(R"("nowhere")", K::type, "internally tagged enum Attached"),           // not an object
  };
  test::expect_reads<Attached>(refused);
  // The received tag is not kept: "anotherGalaxy" reads as Unknown, and writing that value gives
  // "unknown".
  EXPECT_EQ(encode(Attached{attached::Unknown{}}), R"({"to":"unknown"})");
}

// ShellInfo uses the underscore key shell_type, unlike terminalId and openedBy in SessionInfo.
TEST(ShellInfo, WritesAndReads) {
  test::expect_written(ShellInfo{"zsh", "/usr/bin/zsh", ShellType::zsh},
                       R"({"name":"zsh","path":"/usr/bin/zsh","shell_type":"ZSH"})");
  // A shell type may be plain text or an object whose one key is the name and whose value is null,
  // so {"PowerShell":null} means the same as "PowerShell".
  test::expect_reads_as<ShellInfo>({
      {"array form", R"(["bash","/bin/bash","Bash"])", ShellInfo{"bash", "/bin/bash", ShellType::bash}},
      {"type as a one-key object", R"({"shell_type":{"PowerShell":null},"path":"/p","name":"pwsh"})",
       ShellInfo{"pwsh", "/p", ShellType::power_shell}},
  });
  // The shellType key is skipped as unknown, so the error is that shell_type is missing, not that
  // a key was misspelled.
  const test::ReadCase refused[] = {
      fails(R"({"name":"b","path":"/b","shellType":"Bash"})", K::missing_field,
            "shell_type"),  // camelCase type key is not the key
      fails(R"({"name":"b","path":"/b","shell_type":"bash"})", K::unknown_variant,
            "`Bash`"),                                                        // type in lower case
      fails(R"(["b","/b"])", K::length, "struct ShellInfo with 3 elements"),  // short array
  };
  test::expect_reads<ShellInfo>(refused);
}

}  // namespace
}  // namespace velto::host::wire
