/*
 * Reads the parameters of one IPC call out of its JSON body and delivers the answer. The readers
 * fetch their value through `member`, which settles missing keys, nulls and byte payloads, and
 * then check the type themselves, so their failures share the wording of `invalid_args`. The
 * answer goes out through the invocation's resolver, either from `answer` once the body has
 * returned or from whoever called `take_resolver` before that. The flag set by `take_resolver`
 * keeps the two from both answering.
 */
#include "src/app/command_call.h"

#include <fmt/format.h>

#include <limits>

#include "src/shell/json_text.h"

namespace velto::app {
namespace {

using nlohmann::json;

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string describe_json(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", shell::json_text(value));
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", shell::json_text(value));
    case json::value_t::string:
      return fmt::format("string {}", shell::json_text(value));
    case json::value_t::array:
      return "a sequence";
    case json::value_t::object:
      return "a map";
    // Reached by the two remaining kinds of the library, binary and discarded values, which have
    // no plain JSON form to quote.
    default:
      return "a value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}

Arg<std::string> CommandCall::window() const {
  if (m_invocation.window.empty()) return CommandError::sentence("current webview is not a WebviewWindow");
  return m_invocation.window;
}

std::string CommandCall::state_not_managed(std::string_view parameter) const {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
      parameter, command());
}

// The pointer leads into the call's body and is no copy, so it must not be kept beyond the call. A
// byte payload is an error even for an optional key, and a body that is not an object counts as
// having no keys.
Arg<const json*> CommandCall::member(std::string_view key, bool required) const {
  const json* body = m_invocation.json();
  if (!body) {
    return CommandError::sentence(invalid_args(
        key, command(),
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command(),
                    key)));
  }
  const json* found = nullptr;
  if (body->is_object()) {
    if (auto it = body->find(key); it != body->end()) found = &*it;
  }
  // Null counts as missing only for an optional key. For a required one it is passed on, so `text`
  // reports the wrong type "null" and not a missing key, while `value` accepts it.
  if (!found || (!required && found->is_null())) {
    // The cast makes this a successful result holding a null pointer, which the optional readers
    // test for.
    if (!required) return static_cast<const json*>(nullptr);
    return CommandError::sentence(
        invalid_args(key, command(), fmt::format("command {} missing required key {}", command(), key)));
  }
  return found;
}

Arg<std::string> CommandCall::text(std::string_view key) const {
  const json* found = VELTO_TRY(member(key, true));
  if (!found->is_string())
    return CommandError::sentence(invalid_args(key, command(), invalid_type(*found, "a string")));
  return found->get<std::string>();
}

Arg<std::optional<std::string>> CommandCall::optional_text(std::string_view key) const {
  const json* found = VELTO_TRY(member(key, false));
  if (!found) return std::optional<std::string>{};
  if (!found->is_string())
    return CommandError::sentence(invalid_args(key, command(), invalid_type(*found, "a string")));
  return std::optional<std::string>{found->get<std::string>()};
}

Arg<bool> CommandCall::boolean(std::string_view key) const {
  const json* found = VELTO_TRY(member(key, true));
  if (!found->is_boolean()) {
    return CommandError::sentence(invalid_args(key, command(), invalid_type(*found, "a boolean")));
  }
  return found->get<bool>();
}

namespace {

// An unsigned integer no larger than `max`, or the reason it is none.
host::base::Result<std::uint64_t, std::string> unsigned_of(const json& value, std::uint64_t max,
                                                           std::string_view name) {
  // True for signed and unsigned integers alike but not for floats, so 5.0 is turned down as a
  // wrong type although its value is whole.
  if (!value.is_number_integer()) return invalid_type(value, name);
  // The sign is checked before the conversion because -1 read as unsigned would wrap to
  // 18446744073709551615 and pass the u64 limit.
  if (value.is_number_unsigned() || value.get<std::int64_t>() >= 0) {
    const auto number = value.get<std::uint64_t>();
    if (number <= max) return number;
  }
  // Right type but out of range: 4294967296 read as u32 ends here, as does any negative number.
  return fmt::format("invalid value: {}, expected {}", describe_json(value), name);
}

}  // namespace

Arg<std::uint32_t> CommandCall::u32(std::string_view key) const {
  const json* found = VELTO_TRY(member(key, true));
  auto number = unsigned_of(*found, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return CommandError::sentence(invalid_args(key, command(), number.error()));
  // Cannot truncate, since `unsigned_of` has already held the number to the u32 maximum.
  return static_cast<std::uint32_t>(*number);
}

Arg<std::uint64_t> CommandCall::u64(std::string_view key) const {
  const json* found = VELTO_TRY(member(key, true));
  auto number = unsigned_of(*found, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!number) return CommandError::sentence(invalid_args(key, command(), number.error()));
  return *number;
}

Arg<std::optional<std::uint64_t>> CommandCall::optional_u64(std::string_view key) const {
  const json* found = VELTO_TRY(member(key, false));
  if (!found) return std::optional<std::uint64_t>{};
  auto number = unsigned_of(*found, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!number) return CommandError::sentence(invalid_args(key, command(), number.error()));
  return std::optional<std::uint64_t>{*number};
}

Arg<std::vector<std::string>> CommandCall::texts(std::string_view key) const {
  const json* found = VELTO_TRY(member(key, true));
  if (!found->is_array()) {
    return CommandError::sentence(invalid_args(key, command(), invalid_type(*found, "a sequence")));
  }
  std::vector<std::string> texts;
  texts.reserve(found->size());
  for (const json& element : *found) {
    // One wrong element fails the whole list, and the message describes that element without its
    // position. An empty array gives an empty list.
    if (!element.is_string()) {
      return CommandError::sentence(invalid_args(key, command(), invalid_type(element, "a string")));
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

Arg<json> CommandCall::value(std::string_view key) const {
  const json* found = VELTO_TRY(member(key, true));
  return *found;
}

Arg<std::optional<json>> CommandCall::optional_value(std::string_view key) const {
  const json* found = VELTO_TRY(member(key, false));
  if (!found) return std::optional<json>{};
  return std::optional<json>{*found};
}

Arg<shell::Channel> CommandCall::channel(std::string_view key) const {
  const json* found = VELTO_TRY(member(key, true));
  if (auto channel = m_invocation.channel(*found)) return *channel;
  // A string has the right type but names no channel, so it is an invalid value; anything else is
  // an invalid type.
  const std::string reason = found->is_string()
                                 ? fmt::format("invalid value: {}, expected a channel", describe_json(*found))
                                 : invalid_type(*found, "a channel");
  return CommandError::sentence(invalid_args(key, command(), reason));
}

shell::Resolver CommandCall::take_resolver() {
  // Must be set along with the move: `answer` reads it to keep away from the moved-from resolver.
  m_resolver_taken = true;
  return std::move(m_invocation.resolver);
}

CommandResult CommandCall::run_blocking(std::function<CommandResult()> work) {
  // std::function requires a copyable callable, so the resolver is held by a shared pointer, and
  // copies of the lambda refer to the same one.
  auto resolver = std::make_shared<shell::Resolver>(take_resolver());
  // Captures the resolver and `work` but not `this`, so it may run after the CommandCall is gone.
  // Whatever `work` refers to must last as long.
  auto run = [resolver, work = std::move(work)] {
    CommandResult result = work();
    if (result) {
      resolver->resolve_ordered(*result);
    } else {
      resolver->reject(result.error().payload);
    }
  };
  if (m_context.spawn_blocking) {
    m_context.spawn_blocking(std::move(run));
  } else {
    // Without a pool the work runs on the calling thread, and the call is answered before this
    // method returns.
    run();
  }
  // Only a placeholder to satisfy the return type; `answer` drops it because the resolver is
  // taken.
  return nlohmann::ordered_json(nullptr);
}

void answer(CommandCall& call, CommandResult result) {
  if (call.resolver_taken()) return;
  if (result) {
    call.invocation().resolver.resolve_ordered(*result);
  } else {
    call.invocation().resolver.reject(result.error().payload);
  }
}

}  // namespace velto::app
