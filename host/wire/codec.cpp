/*
 * Builds the errors with which the codec refuses a value. Each factory pairs a kind, which code
 * can test, with a sentence for people that names what was found and what was expected. The
 * readers in the header call these and pass the first failure up unchanged.
 */
#include "host/wire/codec.h"

#include <fmt/format.h>

namespace velto::host::wire {

DecodeError DecodeError::invalid_type(const JsonValue& found, std::string_view expected) {
  return {DecodeErrorKind::type, fmt::format("invalid type: {}, expected {}", found.describe(), expected)};
}

DecodeError DecodeError::invalid_value(const JsonValue& found, std::string_view expected) {
  return {DecodeErrorKind::value, fmt::format("invalid value: {}, expected {}", found.describe(), expected)};
}

DecodeError DecodeError::invalid_length(size_t length, std::string_view expected) {
  return {DecodeErrorKind::length, fmt::format("invalid length {}, expected {}", length, expected)};
}

DecodeError DecodeError::missing_field(std::string_view key) {
  return {DecodeErrorKind::missing_field, fmt::format("missing field `{}`", key)};
}

DecodeError DecodeError::duplicate_field(std::string_view key) {
  return {DecodeErrorKind::duplicate_field, fmt::format("duplicate field `{}`", key)};
}

// Joins the names as a sentence would: one stands alone, two give `a` or `b`, three give `a`, `b`
// or `c`. The separator goes before each name but the first.
DecodeError DecodeError::unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  std::string list;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i) list += i + 1 == expected.size() ? " or " : ", ";
    list += fmt::format("`{}`", expected[i]);
  }
  return {DecodeErrorKind::unknown_variant, fmt::format("unknown variant `{}`, expected {}", found, list)};
}

namespace detail {
// Completes the "expected" part of a length error, as in "struct TerminalSize with 2 elements".
std::string plural_elements(std::string_view expecting, size_t count) {
  return fmt::format("{} with {} element{}", expecting, count, count == 1 ? "" : "s");
}
std::string elements_in_sequence(size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}
}  // namespace detail

}  // namespace velto::host::wire
