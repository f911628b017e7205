// Compact JSON output under the protocol's writing rules: only the quotation
// mark, the backslash and U+0000..U+001F escaped (\b \t \n \f \r, the rest as
// lowercase \u00xx), the solidus and non-ASCII raw; floats in their shortest
// round-trip form with plain notation for exponents -5..15.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velto::host::wire {

// Appends `text` as a JSON string. Bytes that are not valid UTF-8 are written
// as U+FFFD, so that what we write is always readable on the other side.
void write_json_string(std::string& out, std::string_view text);

// Appends a 64-bit float; NaN and the infinities become null.
void write_json_double(std::string& out, double value);

void write_json_uint(std::string& out, uint64_t value);
void write_json_int(std::string& out, int64_t value);

}  // namespace velto::host::wire
