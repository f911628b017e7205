/*
 * Lets a command run put questions to the window that started it and blocks the asker until an
 * answer, a withdrawal or the time limit. A session must be open before a question can be asked,
 * because it supplies the window and the kinds that window accepts. Each question then lives in
 * the pending table under its own id, holding the sending end of a one-shot slot. Answering,
 * withdrawing and timing out all begin by removing that entry under the lock, so just one of them
 * wins, and waking or notifying happens after the lock is released.
 */
#include "src/questions/run_questions.h"

#include <algorithm>
#include <utility>

#include "host/base/log.h"
#include "host/base/random_id.h"

namespace velto::questions {

std::string new_question_id() {
  // Cuts 32 digits into groups of 8, 4, 4, 4 and 12: "00112233445566778899aabbccddeeff" becomes
  // "00112233-4455-6677-8899-aabbccddeeff".
  const std::string hex = host::base::random_uuid_hex();
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

bool RunQuestions::token_matches(std::string_view session_id, std::string_view token) {
  return m_sessions.with([&](const PromptSessions& sessions) {
    // An unknown session and a wrong token give the same false.
    auto found = sessions.find(session_id);
    return found != sessions.end() && found->second.token == token;
  });
}

void RunQuestions::open_session(const std::string& session_id, PromptSession session) {
  m_sessions.with(
      [&](PromptSessions& sessions) { sessions.insert_or_assign(session_id, std::move(session)); });
}

// Later questions for this id get not_asked, but those already pending stay in their own table
// until they are answered, withdrawn or run out of time. An unknown id changes nothing.
void RunQuestions::close_session(std::string_view session_id) {
  m_sessions.with([&](PromptSessions& sessions) {
    if (auto found = sessions.find(session_id); found != sessions.end()) sessions.erase(found);
  });
}

void RunQuestions::withdraw_session_questions(host_links::AppHandle& app, std::string_view session_id) {
  // Entries are collected under the lock and dealt with after it, because dropping a sender wakes
  // its asker, which then locks the same table.
  std::vector<std::pair<std::string, PendingRunQuestion>> withdrawn;
  m_pending.with([&](PendingRunQuestions& table) {
    for (auto it = table.begin(); it != table.end();) {
      if (it->second.session_id == session_id) {
        withdrawn.emplace_back(it->first, std::move(it->second));
        // erase returns the next entry; advancing the old iterator after the erase would be
        // undefined.
        it = table.erase(it);
      } else {
        ++it;
      }
    }
  });
  // These entries have left the table, so a woken asker finds nothing to take and does not send a
  // second closing event.
  for (auto& [request_id, question] : withdrawn) {
    // Dropping the sender ends the asker's wait without an answer.
    { auto gone = std::move(question.answer); }
    emit_run_question_closed(app, question.window_label, request_id);
  }
}

void RunQuestions::withdraw_all() {
  PendingRunQuestions withdrawn;
  m_pending.with([&](PendingRunQuestions& table) { withdrawn.swap(table); });
  // Dropped here, outside the lock: every asker wakes without an answer.
}

// Valid only under the table's lock and until the entry is erased; take_pending_slot hands out an
// owned entry instead.
PendingRunQuestion* find_pending_by_request_id(PendingRunQuestions& table, std::string_view request_id) {
  auto it = table.find(request_id);
  return it == table.end() ? nullptr : &it->second;
}

std::optional<PendingRunQuestion> take_pending_slot(PendingRunQuestions& table, std::string_view request_id) {
  auto it = table.find(request_id);
  if (it == table.end()) return std::nullopt;
  // The sender must leave the node before the erase, or it would be dropped there and the asker
  // would wake without an answer.
  PendingRunQuestion entry = std::move(it->second);
  table.erase(it);
  return entry;
}

bool run_question_answer(RunQuestions& state, std::string_view caller_label, std::string_view request_id,
                         std::optional<nlohmann::json> answer) {
  // Look-up, window check and removal happen in one hold of the lock, so two answers cannot both
  // get the sender.
  auto taken = state.pending().with([&](PendingRunQuestions& table) -> std::optional<PendingRunQuestion> {
    const PendingRunQuestion* entry = find_pending_by_request_id(table, request_id);
    // Another window's question stays for that window to answer.
    if (!entry || entry->window_label != caller_label) return std::nullopt;
    return take_pending_slot(table, request_id);
  });
  if (!taken) return false;
  // A refused answer comes back wrapped in an outer optional, so even a refused dismissal, itself
  // empty, has a value here and gives false.
  return !taken->answer.send(std::move(answer)).has_value();
}

namespace {

bool window_is_open(host_links::AppHandle& app, std::string_view label) {
  const auto windows = app.open_windows();
  return std::find(windows.begin(), windows.end(), label) != windows.end();
}

}  // namespace

RunQuestionOutcome ask_run_question(host_links::AppHandle& app, RunQuestions& state,
                                    std::string_view session_id, std::string_view kind,
                                    nlohmann::ordered_json payload, std::chrono::milliseconds limit) {
  using Kind = RunQuestionOutcome::Kind;
  // Copies the label out, so that the sessions lock is released before the pending table is locked
  // or anything is emitted. A missing session and a kind it does not list both end as not_asked.
  auto window = state.sessions().with([&](const PromptSessions& sessions) -> std::optional<std::string> {
    auto found = sessions.find(session_id);
    if (found == sessions.end()) return std::nullopt;
    const auto& kinds = found->second.kinds;
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return std::nullopt;
    return found->second.window_label;
  });
  if (!window) return {Kind::not_asked, std::nullopt};
  // Checked before anything is registered, so a closed window costs the asker no wait.
  if (!window_is_open(app, *window)) {
    host::base::log::target("run_questions")->warn("question for a closed window {}; unanswered", *window);
    return {Kind::not_asked, std::nullopt};
  }

  const std::string request_id = new_question_id();
  auto [sender, receiver] = one_shot<std::optional<nlohmann::json>>();
  // The sender is captured by name: clang does not yet let a lambda capture a structured binding.
  state.pending().with([&, &sender = sender](PendingRunQuestions& table) {
    // Registered before the event goes out, since the window may answer from another thread before
    // emit_to returns here.
    table.insert_or_assign(request_id,
                           PendingRunQuestion{*window, std::move(sender), std::string{session_id}});
  });
  app.emit_to(*window, "run-question",
              nlohmann::ordered_json{{"requestId", request_id},
                                     {"sessionId", session_id},
                                     {"kind", kind},
                                     {"payload", std::move(payload)}});

  // Two optionals are nested: the outer one says whether an answer came, the inner one whether it
  // holds a value. A dismissal is thus answered with an empty value, not not_answered.
  if (auto answer = receiver.wait_for(limit)) return {Kind::answered, std::move(*answer)};
  // The time ran out, or the run withdrew the question: only a question still pending is closed here.
  auto expired =
      state.pending().with([&](PendingRunQuestions& table) { return take_pending_slot(table, request_id); });
  // Empty when a withdrawal took the entry and sends the event itself, or when a late answer took
  // it after the wait ended; that answer's call then returns false.
  if (expired) emit_run_question_closed(app, *window, request_id);
  return {Kind::not_answered, std::nullopt};
}

RunQuestionOutcome ask_prompt_question(host_links::AppHandle& app, RunQuestions& state,
                                       std::string_view session_id, std::string_view kind,
                                       nlohmann::ordered_json payload) {
  // The limit converts from seconds to milliseconds without loss: 1800 becomes 1800000.
  return ask_run_question(app, state, session_id, kind, std::move(payload), prompt_time_limit);
}

// Sent for questions that expire or are withdrawn with their session, not for answered ones.
void emit_run_question_closed(host_links::AppHandle& app, std::string_view window,
                              std::string_view request_id) {
  app.emit_to(window, "run-question-closed", nlohmann::ordered_json{{"requestId", request_id}});
}

}  // namespace velto::questions
