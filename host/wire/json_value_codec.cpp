/*
 * Writes a JsonValue back as compact JSON by walking the tree and appending to one string.
 * json_text wraps that walk for a caller who wants a fresh string, and equality is built on
 * json_text, so a change to the written form also changes which values count as equal.
 */
#include "host/wire/json_value_codec.h"

#include "host/wire/json_writer.h"

namespace velto::host::wire {

void write_json_value(std::string& out, const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::Type::null:
      out.append("null");
      return;
    case JsonValue::Type::boolean:
      out.append(value.as_bool() ? "true" : "false");
      return;
    case JsonValue::Type::integer: {
      const JsonInt& n = value.as_int();
      if (n.overflow) {
        // An overflowed integer built in code may have no literal; then the nearest double is the
        // best that is left.
        if (n.literal)
          out.append(*n.literal);
        else
          write_json_double(out, n.approx);
        return;
      }
      if (n.negative) out.push_back('-');
      write_json_uint(out, n.magnitude);
      return;
    }
    case JsonValue::Type::number:
      // Set for numbers such as 1E400, which go out exactly as they came in.
      if (const std::string* literal = value.number_literal())
        out.append(*literal);
      else
        write_json_double(out, value.as_number());
      return;
    case JsonValue::Type::string:
      write_json_string(out, value.as_string());
      return;
    case JsonValue::Type::array: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& item : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_json_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Type::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_json_string(out, key);
        out.push_back(':');
        write_json_value(out, item);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string json_text(const JsonValue& value) {
  std::string out;
  write_json_value(out, value);
  return out;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  // The type test spares writing both texts when the outer types differ. Values nested inside are
  // told apart by their text alone.
  return a.type() == b.type() && json_text(a) == json_text(b);
}

}  // namespace velto::host::wire
