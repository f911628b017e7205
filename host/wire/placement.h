// Session placement: where a terminal sits in a window's layout (workspace,
// tab, the splits that lead to its pane, title and directory). Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/wire/codec.h"

namespace velto::host::wire {

enum class SplitDirection : uint8_t {
  horizontal,
  vertical,
  unknown,  // a direction this side does not know; written back as "unknown"
};

template <>
struct EnumNames<SplitDirection> {
  static constexpr std::array<std::string_view, 3> names{"horizontal", "vertical", "unknown"};
  static constexpr size_t fallback = 2;
};

struct PlacedWorkspace {
  static constexpr std::string_view name = "PlacedWorkspace";
  std::string id;
  std::string workspace_name;
  uint32_t position = 0;
  std::optional<std::string> color;
  static constexpr auto fields = std::tuple{
      field("id", &PlacedWorkspace::id),
      field("name", &PlacedWorkspace::workspace_name),
      field("position", &PlacedWorkspace::position),
      // Defaulted rather than optional so that the array form may leave it off.
      defaulted("color", &PlacedWorkspace::color),
  };
  bool operator==(const PlacedWorkspace&) const = default;
};

struct PlacedTab {
  static constexpr std::string_view name = "PlacedTab";
  std::string id;
  std::string title;
  uint32_t position = 0;
  static constexpr auto fields = std::tuple{
      field("id", &PlacedTab::id),
      field("title", &PlacedTab::title),
      field("position", &PlacedTab::position),
  };
  bool operator==(const PlacedTab&) const = default;
};

// One split on the way from the tab to the pane. Ratios compare exactly: a
// placement whose ratio moved by any amount is a changed placement.
struct PlacedSplit {
  static constexpr std::string_view name = "PlacedSplit";
  SplitDirection direction = SplitDirection::unknown;
  double ratio = 0.0;
  bool second = false;  // true for the split's second part
  static constexpr auto fields = std::tuple{
      field("direction", &PlacedSplit::direction),
      field("ratio", &PlacedSplit::ratio),
      field("second", &PlacedSplit::second),
  };
  bool operator==(const PlacedSplit&) const = default;
};

struct SessionPlacement {
  static constexpr std::string_view name = "SessionPlacement";
  std::optional<PlacedWorkspace> workspace;
  std::optional<PlacedTab> tab;
  std::vector<PlacedSplit> splits;
  std::optional<std::string> title;
  std::optional<std::string> directory;
  static constexpr auto fields = std::tuple{
      field("workspace", &SessionPlacement::workspace),
      field("tab", &SessionPlacement::tab),
      // A missing key reads as no splits; null is still refused.
      defaulted("splits", &SessionPlacement::splits),
      field("title", &SessionPlacement::title),
      field("directory", &SessionPlacement::directory),
  };
  bool operator==(const SessionPlacement&) const = default;
};

}  // namespace velto::host::wire
