// One call of a named command from a page, as the bridge hands it to the application: the command's name, the
// calling window, the body (JSON arguments or raw bytes) and the resolver that answers the page's promise.
//
// An Invocation may move to any thread. Its resolver answers exactly once: resolving or rejecting twice is a
// programming error (the second answer is ignored), and a resolver dropped without an answer rejects the call
// with "Command {name} ended without an answer", so that no page waits for ever.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/shell/channel.h"

namespace velto::shell {

class PageStream;

using Bytes = std::vector<std::uint8_t>;
// JSON arguments, or a raw byte payload.
using Body = std::variant<nlohmann::json, Bytes>;

class Resolver {
 public:
  // `answer` takes (accepted, the envelope's JSON text) and is called once, on any thread.
  using Answer = std::function<void(bool accepted, std::string envelope)>;

  Resolver() = default;
  Resolver(std::string command, Answer answer) : m_command{std::move(command)}, m_answer{std::move(answer)} {}
  Resolver(Resolver&& other) noexcept
      : m_command{std::move(other.m_command)}, m_answer{std::exchange(other.m_answer, nullptr)} {}
  Resolver& operator=(Resolver&& other) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  // Any thread. The page's promise resolves with `value`.
  void resolve(const nlohmann::json& value);
  // The same for a value whose objects keep their members in the order they were written.
  void resolve_ordered(const nlohmann::ordered_json& value);
  // Any thread. The page's promise rejects with `error` (a sentence as a JSON string, or an object).
  void reject(const nlohmann::json& error);

  bool answered() const { return !m_answer; }

 private:
  void answer(bool accepted, std::string envelope);

  std::string m_command;
  Answer m_answer;
};

struct Invocation {
  std::string command;
  // The label of the calling window.
  std::string window;
  Body body;
  Resolver resolver;

  // The channel that a channel argument names, bound to the page load that made this call; none when the
  // value is no channel argument.
  std::optional<Channel> channel(const nlohmann::json& value) const;

  // The JSON arguments, or null for a raw byte payload.
  const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&body); }

  // Set by the bridge.
  std::weak_ptr<PageStream> stream;
  std::uint64_t page_serial = 0;
};

// How a registered command runs: at once on the main thread, or as a task on the runtime's workers.
enum class CommandMode { inline_, task };

using CommandHandler = std::function<void(Invocation)>;

}  // namespace velto::shell
