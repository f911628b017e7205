// Any JSON value as a record field: read as it stands, written back compactly
// under the protocol's writing rules. For fields that carry a value this side
// passes on without reading it (a request for a window, a window's reply).
#pragma once

#include <string>

#include "host/wire/codec.h"
#include "host/wire/json.h"

namespace velto::host::wire {

// Appends `value` as compact JSON: members in their order (duplicates kept),
// integers as their literal gave them, other numbers in shortest round-trip
// form.
void write_json_value(std::string& out, const JsonValue& value);

std::string json_text(const JsonValue& value);

// Two values are equal when they write the same text: 1 and 1.0 differ, and
// so do objects whose members come in another order.
bool operator==(const JsonValue& a, const JsonValue& b);

template <>
struct Codec<JsonValue> {
  static Decoded<JsonValue> read(const JsonValue& v) { return v; }
  static void write(std::string& out, const JsonValue& value) { write_json_value(out, value); }
};

}  // namespace velto::host::wire
