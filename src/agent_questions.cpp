/*
 * Looks up, removes and answers entries of a table the caller has already locked. Answering checks
 * the window first and removes second, so a refused caller leaves the entry in place.
 */
#include "src/agent_questions.h"

namespace velto {

std::optional<PendingAgentQuestion> AgentQuestions::take_pending(PendingAgentQuestions& table,
                                                                 std::string_view request_id) {
  auto it = table.find(request_id);
  if (it == table.end()) return std::nullopt;
  // The move must come before the erase, which destroys the node `it` points to.
  PendingAgentQuestion entry = std::move(it->second);
  table.erase(it);
  return entry;
}

PendingAgentQuestion* find_agent_question(PendingAgentQuestions& table, std::string_view request_id) {
  auto it = table.find(request_id);
  return it == table.end() ? nullptr : &it->second;
}

bool agent_question_answer(AgentQuestions& state, std::string_view caller_label, std::string_view request_id,
                           nlohmann::json answer) {
  return state.pending().with([&](PendingAgentQuestions& table) {
    const PendingAgentQuestion* entry = find_agent_question(table, request_id);
    if (!entry || entry->window_label != caller_label) return false;
    // This erases the node behind `entry`, so that pointer is dead from here on.
    auto taken = AgentQuestions::take_pending(table, request_id);
    return !taken->answer.send(std::move(answer)).has_value();
  });
}

}  // namespace velto
