// The record codec: every wire record is declared once, as a table of fields,
// and reading and writing both follow from that table.
//
//   struct TerminalSize {
//     static constexpr std::string_view name = "TerminalSize";
//     uint16_t cols = 0;
//     uint16_t rows = 0;
//     static constexpr auto fields = std::tuple{field("cols", &TerminalSize::cols),
//                                               field("rows", &TerminalSize::rows)};
//     bool operator==(const TerminalSize&) const = default;
//   };
//
// Writing: compact JSON, keys in table order, absent optionals as null.
// Reading: an object (keys in any order, unknown keys skipped, known keys at
// most once, the first missing required key named) or an array of the values
// in table order (trailing defaulted keys may be left off).
//
// A tagged union derives from std::variant and names its tag key; each member
// names its tag. Plain enumerations specialise EnumNames. See the catalogue
// headers for examples of all three.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "host/base/result.h"
#include "host/wire/json.h"
#include "host/wire/json_writer.h"

namespace velto::host::wire {

// ---------------------------------------------------------------------------
// Errors

enum class DecodeErrorKind : uint8_t {
  syntax,  // not JSON at all, trailing text, nesting over 128
  type,
  value,
  length,
  missing_field,
  duplicate_field,
  unknown_variant,
};

// One failure, without the path to the place where it happened: an error from a nested value
// reaches the caller with the message it was given there.
struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::syntax;
  std::string message;

  static DecodeError invalid_type(const JsonValue& found, std::string_view expected);
  static DecodeError invalid_value(const JsonValue& found, std::string_view expected);
  static DecodeError invalid_length(size_t length, std::string_view expected);
  static DecodeError missing_field(std::string_view key);
  static DecodeError duplicate_field(std::string_view key);
  static DecodeError unknown_variant(std::string_view found, std::span<const std::string_view> expected);
};

// Result of every read: the value or the first error. Functions can return either one directly.
template <class T>
using Decoded = base::Result<T, DecodeError>;

// ---------------------------------------------------------------------------
// Field declarations

enum class Presence : uint8_t {
  required,   // missing key: error
  optional,   // std::optional: missing key or null is absent; in the array form the position must be there
  defaulted,  // missing key (or trailing array position) keeps the member's initial value
};

template <class C, class T>
struct Field {
  using Class = C;
  using Type = T;
  // A view, not a copy, so the text must outlive the table; string literals do.
  std::string_view key;
  // Says where the value lives inside whatever record is being read or written, so a single
  // constant table serves all objects of the type.
  T C::*member;
  Presence presence;
  // Empty when there is none. It is accepted when reading objects and is not used when writing.
  std::string_view alias;  // a second key that fills the same member
};

// Lets the declaration helpers below derive a field's presence from the type of its member.
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// Presence follows from the member's type: changing `T` to `std::optional<T>` also makes its key
// optional on the wire, with no change to the table.
template <class C, class T>
constexpr Field<C, T> field(std::string_view key, T C::*member) {
  return {key, member, is_optional_v<T> ? Presence::optional : Presence::required, {}};
}

// Only a missing key keeps the initial value. An explicit null still goes to the member's codec,
// so null for a defaulted uint16_t is a type error.
template <class C, class T>
constexpr Field<C, T> defaulted(std::string_view key, T C::*member) {
  return {key, member, Presence::defaulted, {}};
}

// Both keys stand for one field, so an object that contains both is refused as a duplicate, named
// by the main key.
template <class C, class T>
constexpr Field<C, T> aliased(std::string_view key, std::string_view alias, T C::*member) {
  return {key, member, is_optional_v<T> ? Presence::optional : Presence::required, alias};
}

// ---------------------------------------------------------------------------
// Traits

template <class T, class = void>
struct Codec;  // specialised below for values, records, unions and enums

// Having a field table is enough here. A record read on its own also needs `name` for its error
// messages, while a union member is described through its tag instead.
template <class T>
concept Record = requires { T::fields; };

// Unions: a type derived from std::variant with a `union_spec`.
struct UnionSpec {
  std::string_view tag_key = "type";
  std::string_view name;     // "Request": names "internally tagged enum Request" and its variants
  // When false, an integer tag is a type error and only texts select a member.
  bool numeric_tags = true;  // unions inside messages take a member's index as its tag
};

// Declared without a body because it is used only for its type: passing a class derived from
// std::variant makes the compiler deduce which variant it derives from.
template <class... Ts>
std::variant<Ts...> variant_base_of(const std::variant<Ts...>&);

// A bare std::variant has no `union_spec` and so does not qualify; a tag key is needed to read or
// write one.
template <class U>
concept TaggedUnion = requires {
  U::union_spec;
  variant_base_of(std::declval<const U&>());
};

// Plain enumerations: specialise EnumNames<E> with `names` (in declaration
// order), optionally `fallback` (index of the catch-all) and `expecting`.
template <class E>
struct EnumNames {};

// The unspecialised EnumNames is empty, so an enumeration without a table fails this test and
// finds no codec, instead of being written as a number.
template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

// ---------------------------------------------------------------------------
// Public entry points

template <class T>
Decoded<T> from_json(const JsonValue& value) {
  return Codec<T>::read(value);
}

// Parses the entire text first, so bad JSON anywhere is a syntax error, even when a wrong type
// comes before it. The parsed tree dies on return, so a codec must return values that own their
// data and not views into the tree.
template <class T>
Decoded<T> decode(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return DecodeError{DecodeErrorKind::syntax, std::move(parsed.error().message)};
  return Codec<T>::read(*parsed);
}

// Appends to `out` without clearing it, so that a caller can put several values or its own framing
// into one buffer.
template <class T>
void encode_into(std::string& out, const T& value) {
  Codec<T>::write(out, value);
}

template <class T>
std::string encode(const T& value) {
  std::string out;
  Codec<T>::write(out, value);
  return out;
}

// ---------------------------------------------------------------------------
// Scalars

template <class I>
struct IntegerName;
// These names are what error messages call the types. An integral type without an entry here has
// no name, and its codec does not compile.
template <>
struct IntegerName<uint8_t> {
  static constexpr std::string_view value = "u8";
};
template <>
struct IntegerName<uint16_t> {
  static constexpr std::string_view value = "u16";
};
template <>
struct IntegerName<uint32_t> {
  static constexpr std::string_view value = "u32";
};
template <>
struct IntegerName<uint64_t> {
  static constexpr std::string_view value = "u64";
};
template <>
struct IntegerName<int8_t> {
  static constexpr std::string_view value = "i8";
};
template <>
struct IntegerName<int16_t> {
  static constexpr std::string_view value = "i16";
};
template <>
struct IntegerName<int32_t> {
  static constexpr std::string_view value = "i32";
};
template <>
struct IntegerName<int64_t> {
  static constexpr std::string_view value = "i64";
};

// Excludes bool, which C++ counts as an integral type: it has its own codec and travels as true or
// false, not as 1 or 0.
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
  static constexpr std::string_view expecting = IntegerName<I>::value;

  static Decoded<I> read(const JsonValue& v) {
    // Anything not held as an integer is a type error. An integer that does not fit `I` is a value
    // error instead.
    if (!v.is_integer()) return DecodeError::invalid_type(v, expecting);
    const JsonInt& n = v.as_int();
    // Has to be asked separately: for u64 the comparison with the maximum further down cannot
    // fail, so only this flag refuses a number that is too large.
    if (n.overflow) return DecodeError::invalid_value(v, expecting);
    if (n.negative) {
      if constexpr (std::is_unsigned_v<I>) {
        return DecodeError::invalid_value(v, expecting);
      } else {
        // magnitude may be |min| = max + 1
        if (n.magnitude > static_cast<uint64_t>(std::numeric_limits<I>::max()) + 1)
          return DecodeError::invalid_value(v, expecting);
        // Subtracts one before negating, because the magnitude of the smallest int64_t does not
        // fit in an int64_t. For i8 and -128 the magnitude is 128: 127 is negated to -127, and one
        // less gives -128.
        return static_cast<I>(-static_cast<int64_t>(n.magnitude - 1) - 1);
      }
    }
    // Only non-negative numbers get here. For i8, 127 passes and 128 is refused.
    if (n.magnitude > static_cast<uint64_t>(std::numeric_limits<I>::max()))
      return DecodeError::invalid_value(v, expecting);
    return static_cast<I>(n.magnitude);
  }

  static void write(std::string& out, I value) {
    if constexpr (std::is_unsigned_v<I>)
      write_json_uint(out, value);
    else
      write_json_int(out, value);
  }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expecting = "a boolean";
  static Decoded<bool> read(const JsonValue& v) {
    if (v.type() != JsonValue::Type::boolean) return DecodeError::invalid_type(v, expecting);
    return v.as_bool();
  }
  static void write(std::string& out, bool value) { out.append(value ? "true" : "false"); }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expecting = "f64";
  static Decoded<double> read(const JsonValue& v) {
    // Integers are accepted for a double, so 3 reads as 3.0. Beyond 2^53 not every integer has an
    // exact double, and the result may be rounded.
    if (v.is_integer()) return v.as_int().as_double();
    if (v.type() == JsonValue::Type::number) return v.as_number();
    return DecodeError::invalid_type(v, expecting);
  }
  static void write(std::string& out, double value) { write_json_double(out, value); }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expecting = "a string";
  static Decoded<std::string> read(const JsonValue& v) {
    if (!v.is_string()) return DecodeError::invalid_type(v, expecting);
    return v.as_string();
  }
  static void write(std::string& out, const std::string& value) { write_json_string(out, value); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Decoded<std::optional<T>> read(const JsonValue& v) {
    // Null is a successful read of an absent value. Any other value must satisfy the inner codec;
    // a wrong one is an error and is not treated as absent.
    if (v.is_null()) return std::optional<T>{};
    auto inner = Codec<T>::read(v);
    if (!inner) return std::move(inner).error();
    return std::optional<T>{std::move(inner).value()};
  }
  // Writes null instead of nothing, because the key has already been written by the time this is
  // called.
  static void write(std::string& out, const std::optional<T>& value) {
    if (value)
      Codec<T>::write(out, *value);
    else
      out.append("null");
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  static Decoded<std::vector<T>> read(const JsonValue& v) {
    if (!v.is_array()) return DecodeError::invalid_type(v, expecting);
    std::vector<T> items;
    items.reserve(v.as_array().size());
    for (const auto& element : v.as_array()) {
      auto item = Codec<T>::read(element);
      // The first bad element ends the read and the items gathered so far are dropped, so callers
      // do not see a partial list.
      if (!item) return std::move(item).error();
      items.push_back(std::move(item).value());
    }
    return items;
  }
  static void write(std::string& out, const std::vector<T>& items) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : items) {
      if (!first) out.push_back(',');
      first = false;
      Codec<T>::write(out, item);
    }
    out.push_back(']');
  }
};

// A map of texts (environment variables): later duplicates win.
template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view expecting = "a map";
  static Decoded<std::map<std::string, T>> read(const JsonValue& v) {
    if (!v.is_object()) return DecodeError::invalid_type(v, expecting);
    std::map<std::string, T> items;
    // Each value is decoded, including one that a later duplicate replaces. `{"A":"1","A":"2"}`
    // gives 2, but a wrongly typed first A fails the whole map.
    for (const auto& [key, element] : v.as_object()) {
      auto item = Codec<T>::read(element);
      if (!item) return std::move(item).error();
      items.insert_or_assign(key, std::move(item).value());
    }
    return items;
  }
  static void write(std::string& out, const std::map<std::string, T>& items) {
    out.push_back('{');
    bool first = true;
    // std::map iterates in key order, so equal maps are written as equal text, whatever order
    // their entries were added in.
    for (const auto& [key, item] : items) {
      if (!first) out.push_back(',');
      first = false;
      write_json_string(out, key);
      out.push_back(':');
      Codec<T>::write(out, item);
    }
    out.push_back('}');
  }
};

// ---------------------------------------------------------------------------
// Records

namespace detail {

// Calls `fn` for each field in table order, passing its position as a compile-time constant. The
// fold cannot stop early, so callers that are finished must return at once on the remaining calls.
template <class Tuple, class F>
constexpr void for_each_field(const Tuple& fields, F&& fn) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (fn(std::get<I>(fields), std::integral_constant<size_t, I>{}), ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// The static table is const, and tuple_size is asked about the plain type, hence the removal of
// qualifiers.
template <class T>
constexpr size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(T::fields)>>;
}

std::string plural_elements(std::string_view expecting, size_t count);
std::string elements_in_sequence(size_t count);  // "1 element in sequence", "2 elements in sequence"

// The shortest array form of a record: every position up to the last one
// that is not defaulted.
template <class T>
constexpr size_t required_positions() {
  // A defaulted field before a required one must still be present, since positions cannot be
  // skipped. Required, defaulted, optional gives 3; required, defaulted, defaulted gives 1; all
  // defaulted gives 0.
  size_t required = 0;
  for_each_field(T::fields, [&](const auto& f, auto index) {
    if (f.presence != Presence::defaulted) required = index + 1;
  });
  return required;
}

// Reads the members of an object (all but the one at `skip`) into a record.
template <class T, class Out>
base::Result<void, DecodeError> read_object_fields(Out& out, const JsonObject& members, size_t skip) {
  // Follows the members in the order they arrived and looks each one up in the table. A key that
  // matches no field is passed over, and its value is not decoded.
  constexpr size_t count = field_count<T>();
  // One flag for each field, not for each key, which is how a key and its alias are recognised as
  // the same field.
  std::array<bool, count> seen{};
  std::optional<DecodeError> failure;
  for (size_t m = 0; m < members.size() && !failure; ++m) {
    // Leaves out a union's tag, so that it cannot fill a field that happens to share its name.
    // Plain records pass the largest size_t, which no position equals.
    if (m == skip) continue;
    // Named references, not a structured binding: the lambda below uses them.
    const std::string& key = members[m].first;
    const JsonValue& value = members[m].second;
    bool matched = false;
    for_each_field(T::fields, [&](const auto& f, auto index) {
      if (matched || failure) return;
      if (key != f.key && (f.alias.empty() || key != f.alias)) return;
      matched = true;
      // Tested before the value is decoded, so a repeated key is reported as a duplicate even if
      // its second value is also wrong.
      if (seen[index]) {
        failure = DecodeError::duplicate_field(f.key);
        return;
      }
      seen[index] = true;
      using V = typename std::remove_cvref_t<decltype(f)>::Type;
      auto read = Codec<V>::read(value);
      if (!read) {
        // Ends both levels: the check at the top of the lambda skips the remaining fields, and the
        // loop condition stops at the next member.
        failure = std::move(read).error();
        return;
      }
      out.*(f.member) = std::move(read).value();
    });
  }
  if (failure) return std::move(*failure);
  // Runs only once all present members have been read, so a wrong value is reported in preference
  // to a missing key. Going in table order makes the first missing required field the one that is
  // named.
  for_each_field(T::fields, [&](const auto& f, auto index) {
    if (failure || seen[index]) return;
    // Optional and defaulted fields that did not appear keep the value `out` came with.
    if (f.presence == Presence::required) failure = DecodeError::missing_field(f.key);
  });
  if (failure) return std::move(*failure);
  return base::Result<void, DecodeError>::success();
}

// Reads array elements from `offset` on into a record, by position.
template <class T, class Out>
base::Result<void, DecodeError> read_array_fields(Out& out, const JsonArray& elements, size_t offset,
                                                  std::string_view expecting) {
  // `offset` must not exceed the number of elements, or the subtraction below wraps. Records pass
  // 0; unions pass 1, after their codec has refused an empty array.
  constexpr size_t count = field_count<T>();
  const size_t given = elements.size() - offset;
  // Too short is refused before any element is read, so that a short array
  // is a length error even when its first elements hold the wrong values.
  if (given < required_positions<T>())
    return DecodeError::invalid_length(given, plural_elements(expecting, count));
  std::optional<DecodeError> failure;
  for_each_field(T::fields, [&](const auto& f, auto index) {
    // Positions that were not given are trailing defaulted ones, because shorter arrays were
    // refused above. They keep their initial values.
    if (failure || index >= given) return;
    using V = typename std::remove_cvref_t<decltype(f)>::Type;
    auto read = Codec<V>::read(elements[offset + index]);
    if (!read) {
      failure = std::move(read).error();
      return;
    }
    out.*(f.member) = std::move(read).value();
  });
  if (failure) return std::move(*failure);
  // Surplus elements are refused only after the known ones have been read, so a wrong value among
  // those is reported first. Unlike unknown keys in an object, extra elements are not skipped.
  if (given > count) return DecodeError::invalid_length(given, elements_in_sequence(count));
  return base::Result<void, DecodeError>::success();
}

// `first` says whether nothing precedes the fields inside the braces. A union has already written
// its tag and passes false, so that a comma comes before the first field.
template <class T>
void write_fields(std::string& out, const T& value, bool first) {
  for_each_field(T::fields, [&](const auto& f, auto) {
    if (!first) out.push_back(',');
    first = false;
    // Each field is written under its main key, including defaulted ones that still hold their
    // initial value.
    write_json_string(out, f.key);
    out.push_back(':');
    using V = typename std::remove_cvref_t<decltype(f)>::Type;
    Codec<V>::write(out, value.*(f.member));
  });
}

}  // namespace detail

// The exclusion keeps a type that is both a union and has a field table from matching two
// specialisations, which would be ambiguous.
template <Record T>
  requires(!TaggedUnion<T>)
struct Codec<T> {
  static std::string expecting() { return "struct " + std::string{T::name}; }

  static Decoded<T> read(const JsonValue& v) {
    // Value-initialised, so members without an initialiser of their own start at zero or empty.
    // These are the values that defaulted fields keep.
    T out{};
    if (v.is_object()) {
      // No member is to be skipped, hence a position that no object can have.
      auto status = detail::read_object_fields<T>(out, v.as_object(), static_cast<size_t>(-1));
      if (!status) return std::move(status).error();
      return out;
    }
    if (v.is_array()) {
      auto status = detail::read_array_fields<T>(out, v.as_array(), 0, expecting());
      if (!status) return std::move(status).error();
      return out;
    }
    return DecodeError::invalid_type(v, expecting());
  }

  static void write(std::string& out, const T& value) {
    out.push_back('{');
    detail::write_fields(out, value, true);
    out.push_back('}');
  }
};

// ---------------------------------------------------------------------------
// Tagged unions

namespace detail {

// The std::variant type that the union `U` derives from.
template <class U>
using variant_of = decltype(variant_base_of(std::declval<const U&>()));

// Describes a member in length errors. For the tag `terminalOwner` in the union Addressee it gives
// "struct variant Addressee::TerminalOwner". A member may supply its own `expecting` instead.
template <class M>
std::string member_expecting(std::string_view union_name) {
  if constexpr (requires { M::expecting; }) {
    return std::string{M::expecting};
  } else {
    std::string name{M::tag};
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return "struct variant " + std::string{union_name} + "::" + name;
  }
}

template <class V>
struct UnionMembers;

template <class... Ms>
struct UnionMembers<std::variant<Ms...>> {
  static constexpr size_t count = sizeof...(Ms);
  static constexpr std::array<std::string_view, count> tags{Ms::tag...};
  // Only a last member tagged `unknown` acts as the catch-all, so new members have to be added
  // before it.
  static constexpr bool has_unknown = tags[count - 1] == "unknown";
};

// Reads member `index` of union U from the object or array form.
template <class U, size_t I = 0>
Decoded<U> read_member(size_t index, const JsonValue& v, size_t tag_position) {
  using V = variant_of<U>;
  // End of the recursion. The union codec does not get here, because `select` returns only
  // positions below the member count, but the compiler needs a branch without a further call.
  if constexpr (I >= std::variant_size_v<V>) {
    (void)index, (void)v, (void)tag_position;
    return DecodeError{DecodeErrorKind::value, "no such variant"};
  } else {
    // Turns the run-time index into a compile-time one by trying each position in turn, so that
    // the member's type is known below.
    if (index != I) return read_member<U, I + 1>(index, v, tag_position);
    using M = std::variant_alternative_t<I, V>;
    M member{};
    base::Result<void, DecodeError> status = base::Result<void, DecodeError>::success();
    // In the array form the tag occupies element 0, so the fields start at 1. The value must be an
    // object or an array, which the union codec has already made sure of.
    if constexpr (Record<M>) {
      if (v.is_object())
        status = read_object_fields<M>(member, v.as_object(), tag_position);
      else
        status = read_array_fields<M>(member, v.as_array(), 1, member_expecting<M>(U::union_spec.name));
    } else {
      // A member without fields takes no array elements beyond its tag.
      if (v.is_array() && v.as_array().size() > 1)
        status = DecodeError::invalid_length(v.as_array().size() - 1, elements_in_sequence(0));
    }
    if (!status) return std::move(status).error();
    // Builds the alternative by position and not by type, so the result is the selected member
    // even if another alternative could be constructed from it.
    return U{std::in_place_index<I>, std::move(member)};
  }
}

}  // namespace detail

template <TaggedUnion U>
struct Codec<U> {
  using Members = detail::UnionMembers<detail::variant_of<U>>;

  static std::string expecting() { return "internally tagged enum " + std::string{U::union_spec.name}; }

  static Decoded<U> read(const JsonValue& v) {
    // Points into `v` and is used only during this call.
    const JsonValue* tag = nullptr;
    size_t tag_position = static_cast<size_t>(-1);
    if (v.is_object()) {
      const auto& members = v.as_object();
      // Continues after the tag is found, so that a second one is refused. The tag may stand
      // anywhere in the object; its position is kept so that the field reader can leave it out.
      for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].first != U::union_spec.tag_key) continue;
        if (tag) return DecodeError::duplicate_field(U::union_spec.tag_key);
        tag = &members[i].second;
        tag_position = i;
      }
      if (!tag) return DecodeError::missing_field(U::union_spec.tag_key);
    } else if (v.is_array()) {
      // Without a first element there is no tag, so an empty array counts as a missing field and
      // not as a wrong length.
      if (v.as_array().empty()) return DecodeError::missing_field(U::union_spec.tag_key);
      tag = &v.as_array().front();
    } else {
      return DecodeError::invalid_type(v, expecting());
    }
    auto index = select(*tag);
    if (!index) return std::move(index).error();
    return detail::read_member<U>(*index, v, tag_position);
  }

  // Returns the position of the member that a tag selects. Anything it returns successfully is
  // below `count`.
  static Decoded<size_t> select(const JsonValue& tag) {
    constexpr size_t count = Members::count;
    if (tag.is_string()) {
      const auto& text = tag.as_string();
      for (size_t i = 0; i < count; ++i)
        if (Members::tags[i] == text) return i;
      // Unrecognised texts select the catch-all, and its own rules then apply to the rest of the
      // value. With Addressee, `{"type":"later","x":1}` reads as Unknown, but `["later",1]` is a
      // length error because that member has no fields.
      if (Members::has_unknown) return count - 1;
      return DecodeError::unknown_variant(text, Members::tags);
    }
    // Number tags make the order of the variant's alternatives part of the wire format: for
    // Addressee, 1 means TerminalOwner, and moving members would change that. A negative number is
    // a type error, even where a catch-all exists.
    if (U::union_spec.numeric_tags && tag.is_integer() && !tag.as_int().negative) {
      const auto& n = tag.as_int();
      if (!n.overflow && n.magnitude < count) return static_cast<size_t>(n.magnitude);
      // With a catch-all, numbers past the end, overflowing ones included, select it just as
      // unrecognised texts do.
      if (Members::has_unknown) return count - 1;
      return DecodeError::invalid_value(tag, "variant index 0 <= i < " + std::to_string(count));
    }
    return DecodeError::invalid_type(tag, "variant identifier");
  }

  // Writes the object form with the tag as text, placed first, though reading also takes arrays
  // and numbers. A member without fields becomes just its tag, as in `{"type":"thisMachine"}`. A
  // catch-all is written as `unknown`, not with the tag that was originally received.
  static void write(std::string& out, const U& value) {
    std::visit(
        [&](const auto& member) {
          using M = std::remove_cvref_t<decltype(member)>;
          out.push_back('{');
          write_json_string(out, U::union_spec.tag_key);
          out.push_back(':');
          write_json_string(out, M::tag);
          if constexpr (Record<M>) detail::write_fields(out, member, false);
          out.push_back('}');
        },
        static_cast<const detail::variant_of<U>&>(value));
  }
};

// The tag text of the member a union value holds.
template <TaggedUnion U>
std::string_view tag_of(const U& value) {
  // The view refers to the member type's static tag, so it stays valid after the union is gone.
  return std::visit(
      [](const auto& member) { return std::string_view{std::remove_cvref_t<decltype(member)>::tag}; },
      static_cast<const detail::variant_of<U>&>(value));
}

// ---------------------------------------------------------------------------
// Plain enumerations

namespace detail {
// Uses the enumeration's own wording for type errors if its EnumNames has one.
template <class E>
constexpr std::string_view enum_expecting() {
  if constexpr (requires { EnumNames<E>::expecting; })
    return EnumNames<E>::expecting;
  else
    return "variant identifier";
}
// Position of the name that stands in for unrecognised texts, or nothing if such texts are to be
// errors.
template <class E>
constexpr std::optional<size_t> enum_fallback() {
  if constexpr (requires { EnumNames<E>::fallback; })
    return EnumNames<E>::fallback;
  else
    return std::nullopt;
}
}  // namespace detail

template <NamedEnum E>
struct Codec<E> {
  static constexpr auto& names = EnumNames<E>::names;

  static Decoded<E> read(const JsonValue& v) {
    if (v.is_string()) return by_name(v.as_string());
    // Accepts the longer spelling of a value without content: an object whose single key is the
    // name, holding null or an empty object. `{"bash":null}` reads like `"bash"`, while two keys
    // are a value error and `{"bash":1}` is a type error.
    if (v.is_object()) {
      const auto& members = v.as_object();
      if (members.size() != 1) return DecodeError::invalid_value(v, "map with a single key");
      const auto& inner = members[0].second;
      bool empty_object = inner.is_object() && inner.as_object().empty();
      if (!inner.is_null() && !empty_object) return DecodeError::invalid_type(inner, "unit variant");
      return by_name(members[0].first);
    }
    return DecodeError::invalid_type(v, detail::enum_expecting<E>());
  }

  static Decoded<E> by_name(std::string_view text) {
    // The position in `names` becomes the enumerator's value, so enumerators must count up from 0
    // in the same order as the names. A gap or a reordering on one side would silently change
    // meanings.
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == text) return static_cast<E>(i);
    // The fallback applies to unrecognised names only; a value of the wrong JSON type was refused
    // before this point.
    if (constexpr auto fallback = detail::enum_fallback<E>(); fallback) return static_cast<E>(*fallback);
    return DecodeError::unknown_variant(text, names);
  }

  static void write(std::string& out, E value) { write_json_string(out, name_of(value)); }

  static std::string_view name_of(E value) {
    // A negative value converts to a very large size_t, so this one comparison covers both ends of
    // the range. Values without a name come out as `unknown`.
    auto i = static_cast<size_t>(value);
    return i < names.size() ? names[i] : std::string_view{"unknown"};
  }
};

// Gives the wire name without quotes, for use outside JSON.
template <NamedEnum E>
std::string_view enum_name(E value) {
  return Codec<E>::name_of(value);
}

}  // namespace velto::host::wire
