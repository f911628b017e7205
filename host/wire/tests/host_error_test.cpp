/*
 * Pins the JSON text of HostError and the input shapes its decoder accepts or refuses. The first
 * test encodes one error per code and checks that it survives a round trip. The second feeds a
 * table of texts through the shared helpers, where a row gives either the canonical text expected
 * after reading or the error kind with a fragment of its message. An unfamiliar code name is
 * expected to read as "unknown", while a malformed shape in the same field is expected to fail.
 */
#include "host/wire/host_error.h"

#include <gtest/gtest.h>

#include "tests/support/wire_cases.h"
#include "tests/support/wire_generators.h"

namespace velto::host::wire {
namespace {

using test::fails;
using test::reads;
using K = DecodeErrorKind;

TEST(HostError, WritesCodeThenMessage) {
  test::expect_written(HostError{HostErrorCode::session_not_found, "No session runs under t1"},
                       R"({"code":"sessionNotFound","message":"No session runs under t1"})");
  // Every code's text, in the order of the list.
  const std::string_view codes[] = {"sessionNotFound",
                                    "attachedElsewhere",
                                    "sessionClosing",
                                    "windowClosed",
                                    "spawnFailed",
                                    "newShellsOff",
                                    "invalidRequest",
                                    "unknownRequest",
                                    "lineEditorUnavailable",
                                    "processNotFound",
                                    "notInTerminalTree",
                                    "noForegroundJob",
                                    "processesSurvived",
                                    "io",
                                    "noAddressee",
                                    "noAnswer",
                                    "readAlongStopped",
                                    "borrowed",
                                    "unknown"};
  // The index is cast straight to HostErrorCode, so the array must follow the enumerators' numeric
  // order from 0; "io", for example, has to be value 13. The array's size sets the bound, so a new
  // code is exercised only once its text is added here.
  for (size_t i = 0; i < std::size(codes); ++i) {
    SCOPED_TRACE(codes[i]);
    const HostError error{static_cast<HostErrorCode>(i), "m"};
    EXPECT_EQ(encode(error), R"({"code":")" + std::string{codes[i]} + R"(","message":"m"})");
    EXPECT_TRUE(test::round_trips(error));
  }
}

TEST(HostError, Reads) {
  // The code's shape is judged before its name: a string or a one-key object holding null or {}
  // passes, and only then does an unfamiliar name such as "nope" fall back to "unknown". Names are
  // case-sensitive. The number 13 is refused even though it is the enumerator value of "io".
  const test::ReadCase cases[] = {
      reads(R"({"message":"x","code":"io"})", R"({"code":"io","message":"x"})"),
      reads(R"({"code":"tooHot","message":"kept"})", R"({"code":"unknown","message":"kept"})"),
      reads(R"({"code":"SessionNotFound","message":"m"})", R"({"code":"unknown","message":"m"})"),
      reads(R"({"code":{"io":null},"message":"m"})", R"({"code":"io","message":"m"})"),
      reads(R"({"code":{"io":{}},"message":"m"})", R"({"code":"io","message":"m"})"),
      reads(R"({"code":{"nope":null},"message":"m"})", R"({"code":"unknown","message":"m"})"),
      reads(R"(["borrowed","Another Velto shows this shell now."])",
            R"({"code":"borrowed","message":"Another Velto shows this shell now."})"),
      reads(R"({"code":"io","message":"m","detail":[1]})", R"({"code":"io","message":"m"})"),
      fails(R"({"code":{},"message":"m"})", K::value, "map with a single key"),
      fails(R"({"code":{"io":null,"borrowed":null},"message":"m"})", K::value, "map with a single key"),
      fails(R"({"code":{"io":1},"message":"m"})", K::type, "unit variant"),
      fails(R"({"code":13,"message":"m"})", K::type, "string or map"),
      fails(R"({"message":"m"})", K::missing_field, "code"),
      fails(R"({"code":"io"})", K::missing_field, "message"),
      fails(R"({"code":"io","code":"io","message":"m"})", K::duplicate_field, "code"),
      fails(R"({"code":"io","message":5})", K::type, "a string"),
      fails(R"(["io"])", K::length, "struct HostError with 2 elements"),
      fails(R"("io")", K::type, "struct HostError"),
  };
  test::expect_reads<HostError>(cases);
}

}  // namespace
}  // namespace velto::host::wire
