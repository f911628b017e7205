// TerminalSize: a terminal's size in character cells.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "host/wire/codec.h"

namespace velto::host::wire {

struct TerminalSize {
  static constexpr std::string_view name = "TerminalSize";
  uint16_t cols = 0;
  uint16_t rows = 0;
  static constexpr auto fields =
      std::tuple{field("cols", &TerminalSize::cols), field("rows", &TerminalSize::rows)};
  bool operator==(const TerminalSize&) const = default;
};

}  // namespace velto::host::wire
