// Request: what a client asks of a terminal host. The member order is part of
// the protocol: a reader also takes a member's index as its tag.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "host/wire/addressee.h"
#include "host/wire/codec.h"

namespace velto::host::wire {

namespace request {

// Puts a question to the application that the addressee names. `question` is
// the question's own JSON text, relayed unread.
struct Ask {
  static constexpr std::string_view tag = "ask";
  Addressee to;
  std::string question;
  static constexpr auto fields = std::tuple{field("to", &Ask::to), field("question", &Ask::question)};
  bool operator==(const Ask&) const = default;
};

struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};

}  // namespace request

// TODO(catalogue): the remaining operations take their places before `ask`.
struct Request : std::variant<request::Ask, request::Unknown> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "type", .name = "Request"};
};

}  // namespace velto::host::wire
