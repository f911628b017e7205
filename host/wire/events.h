// Event: news from a host that answers no request.
#pragma once

#include <string_view>
#include <variant>

#include "host/wire/codec.h"

namespace velto::host::wire {

namespace event {
struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};
}  // namespace event

// TODO(catalogue): the host's events take their places before `unknown`.
struct Event : std::variant<event::Unknown> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "type", .name = "Event"};
};

}  // namespace velto::host::wire
