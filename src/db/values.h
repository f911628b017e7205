// The fixed conversions between the page's JSON values and SQL values: the
// parameters of a statement one way, the rows of a result the other way; and
// the text helpers they share (lossy UTF-8, Base64).
//
// Pure functions, no thread affinity.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velto::db {

// NULL, INTEGER, REAL or TEXT (the JSON side has no blobs).
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// One parameter value: null → NULL; true/false → 1/0; integers that fit a
// signed 64-bit number → INTEGER, larger ones and every other number → REAL;
// a string → TEXT; an array or object → TEXT of its compact JSON form.
SqlValue sql_value_from_json(const nlohmann::json& value);
std::vector<SqlValue> sql_values_from_json(const std::vector<nlohmann::json>& values);

// Compact JSON text: no spaces, no line breaks.
std::string json_text_of(const nlohmann::json& value);

// How the columns of a statement's rows become the keys of a JSON object:
// sorted by the bytes of their names, and a name that several columns share
// keeps the value of the last of them.
struct RowShape {
  std::vector<std::pair<std::string, int>> keys;  // (column name, column index), sorted by name
};
RowShape row_shape(sqlite3_stmt* stmt);

// The current row as an object: NULL → null; INTEGER → integer; a finite REAL
// → number, NaN or an infinity → null; TEXT → string (bytes that are not UTF-8
// become U+FFFD); BLOB → standard padded Base64.
nlohmann::ordered_json row_to_json(sqlite3_stmt* stmt, const RowShape& shape);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per
// maximal ill-formed subpart).
std::string utf8_lossy(std::string_view bytes);

// The path as text for people and for the engine (ill-formed UTF-8 replaced).
inline std::string display_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

// RFC 4648 Base64, standard alphabet, "=" padding.
std::string base64(const void* data, size_t size);

}  // namespace velto::db
