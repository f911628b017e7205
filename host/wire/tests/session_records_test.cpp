#include <gtest/gtest.h>

#include "host/wire/session_records.h"
#include "host/wire/shells.h"
#include "host/wire/tests/record_cases.h"

namespace velto::host::wire {
namespace {

using testing::Reads;
using testing::Refused;
using K = DecodeErrorKind;

constexpr std::string_view k_placement_json =
    R"({"workspace":null,"tab":null,"splits":[],"title":null,"directory":null})";
constexpr std::string_view k_profile_json =
    R"({"shell_type":"Bash","path":null,"args":null,"env":null,"working_dir":null,)"
    R"("enable_shell_integration":null,"inject_velto_cli":null,"load_user_rc":null})";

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
  auto add = [&](std::string_view key, std::string_view value) {
    if (leave_out.find(key) != std::string_view::npos) return;
    if (out.size() > 1) out += ',';
    out += "\"" + std::string{key} + "\":" + std::string{value};
  };
  add("terminalId", R"("t1")");
  add("placement", k_placement_json);
  add("profile", k_profile_json);
  add("size", R"({"cols":80,"rows":24})");
  add("attached", R"({"to":"nowhere"})");
  add("version", "18446744073709551615");
  if (!extra.empty()) out += "," + std::string{extra};
  return out + "}";
}

TEST(SessionInfo, WritesEveryKeyInOrderWithNullForAbsent) {
  testing::expect_written(bare_session(), std::string{R"({"terminalId":"t1","placement":)"} +
                                              std::string{k_placement_json} + R"(,"profile":)" +
                                              std::string{k_profile_json} +
                                              R"(,"size":{"cols":80,"rows":24},"attached":{"to":"nowhere"},)"
                                              R"("openedBy":null,"version":18446744073709551615})");
  SessionInfo shown_elsewhere = bare_session();
  shown_elsewhere.attached = attached::OtherClient{OtherVelto{"laptop", "m2"}, false};
  shown_elsewhere.opened_by = OpenedBy{"m2", true};
  const std::string written = encode(shown_elsewhere);
  EXPECT_NE(written.find(R"("attached":{"to":"otherClient","by":{"name":"laptop","machine":"m2"},"owner":false},)"
                         R"("openedBy":{"machine":"m2","byYou":true},"version")"),
            std::string::npos)
      << written;
  testing::expect_written(shown_elsewhere, written);
}

TEST(SessionInfo, Reads) {
  SessionInfo opened = bare_session();
  opened.opened_by = OpenedBy{"m", false};
  const std::string without_opened_by = session_json();
  const std::string with_null = session_json("", R"("openedBy":null)");
  const std::string with_opened_by = session_json("", R"("openedBy":{"byYou":false,"machine":"m"},"x":{"y":1})");
  const std::string array_form = std::string{R"(["t1",)"} + std::string{k_placement_json} + "," +
                                 std::string{k_profile_json} + R"(,[80,24],["nowhere"],["m",false],18446744073709551615])";
  testing::expect_reads<SessionInfo>({
      {"without openedBy", without_opened_by, bare_session()},
      {"openedBy null", with_null, bare_session()},
      {"openedBy, unknown key skipped", with_opened_by, opened},
      {"array form", array_form, opened},
  });
}

TEST(SessionInfo, Refuses) {
  const std::string no_attached = session_json("attached");
  const std::string no_version = session_json("version");
  const std::string negative_version = session_json("version", R"("version":-1)");
  const std::string twice = session_json("", R"("openedBy":null,"openedBy":null)");
  const std::string opened_by_short = session_json("", R"("openedBy":{"machine":"m"})");
  const std::string bad_profile = session_json("profile", R"("profile":{"shell_type":"bash"})");
  const std::string bad_size = session_json("size", R"("size":{"cols":65536,"rows":1})");
  const std::string only_id = R"({"terminalId":"t"})";
  const Refused cases[] = {
      {"without attached", no_attached, K::missing_field, "attached"},
      {"without version", no_version, K::missing_field, "version"},
      {"negative version", negative_version, K::value, "u64"},
      {"openedBy twice", twice, K::duplicate_field, "openedBy"},
      {"openedBy without byYou", opened_by_short, K::missing_field, "byYou"},
      {"a nested refusal fails the session", bad_profile, K::unknown_variant, "bash"},
      {"size past u16", bad_size, K::value, "u16"},
      {"first missing key in key order", only_id, K::missing_field, "placement"},
      {"short array", R"(["t1"])", K::length, "struct SessionInfo with 7 elements"},
  };
  testing::expect_refused<SessionInfo>(cases);
  const Refused opened_by[] = {
      {"short array", R"(["m"])", K::length, "struct OpenedBy with 2 elements"},
      {"byYou as text", R"({"machine":"m","byYou":"yes"})", K::type, "a boolean"},
      {"machine as null", R"({"machine":null,"byYou":true})", K::type, "a string"},
  };
  testing::expect_refused<OpenedBy>(opened_by);
}

TEST(Attached, ReadsWithOwnerDefaultedAndUnknownFallback) {
  testing::expect_reads<Attached>({
      {"nowhere with stray keys", R"({"to":"nowhere","by":5})", Attached{attached::Nowhere{}}},
      {"this client", R"({"to":"thisClient"})", Attached{attached::ThisClient{}}},
      {"other client without owner", R"({"by":{"name":"n"},"to":"otherClient"})",
       Attached{attached::OtherClient{{"n", std::nullopt}, false}}},
      {"other client as number 2", R"({"to":2,"by":{},"owner":true})", Attached{attached::OtherClient{{}, true}}},
      {"number past the list", R"({"to":3})", Attached{attached::Unknown{}}},
      {"larger number", R"({"to":40})", Attached{attached::Unknown{}}},
      {"text not in the list", R"({"to":"anotherGalaxy","by":{}})", Attached{attached::Unknown{}}},
      {"case matters", R"({"to":"ThisClient"})", Attached{attached::Unknown{}}},
      {"array form without owner", R"(["otherClient",{}])", Attached{attached::OtherClient{{}, false}}},
      {"array form with owner", R"(["otherClient",[null,"m"],true])",
       Attached{attached::OtherClient{{std::nullopt, "m"}, true}}},
  });
  const Refused refused[] = {
      {"other client without by", R"({"to":"otherClient","owner":true})", K::missing_field, "by"},
      {"owner twice", R"({"to":"otherClient","by":{},"owner":true,"owner":false})", K::duplicate_field, "owner"},
      {"to missing", R"({"type":"nowhere"})", K::missing_field, "to"},
      {"to twice", R"({"to":"nowhere","to":"nowhere"})", K::duplicate_field, "to"},
      {"array without by", R"(["otherClient"])", K::length, "struct variant Attached::OtherClient with 2 elements"},
      {"array too long", R"(["otherClient",{},true,1])", K::length, "2 elements in sequence"},
      {"not an object", R"("nowhere")", K::type, "internally tagged enum Attached"},
  };
  testing::expect_refused<Attached>(refused);
  EXPECT_EQ(encode(Attached{attached::Unknown{}}), R"({"to":"unknown"})");
}

TEST(ShellInfo, WritesAndReads) {
  testing::expect_written(ShellInfo{"zsh", "/usr/bin/zsh", ShellType::zsh},
                          R"({"name":"zsh","path":"/usr/bin/zsh","shell_type":"ZSH"})");
  testing::expect_reads<ShellInfo>({
      {"array form", R"(["bash","/bin/bash","Bash"])", ShellInfo{"bash", "/bin/bash", ShellType::bash}},
      {"type as a one-key object", R"({"shell_type":{"PowerShell":null},"path":"/p","name":"pwsh"})",
       ShellInfo{"pwsh", "/p", ShellType::power_shell}},
  });
  const Refused refused[] = {
      {"camelCase type key is not the key", R"({"name":"b","path":"/b","shellType":"Bash"})", K::missing_field,
       "shell_type"},
      {"type in lower case", R"({"name":"b","path":"/b","shell_type":"bash"})", K::unknown_variant, "`Bash`"},
      {"short array", R"(["b","/b"])", K::length, "struct ShellInfo with 3 elements"},
  };
  testing::expect_refused<ShellInfo>(refused);
}

}  // namespace
}  // namespace velto::host::wire
