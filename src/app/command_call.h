// One IPC call of the web interface as a command's body sees it: the call itself, the managed states, and the
// reading of its parameters with the answers a caller gets for a parameter that cannot be read.
//
//   a JSON argument that is missing     invalid args `KEY` for command `NAME`: command NAME missing required
//   key KEY one of the wrong type               invalid args `KEY` for command `NAME`: invalid type: ...,
//   expected ... a raw byte payload                  invalid args `KEY` for command `NAME`: command NAME
//   expected a value for
//                                       key KEY but the IPC call used a bytes payload
//   a state that was never registered   state not managed for field `PARAM` on command `NAME`. You must call
//                                       `.manage()` before using this command
//
// Keys are matched exactly; members that no parameter names are ignored. An optional argument is none when
// missing or null. A body reads its parameters in order and returns the first error, so that nothing of it
// runs when one cannot be read.
//
// A CommandCall belongs to the thread that runs the body: the event loop for inline commands, a worker for
// tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/base/result.h"
#include "src/shell/application.h"
#include "src/shell/invocation.h"
#include "src/shell/state_registry.h"

namespace velto::app {

// How a call is turned down: a sentence (a JSON string) or a {"code", "message"} object.
struct CommandError {
  nlohmann::json payload;

  static CommandError sentence(std::string text) { return CommandError{nlohmann::json(std::move(text))}; }
  static CommandError coded(std::string_view code, std::string_view message) {
    return CommandError{nlohmann::json{{"code", code}, {"message", message}}};
  }
};
template <class T>
using Arg = host::base::Result<T, CommandError>;
// The answer of a body; objects keep the order of their members.
using CommandResult = host::base::Result<nlohmann::ordered_json, CommandError>;

// What the bodies reach besides their call.
struct CommandContext {
  shell::StateRegistry* states = nullptr;
  // The application; null where commands run without windows (tests of the dispatcher).
  shell::Application* app = nullptr;
  // Runs work on a worker thread (tasks) and on the pool for work that blocks.
  std::function<void(std::function<void()>)> spawn;
  std::function<void(std::function<void()>)> spawn_blocking;
};

// "invalid args `KEY` for command `NAME`: REASON".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// What a value is, as the wrong-type messages name it: "string \"yes\"", "integer `5`", "a sequence", ...
std::string describe_json(const nlohmann::json& value);
// "invalid type: DESCRIPTION, expected EXPECTED".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

class CommandCall {
 public:
  CommandCall(CommandContext context, shell::Invocation invocation)
      : m_context{std::move(context)}, m_invocation{std::move(invocation)} {}

  const std::string& command() const { return m_invocation.command; }
  shell::Invocation& invocation() { return m_invocation; }
  const CommandContext& context() const { return m_context; }
  shell::Application& app() { return *m_context.app; }

  // The calling window's label.
  Arg<std::string> window() const;

  // The managed state of type T, read as the parameter `parameter`.
  template <class T>
  Arg<std::shared_ptr<T>> state(std::string_view parameter) const {
    std::shared_ptr<T> state = m_context.states ? m_context.states->get<T>() : nullptr;
    if (!state) return CommandError::sentence(state_not_managed(parameter));
    return state;
  }

  Arg<std::string> text(std::string_view key) const;
  Arg<std::optional<std::string>> optional_text(std::string_view key) const;
  Arg<bool> boolean(std::string_view key) const;
  Arg<std::uint32_t> u32(std::string_view key) const;
  Arg<std::uint64_t> u64(std::string_view key) const;
  Arg<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  Arg<std::vector<std::string>> texts(std::string_view key) const;
  // Any JSON value; for `value` a present null counts as a value.
  Arg<nlohmann::json> value(std::string_view key) const;
  Arg<std::optional<nlohmann::json>> optional_value(std::string_view key) const;
  // A record that the owning module reads with `decode`, a function of the JSON value that gives the record
  // or the reason it is none.
  template <class Decode>
  auto record(std::string_view key, Decode decode) const
      -> Arg<typename std::invoke_result_t<Decode, const nlohmann::json&>::value_type> {
    const nlohmann::json* found = VELTO_TRY(member(key, true));
    auto decoded = decode(*found);
    if (!decoded) return CommandError::sentence(invalid_args(key, command(), decoded.error()));
    return std::move(decoded).value();
  }
  // A channel that the caller opened in its page.
  Arg<shell::Channel> channel(std::string_view key) const;

  // Takes the call's resolver for a body that answers later (from a callback or another thread); what the
  // body returns is then not used.
  shell::Resolver take_resolver();
  bool resolver_taken() const { return m_resolver_taken; }

  // Runs `work` on the pool for blocking work and answers the call with its result there.
  CommandResult run_blocking(std::function<CommandResult()> work);

 private:
  // The member under `key`: an error when it cannot be read, null for an optional one that is missing or
  // null.
  Arg<const nlohmann::json*> member(std::string_view key, bool required) const;
  std::string state_not_managed(std::string_view parameter) const;

  CommandContext m_context;
  shell::Invocation m_invocation;
  bool m_resolver_taken = false;
};

// Answers the call with `result` unless its body took the resolver.
void answer(CommandCall& call, CommandResult result);

}  // namespace velto::app
