/*
 * Converts values between JSON and SQLite. On the way in, sql_value_from_json turns a JSON value
 * into one SqlValue, with json_text_of supplying the text for arrays and objects. On the way out,
 * row_shape works out the sorted, unique keys of a statement, and row_to_json can reuse them for
 * row after row. Column names and TEXT pass through utf8_lossy, which relies on sequence_at to
 * tell whole sequences from broken ones; blobs pass through base64. No state is kept between
 * calls.
 */
#include "src/db/values.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velto::db {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) noexcept {
  return (c & 0xC0) == 0x80;
}

// Length of the well-formed sequence at `at`, or how many bytes of it form the
// maximal ill-formed subpart (as a negative number).
int sequence_at(std::string_view bytes, size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed second byte rules out overlong forms after E0 and F0, surrogates (U+D800 to
    // U+DFFF) after ED, and values above U+10FFFF after F4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  // Stops at the first byte that does not fit and leaves it for the next call: E2 82 41 gives -2,
  // so the 41 ("A") survives. The result is not 0 on any path, which keeps the loop in utf8_lossy
  // moving.
  for (int i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return -i;
    const auto c = static_cast<unsigned char>(bytes[at + i]);
    if (i == 1 ? (c < low || c > high) : !is_continuation(c)) return -i;
  }
  return length;
}

}  // namespace

SqlValue sql_value_from_json(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return nullptr;
    case Type::boolean:
      return std::int64_t{value.get<bool>() ? 1 : 0};
    case Type::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(number);
      }
      // 9223372036854775808 is one past the signed maximum and becomes a REAL. Doubles this large
      // cannot hold every integer, so the value may be rounded.
      return static_cast<double>(number);
    }
    case Type::number_integer:
      return value.get<std::int64_t>();
    case Type::number_float:
      return value.get<double>();
    case Type::string:
      return value.get<std::string>();
    case Type::array:
    case Type::object:
    case Type::binary:
      return json_text_of(value);
  }
  return nullptr;
}

std::vector<SqlValue> sql_values_from_json(const std::vector<nlohmann::json>& values) {
  std::vector<SqlValue> out;
  out.reserve(values.size());
  for (const auto& value : values) out.push_back(sql_value_from_json(value));
  return out;
}

std::string json_text_of(const nlohmann::json& value) {
  // -1 puts everything on one line and `false` leaves non-ASCII characters unescaped. The
  // `replace` handler matters: by default dump throws on strings that are not valid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RowShape row_shape(sqlite3_stmt* stmt) {
  RowShape shape;
  const int count = sqlite3_column_count(stmt);
  shape.keys.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    // Names are cleaned before sorting, so two that become equal through replacement also merge
    // below.
    shape.keys.emplace_back(utf8_lossy(name == nullptr ? "" : name), i);
  }
  // Stable, so that among equal names the last column comes last; keep that one.
  std::stable_sort(shape.keys.begin(), shape.keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, int>> unique;
  unique.reserve(shape.keys.size());
  // For columns id, id, name the sorted keys are (id,0), (id,1), (name,2); the second id
  // overwrites the index, leaving id → 1 and name → 2.
  for (auto& key : shape.keys) {
    if (!unique.empty() && unique.back().first == key.first) {
      unique.back().second = key.second;
    } else {
      unique.push_back(std::move(key));
    }
  }
  shape.keys = std::move(unique);
  return shape;
}

nlohmann::ordered_json row_to_json(sqlite3_stmt* stmt, const RowShape& shape) {
  nlohmann::ordered_json row = nlohmann::ordered_json::object();
  auto& object = row.get_ref<nlohmann::ordered_json::object_t&>();
  object.reserve(shape.keys.size());
  for (const auto& [name, column] : shape.keys) {
    nlohmann::ordered_json value;
    // The type is asked before any value is read, because SQLite leaves it undefined after a
    // conversion. The getters below match the type, so none takes place.
    switch (sqlite3_column_type(stmt, column)) {
      case SQLITE_INTEGER:
        value = static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
        break;
      case SQLITE_FLOAT: {
        const double number = sqlite3_column_double(stmt, column);
        // JSON has no NaN or infinity; `value` then keeps its initial null.
        if (std::isfinite(number)) value = number;
        break;
      }
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        // The byte count is read after the text, so it belongs to the UTF-8 form. It also keeps
        // text after an embedded NUL, which a C string would cut off.
        const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, column));
        value = utf8_lossy(std::string_view{text == nullptr ? "" : text, size});
        break;
      }
      case SQLITE_BLOB: {
        // SQLite returns a null pointer for an empty blob; base64 returns on size 0 without
        // touching it.
        const void* data = sqlite3_column_blob(stmt, column);
        const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, column));
        value = base64(data, size);
        break;
      }
      default:
        break;
    }
    // The keys are already sorted and unique: append without the map's search.
    object.nlohmann::ordered_json::object_t::Container::emplace_back(name, std::move(value));
  }
  return row;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    // Runs of ASCII go across whole.
    size_t run = at;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    out.append(bytes.data() + at, run - at);
    at = run;
    if (at >= bytes.size()) break;
    const int length = sequence_at(bytes, at);
    if (length > 0) {
      out.append(bytes.data() + at, static_cast<size_t>(length));
      at += static_cast<size_t>(length);
    } else {
      // One replacement per broken piece: 61 FF 62 becomes "a", U+FFFD, "b". It takes three bytes,
      // so the output can outgrow the input's size.
      out.append(k_replacement);
      at += static_cast<size_t>(-length);
    }
  }
  return out;
}

std::string base64(const void* data, size_t size) {
  if (size == 0) return {};
  // The macro's length includes the NUL: 1 byte and 3 bytes of input both give 5, cut to 4
  // characters below.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace velto::db
