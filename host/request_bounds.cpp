#include "host/request_bounds.h"

#include <fmt/format.h>

#include <string_view>
#include <type_traits>

#include "host/wire/codec.h"

namespace velto::host {

namespace {

std::optional<wire::HostError> check_id(std::string_view what, std::string_view id) {
  if (id.size() <= max_id_bytes) return std::nullopt;
  // The id itself is not echoed: the point is to keep big texts out of replies.
  return wire::HostError{wire::HostErrorCode::invalid_request,
                         fmt::format("{} may be at most {} bytes long", what, max_id_bytes)};
}

std::optional<wire::HostError> check_addressee(const wire::Addressee& to) {
  return std::visit(
      [](const auto& member) -> std::optional<wire::HostError> {
        if constexpr (requires { member.terminal_id; }) return check_id("A terminal id", member.terminal_id);
        if constexpr (requires { member.session; }) return check_id("A prompt session", member.session);
        return std::nullopt;
      },
      static_cast<const wire::Addressee::variant&>(to));
}

template <class R>
std::optional<wire::HostError> check_member(const R& request) {
  if constexpr (requires { request.terminal_id; })
    if (auto refused = check_id("A terminal id", request.terminal_id)) return refused;
  if constexpr (requires { request.window; })
    if (auto refused = check_id("A window label", request.window)) return refused;
  if constexpr (requires { request.session; })
    if (auto refused = check_id("A prompt session", request.session)) return refused;
  if constexpr (std::is_same_v<R, wire::request::PtySpawn>)
    return check_id("A terminal id", request.options.terminal_id);
  if constexpr (std::is_same_v<R, wire::request::Ask>) return check_addressee(request.to);
  if constexpr (std::is_same_v<R, wire::request::Run>)
    return check_id("A prompt session", request.run.prompt_session);
  if constexpr (std::is_same_v<R, wire::request::PtyPlace>) {
    if (wire::encode(request.placement).size() > max_placement_bytes)
      return wire::HostError{wire::HostErrorCode::invalid_request,
                             fmt::format("A placement may be at most {} bytes long", max_placement_bytes)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<wire::HostError> overlong_text_in(const wire::Request& request) {
  return std::visit([](const auto& member) { return check_member(member); },
                    static_cast<const wire::Request::variant&>(request));
}

}  // namespace velto::host
