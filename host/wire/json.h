// JsonValue and its strict reader.
//
// The protocol needs more than a general JSON library gives: duplicate keys must
// stay visible (a known key given twice is refused, an unknown one skipped), an
// integer literal must stay apart from 1.0, nesting is bounded, and only
// whitespace may follow the value. So the reader keeps objects as ordered lists
// of members and numbers as what their literal was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/base/result.h"

namespace velto::host::wire {

// A JSON integer literal: a sign and its magnitude; `overflow` when the
// magnitude does not fit 64 bits (then `approx` is the nearest double).
struct JsonInt {
  bool negative = false;
  bool overflow = false;
  uint64_t magnitude = 0;
  double approx = 0;
  // The literal as it was read, kept when it overflowed, so that writing the
  // value again gives the same number and not its nearest double.
  std::shared_ptr<const std::string> literal;

  double as_double() const;
};

// A JSON number with a fraction or an exponent; one that no double holds
// (1E400, 1e-400) keeps its literal, so that written back it stays itself.
struct JsonNumber {
  double value = 0;
  std::shared_ptr<const std::string> literal;
};

class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<std::string, JsonValue>;
using JsonObject = std::vector<JsonMember>;

class JsonValue {
 public:
  enum class Type : uint8_t { null, boolean, integer, number, string, array, object };

  JsonValue() = default;
  explicit JsonValue(bool b) : m_data{b} {}
  explicit JsonValue(JsonInt i) : m_data{i} {}
  explicit JsonValue(double d) : m_data{JsonNumber{d, nullptr}} {}
  explicit JsonValue(JsonNumber n) : m_data{std::move(n)} {}
  explicit JsonValue(std::string s) : m_data{std::move(s)} {}
  explicit JsonValue(JsonArray a) : m_data{std::move(a)} {}
  explicit JsonValue(JsonObject o) : m_data{std::move(o)} {}

  Type type() const noexcept { return static_cast<Type>(m_data.index()); }
  bool is_null() const noexcept { return type() == Type::null; }
  bool is_string() const noexcept { return type() == Type::string; }
  bool is_array() const noexcept { return type() == Type::array; }
  bool is_object() const noexcept { return type() == Type::object; }
  bool is_integer() const noexcept { return type() == Type::integer; }

  bool as_bool() const { return std::get<bool>(m_data); }
  const JsonInt& as_int() const { return std::get<JsonInt>(m_data); }
  double as_number() const { return std::get<JsonNumber>(m_data).value; }
  // The literal a number was read from, where it is kept (see JsonNumber).
  const std::string* number_literal() const;
  const std::string& as_string() const { return std::get<std::string>(m_data); }
  std::string& as_string() { return std::get<std::string>(m_data); }
  const JsonArray& as_array() const { return std::get<JsonArray>(m_data); }
  const JsonObject& as_object() const { return std::get<JsonObject>(m_data); }

  // How a decoding error names a value it did not expect ("integer `5`",
  // "string \"x\"", "map", ...).
  std::string describe() const;

 private:
  std::variant<std::monostate, bool, JsonInt, JsonNumber, std::string, JsonArray, JsonObject> m_data;
};

struct JsonSyntaxError {
  std::string message;  // "expected value at line 1 column 3"
};

inline constexpr int max_json_depth = 128;

// Reads exactly one JSON value; only whitespace may follow it.
base::Result<JsonValue, JsonSyntaxError> parse_json(std::string_view text);

}  // namespace velto::host::wire
