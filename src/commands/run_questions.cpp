/*
 * Hands a window's answer to the waiting asker. One hold of the table's lock covers the look-up,
 * the check of the window and the removal, so a question is answered at most once.
 */
#include "src/commands/run_questions.h"

namespace velto::commands {

PendingRunQuestion* find_pending_by_request_id(PendingRunQuestions& table, std::string_view request_id) {
  auto it = table.find(request_id);
  return it == table.end() ? nullptr : &it->second;
}

std::optional<PendingRunQuestion> take_pending_slot(PendingRunQuestions& table, std::string_view request_id) {
  auto it = table.find(request_id);
  if (it == table.end()) return std::nullopt;
  PendingRunQuestion entry = std::move(it->second);
  table.erase(it);
  return entry;
}

bool run_question_answer(RunQuestions& state, std::string_view caller_label, std::string_view request_id,
                         std::optional<nlohmann::json> answer) {
  return state.pending().with([&](PendingRunQuestions& table) {
    const PendingRunQuestion* entry = find_pending_by_request_id(table, request_id);
    // Another window's question stays for that window to answer.
    if (!entry || entry->window_label != caller_label) return false;
    // `entry` dangles after this take, which erases it. `taken` cannot be empty, as the lock has
    // been held since the look-up.
    auto taken = take_pending_slot(table, request_id);
    // A value handed back by the send means that the asker gave up: false, though the entry is
    // gone.
    return !taken->answer.send(std::move(answer)).has_value();
  });
}

}  // namespace velto::commands
