// Tables of reading cases for wire records: a JSON text and either the text
// that reading and writing it again gives, or the kind of error it must fail
// with and a part of the error's text (the key, width or expectation named).
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "host/wire/codec.h"

namespace velto::test {

namespace wire = host::wire;

struct ReadCase {
  std::string_view json;
  bool ok = false;
  std::string_view written;  // when ok: the text that the value read is written as
  wire::DecodeErrorKind kind = wire::DecodeErrorKind::syntax;  // when not ok
  std::string_view names;    // when not ok: found somewhere in the error's text
};

constexpr ReadCase reads(std::string_view json, std::string_view written) {
  return {json, true, written, {}, {}};
}
// Reads, and is written back exactly as it stands.
constexpr ReadCase reads(std::string_view json) { return reads(json, json); }
constexpr ReadCase fails(std::string_view json, wire::DecodeErrorKind kind, std::string_view names) {
  return {json, false, {}, kind, names};
}

template <class T>
void expect_reads(std::span<const ReadCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.json});
    auto result = wire::decode<T>(c.json);
    if (c.ok) {
      if (!result.ok()) {
        ADD_FAILURE() << "fails to read: " << result.error().message;
        continue;
      }
      EXPECT_EQ(wire::encode(*result), c.written);
    } else if (result.ok()) {
      ADD_FAILURE() << "reads, as " << wire::encode(*result);
    } else {
      EXPECT_EQ(result.error().kind, c.kind) << result.error().message;
      EXPECT_NE(result.error().message.find(c.names), std::string::npos)
          << result.error().message << " does not name " << c.names;
    }
  }
}

}  // namespace velto::test
