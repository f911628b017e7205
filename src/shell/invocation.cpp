/*
 * Wraps a command's outcome in a JSON envelope and passes it to a stored callback that is used up
 * by the first answer. Destroying or overwriting an unanswered resolver goes the same way, as a
 * rejection.
 */
#include "src/shell/invocation.h"

#include "src/shell/json_text.h"

namespace velto::shell {

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    if (m_answer) reject("Command " + m_command + " ended without an answer");
    m_command = std::move(other.m_command);
    m_answer = std::move(other.m_answer);
    // A moved-from std::function has an unspecified state; without this the source could answer
    // too.
    other.m_answer = nullptr;
  }
  return *this;
}

Resolver::~Resolver() {
  if (m_answer) reject("Command " + m_command + " ended without an answer");
}

void Resolver::resolve(const nlohmann::json& value) {
  answer(true, R"({"ok":true,"value":)" + json_text(value) + "}");
}

void Resolver::resolve_ordered(const nlohmann::ordered_json& value) {
  answer(true, R"({"ok":true,"value":)" + json_text(value) + "}");
}

void Resolver::reject(const nlohmann::json& error) {
  answer(false, R"({"ok":false,"error":)" + json_text(error) + "}");
}

void Resolver::answer(bool accepted, std::string envelope) {
  if (!m_answer) return;
  // The member is emptied before the call, so that a callback that comes back to this resolver
  // finds it answered.
  Answer answer = std::move(m_answer);
  m_answer = nullptr;
  answer(accepted, std::move(envelope));
}

std::optional<Channel> Invocation::channel(const nlohmann::json& value) const {
  auto id = parse_channel_id(value);
  if (!id) return std::nullopt;
  return Channel{stream, page_serial, *id};
}

}  // namespace velto::shell
