// Agent questions: what a coding agent in a terminal asks the window that shows it (through the MCP server),
// pending until that window answers with `agent_question_answer` or the asker gives up.
//
// `AgentQuestions` is a managed state shared by every thread; its table is behind its own lock, held only for
// a look-up and a change. Handing an answer over never waits.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/guarded.h"
#include "src/one_shot.h"

namespace velto {

struct PendingAgentQuestion {
  std::string window_label;  // the window that was asked
  OneShotSender<nlohmann::json> answer;
};

using PendingAgentQuestions = std::map<std::string, PendingAgentQuestion, std::less<>>;

class AgentQuestions {
 public:
  // The pending agent questions by request id.
  host::base::Guarded<PendingAgentQuestions>& pending() { return m_pending; }

  // Removes and returns the entry under `request_id` of the locked table, or none.
  static std::optional<PendingAgentQuestion> take_pending(PendingAgentQuestions& table,
                                                          std::string_view request_id);

 private:
  host::base::Guarded<PendingAgentQuestions> m_pending;
};

// The entry under `request_id` of the locked table, or none.
PendingAgentQuestion* find_agent_question(PendingAgentQuestions& table, std::string_view request_id);

// The body of `agent_question_answer`: true when the question was asked of `caller_label` and its asker took
// the answer; false for an unknown id, another window's question (which stays) or an asker that gave up.
bool agent_question_answer(AgentQuestions& state, std::string_view caller_label, std::string_view request_id,
                           nlohmann::json answer);

}  // namespace velto
