// What every fuzz target shares: a check that stops the run with a message
// when a property does not hold, so that libFuzzer keeps the input that broke
// it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velto::fuzz {

inline void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Reads the input as text.
inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace velto::fuzz
