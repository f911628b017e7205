// Run questions: the questions that commands run for a terminal ask a window (a password prompt of git or
// ssh, say), pending until the window answers with `run_question_answer` or the asker gives up.
//
// `RunQuestions` is a managed state shared by every thread: the askers (on the threads that relay questions)
// and the answer command (on the event-loop thread). Its table is behind its own lock, held only for a
// look-up and a change; handing an answer over never waits.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/guarded.h"
#include "src/one_shot.h"

namespace velto::commands {

// One question that waits for a window's answer; the answer may be nothing (the window dismissed it).
struct PendingRunQuestion {
  std::string window_label;  // the window that was asked
  OneShotSender<std::optional<nlohmann::json>> answer;
};

using PendingRunQuestions = std::map<std::string, PendingRunQuestion, std::less<>>;

class RunQuestions {
 public:
  // The pending run questions by request id.
  host::base::Guarded<PendingRunQuestions>& pending() { return m_pending; }

 private:
  host::base::Guarded<PendingRunQuestions> m_pending;
};

// The entry under `request_id`, or none.
PendingRunQuestion* find_pending_by_request_id(PendingRunQuestions& table, std::string_view request_id);
// Removes and returns the entry under `request_id`, or none.
std::optional<PendingRunQuestion> take_pending_slot(PendingRunQuestions& table, std::string_view request_id);

// The body of `run_question_answer`: true when the question was asked of `caller_label` and its asker took
// the answer; false for an unknown id, another window's question (which stays) or an asker that gave up.
bool run_question_answer(RunQuestions& state, std::string_view caller_label, std::string_view request_id,
                         std::optional<nlohmann::json> answer);

}  // namespace velto::commands
