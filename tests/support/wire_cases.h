// Tables of reading cases for wire records: a JSON text and either the text
// that reading and writing it again gives, or the kind of error it must fail
// with and a part of the error's text (the key, width or expectation named).
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/wire/codec.h"

namespace velto::test {

namespace wire = host::wire;

struct ReadCase {
  std::string_view json;
  bool ok = false;
  std::string_view written;  // when ok: the text that the value read is written as
  wire::DecodeErrorKind kind = wire::DecodeErrorKind::syntax;  // when not ok
  std::string_view names;  // when not ok: found somewhere in the error's text
};

constexpr ReadCase reads(std::string_view json, std::string_view written) {
  return {json, true, written, {}, {}};
}
// Reads, and is written back exactly as it stands.
constexpr ReadCase reads(std::string_view json) {
  return reads(json, json);
}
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

// JSON text that reads as `expected`, compared as values; the writings of
// both show a difference readably.
template <class T>
struct ReadsAs {
  std::string_view name;
  std::string_view json;
  T expected;
};

template <class T>
void expect_reads_as(std::span<const ReadsAs<T>> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.name});
    auto result = wire::decode<T>(c.json);
    if (!result.ok()) {
      ADD_FAILURE() << c.json << " fails to read: " << result.error().message;
      continue;
    }
    EXPECT_EQ(wire::encode(*result), wire::encode(c.expected)) << c.json;
    EXPECT_TRUE(*result == c.expected) << c.json;
  }
}

template <class T>
void expect_reads_as(const std::vector<ReadsAs<T>>& cases) {
  expect_reads_as<T>(std::span<const ReadsAs<T>>{cases});
}

// The writer's exact bytes for `value`, and that they read back to it.
template <class T>
void expect_written(const T& value, std::string_view json) {
  EXPECT_EQ(wire::encode(value), json);
  auto back = wire::decode<T>(json);
  if (!back.ok()) {
    ADD_FAILURE() << json << " fails to read: " << back.error().message;
    return;
  }
  EXPECT_TRUE(*back == value) << "reads back as " << wire::encode(*back);
}

// A value and the writer's exact bytes for it.
template <class T>
struct WrittenAs {
  std::string_view name;
  T value;
  std::string json;
};

template <class T>
void expect_written(const std::vector<WrittenAs<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.name});
    expect_written(c.value, c.json);
  }
}

}  // namespace velto::test
