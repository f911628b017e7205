// Table helpers for the wire record tests: a row names a case, gives JSON
// text and says what the reader must make of it.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/wire/codec.h"

namespace velto::host::wire::testing {

// JSON text that reads as `expected`.
template <class T>
struct Reads {
  std::string_view name;
  std::string_view json;
  T expected;
};

// JSON text that the reader refuses with an error of `kind` whose message
// mentions `mentions` (the key, the width or the expectation).
struct Refused {
  std::string_view name;
  std::string_view json;
  DecodeErrorKind kind;
  std::string_view mentions;
};

inline const char* kind_name(DecodeErrorKind kind) {
  switch (kind) {
    case DecodeErrorKind::syntax: return "syntax";
    case DecodeErrorKind::type: return "type";
    case DecodeErrorKind::value: return "value";
    case DecodeErrorKind::length: return "length";
    case DecodeErrorKind::missing_field: return "missing field";
    case DecodeErrorKind::duplicate_field: return "duplicate field";
    case DecodeErrorKind::unknown_variant: return "unknown variant";
  }
  return "?";
}

template <class T>
void expect_reads(std::span<const Reads<T>> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = decode<T>(c.json);
    ASSERT_TRUE(read.ok()) << c.json << ": " << read.error().message;
    // The encodings show a difference readably; the comparison is the judge.
    EXPECT_EQ(encode(*read), encode(c.expected));
    EXPECT_TRUE(*read == c.expected);
  }
}

template <class T>
void expect_reads(const std::vector<Reads<T>>& cases) {
  expect_reads<T>(std::span<const Reads<T>>{cases});
}

template <class T>
void expect_refused(std::span<const Refused> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = decode<T>(c.json);
    ASSERT_FALSE(read.ok()) << c.json << " was read as " << encode(*read);
    EXPECT_EQ(std::string_view{kind_name(read.error().kind)}, std::string_view{kind_name(c.kind)}) << read.error().message;
    EXPECT_NE(read.error().message.find(c.mentions), std::string::npos)
        << "\"" << read.error().message << "\" does not mention \"" << c.mentions << "\"";
  }
}

// The writer's exact bytes for `value`, and that they read back to it.
template <class T>
void expect_written(const T& value, std::string_view json) {
  EXPECT_EQ(encode(value), json);
  auto back = decode<T>(json);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_TRUE(*back == value) << encode(*back);
}

}  // namespace velto::host::wire::testing
