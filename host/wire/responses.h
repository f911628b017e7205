// Response: a host's successful answer to a request with an id.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "host/wire/codec.h"

namespace velto::host::wire {

namespace response {

struct Done {
  static constexpr std::string_view tag = "done";
  bool operator==(const Done&) const = default;
};

// The answer to an "ask": the answer's own JSON text, passed on unchanged.
struct Answered {
  static constexpr std::string_view tag = "answered";
  std::string answer;
  static constexpr auto fields = std::tuple{field("answer", &Answered::answer)};
  bool operator==(const Answered&) const = default;
};

struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};

}  // namespace response

// TODO(catalogue): the remaining answers take their places between these.
struct Response : std::variant<response::Done, response::Answered, response::Unknown> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "type", .name = "Response"};
};

}  // namespace velto::host::wire
