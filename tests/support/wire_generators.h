// Random values of wire records for round-trip tests. The generator walks a
// record's codec field table and a union's member list, so a field or member
// added to the catalogue is generated without touching this file. Texts are
// drawn to be awkward: empty, JSON-looking, full of quotes, backslashes,
// control characters and characters of every UTF-8 length.
//
// One WireGenerator per test; it is not shared between threads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "host/wire/codec.h"

namespace velto::test {

namespace wire = host::wire;

namespace detail {
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_text_map = false;
template <class T>
inline constexpr bool is_text_map<std::map<std::string, T>> = true;
}  // namespace detail

class WireGenerator {
 public:
  explicit WireGenerator(uint64_t seed) : m_rng{seed} {}

  // True with the given chance, in percent.
  bool chance(unsigned percent) { return below(100) < percent; }
  // A number from 0 to `bound` - 1.
  uint64_t below(uint64_t bound) { return std::uniform_int_distribution<uint64_t>{0, bound - 1}(m_rng); }

  // Valid UTF-8 (a writer replaces anything else, which would not read back
  // the same), from 0 to about 24 characters.
  std::string text();

  // Mostly the edges of the range (0, 1, the largest value, the smallest),
  // else any value of the type.
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  I integer() {
    using L = std::numeric_limits<I>;
    switch (below(6)) {
      case 0:
        return I{0};
      case 1:
        return I{1};
      case 2:
        return L::max();
      case 3:
        return L::min();
      default: {
        // The distribution takes no 8-bit types, so draw wider and narrow.
        using Wide = std::conditional_t<std::is_signed_v<I>, int64_t, uint64_t>;
        return static_cast<I>(std::uniform_int_distribution<Wide>{L::min(), L::max()}(m_rng));
      }
    }
  }

  // Finite only: a writer sends NaN and the infinities as null.
  double real();

  template <class T>
  T value() {
    T out{};
    fill(out);
    return out;
  }

  // A union value holding member `index`, its fields random.
  template <wire::TaggedUnion U>
  U member(size_t index) {
    return member_at<U>(index);
  }

  template <class T>
  void fill(T& out) {
    if constexpr (std::is_same_v<T, bool>) {
      out = chance(50);
    } else if constexpr (std::is_integral_v<T>) {
      out = integer<T>();
    } else if constexpr (std::is_same_v<T, double>) {
      out = real();
    } else if constexpr (std::is_same_v<T, std::string>) {
      out = text();
    } else if constexpr (wire::is_optional_v<T>) {
      if (chance(35)) {
        out.reset();
      } else {
        out.emplace();
        fill(*out);
      }
    } else if constexpr (detail::is_vector<T>) {
      out.resize(below(4));
      for (auto& item : out) fill(item);
    } else if constexpr (detail::is_text_map<T>) {
      out.clear();
      for (uint64_t n = below(4); n > 0; --n) fill(out[text()]);
    } else if constexpr (wire::NamedEnum<T>) {
      out = static_cast<T>(below(wire::EnumNames<T>::names.size()));
    } else if constexpr (wire::TaggedUnion<T>) {
      out = member_at<T>(below(std::variant_size_v<wire::detail::variant_of<T>>));
    } else if constexpr (wire::Record<T>) {
      wire::detail::for_each_field(T::fields, [&](const auto& f, auto) { fill(out.*(f.member)); });
    } else {
      static_assert(sizeof(T) == 0, "no generator for this type");
    }
  }

 private:
  template <class U, size_t I = 0>
  U member_at(size_t index) {
    using V = wire::detail::variant_of<U>;
    if constexpr (I + 1 >= std::variant_size_v<V>) {
      return U{std::in_place_index<I>, member_value<std::variant_alternative_t<I, V>>()};
    } else {
      if (index != I) return member_at<U, I + 1>(index);
      return U{std::in_place_index<I>, member_value<std::variant_alternative_t<I, V>>()};
    }
  }

  template <class M>
  M member_value() {
    M m{};
    if constexpr (wire::Record<M>) fill(m);
    return m;
  }

  std::mt19937_64 m_rng;
};

// Writes `value`, reads the text back and compares; on failure shows the text.
template <class T>
::testing::AssertionResult round_trips(const T& value) {
  const std::string text = wire::encode(value);
  auto back = wire::decode<T>(text);
  if (!back.ok())
    return ::testing::AssertionFailure() << text << "\n  fails to read: " << back.error().message;
  if (!(*back == value)) {
    return ::testing::AssertionFailure() << text << "\n  reads back as " << wire::encode(*back);
  }
  const std::string again = wire::encode(*back);
  if (again != text) return ::testing::AssertionFailure() << text << "\n  is written again as " << again;
  return ::testing::AssertionSuccess();
}

}  // namespace velto::test
