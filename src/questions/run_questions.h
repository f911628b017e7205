// Run questions: the questions that commands run for a terminal ask a window (a password prompt of git or
// ssh, say), pending until the window answers with `run_question_answer`, the time limit passes or the run
// ends. A run opens a prompt session for its duration: the window that started it, the secret token that
// its helpers carry, and the kinds of question that the window said it answers.
//
// `RunQuestions` is a managed state shared by every thread: the token checks on a host connection's reader
// thread, the askers (question tasks, the command runner) and the answer command on the event-loop thread.
// Each of its two tables is behind its own lock; no code holds both at once, and none is held across a wait
// or an event emission. Handing an answer over never waits.
#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/guarded.h"
#include "src/host_links/app_handle.h"
#include "src/questions/one_shot.h"

namespace velto::questions {

// A random version-4 UUID in its hyphenated lower-case form: the ids of questions and the tokens of runs.
std::string new_question_id();

// One question that waits for a window's answer; the answer may be nothing (the window dismissed it).
// Dropping the sender unused withdraws the question: its asker stops waiting without an answer.
struct PendingRunQuestion {
  std::string window_label;  // the window that was asked; only it may answer
  OneShotSender<std::optional<nlohmann::json>> answer;
  std::string session_id;
};

using PendingRunQuestions = std::map<std::string, PendingRunQuestion, std::less<>>;

// The prompt session of one command run.
struct PromptSession {
  std::string window_label;        // the window that started the run and answers its questions
  std::string token;               // the secret that the run's helpers must present
  std::vector<std::string> kinds;  // the question kinds the window answers
};

using PromptSessions = std::map<std::string, PromptSession, std::less<>>;

class RunQuestions {
 public:
  // The pending run questions by request id.
  host::base::Guarded<PendingRunQuestions>& pending() { return m_pending; }
  // The prompt sessions by session id.
  host::base::Guarded<PromptSessions>& sessions() { return m_sessions; }

  // Whether the session exists and its token is exactly `token`.
  bool token_matches(std::string_view session_id, std::string_view token);

  // Registers the session, replacing one registered under the same id.
  void open_session(const std::string& session_id, PromptSession session);
  // Removes the session's registration.
  void close_session(std::string_view session_id);
  // Takes out every pending question of the session, so that their askers stop waiting, and tells each
  // question's window that it is withdrawn.
  void withdraw_session_questions(host_links::AppHandle& app, std::string_view session_id);
  // Withdraws every pending question without telling the windows: the application ends.
  void withdraw_all();

 private:
  host::base::Guarded<PendingRunQuestions> m_pending;
  host::base::Guarded<PromptSessions> m_sessions;
};

// The entry under `request_id`, or none.
PendingRunQuestion* find_pending_by_request_id(PendingRunQuestions& table, std::string_view request_id);
// Removes and returns the entry under `request_id`, or none.
std::optional<PendingRunQuestion> take_pending_slot(PendingRunQuestions& table, std::string_view request_id);

// The body of `run_question_answer`: true when the question was asked of `caller_label` and its asker took
// the answer; false for an unknown id, another window's question (which stays) or an asker that gave up.
bool run_question_answer(RunQuestions& state, std::string_view caller_label, std::string_view request_id,
                         std::optional<nlohmann::json> answer);

// What came of asking one run question.
struct RunQuestionOutcome {
  enum class Kind : uint8_t {
    answered,      // the window answered; `answer` holds its value (none for a dismissal)
    not_answered,  // the time ran out, or the question was withdrawn
    not_asked,     // no such session, a kind it does not answer, or its window is gone
  };
  Kind kind = Kind::not_asked;
  std::optional<nlohmann::json> answer;
};

inline constexpr std::chrono::seconds prompt_time_limit{1800};

// Asks the window of the prompt session and waits at most `limit` for its answer. Blocks the calling thread;
// holds no lock while it waits.
RunQuestionOutcome ask_run_question(host_links::AppHandle& app, RunQuestions& state,
                                    std::string_view session_id, std::string_view kind,
                                    nlohmann::ordered_json payload, std::chrono::milliseconds limit);

// `ask_run_question` with the prompt's limit of 1800 seconds.
RunQuestionOutcome ask_prompt_question(host_links::AppHandle& app, RunQuestions& state,
                                       std::string_view session_id, std::string_view kind,
                                       nlohmann::ordered_json payload);

// "run-question-closed" {requestId} to the window.
void emit_run_question_closed(host_links::AppHandle& app, std::string_view window,
                              std::string_view request_id);

}  // namespace velto::questions
