// Agent questions: what programs in a terminal (the command line's `action`, a coding agent's MCP server) ask
// the running application: the list of its actions, the run of one, and questions for the window that shows
// the terminal, pending until that window answers with `agent_question_answer` or the asker gives up.
//
// `AgentQuestions` is a managed state shared by every thread; its table is behind its own lock, held only for
// a look-up and a change, never across an emission or a wait. Handing an answer over never waits. The agent
// question task blocks its thread for at most the window's time limit.
#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/guarded.h"
#include "src/host_asks/messages.h"
#include "src/host_links/app_handle.h"
#include "src/questions/one_shot.h"
#include "src/questions/runnable_actions.h"

namespace velto::host_links {
class HostState;
}

namespace velto::questions {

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
  // Withdraws every pending question: the application ends.
  void withdraw_all();

 private:
  host::base::Guarded<PendingAgentQuestions> m_pending;
};

// The entry under `request_id` of the locked table, or none.
PendingAgentQuestion* find_agent_question(PendingAgentQuestions& table, std::string_view request_id);

// The body of `agent_question_answer`: true when the question was asked of `caller_label` and its asker took
// the answer; false for an unknown id, another window's question (which stays) or an asker that gave up.
bool agent_question_answer(AgentQuestions& state, std::string_view caller_label, std::string_view request_id,
                           nlohmann::json answer);

// The action table in its order with the status of each, without the actions the windows do not know.
std::vector<host_asks::ListedAction> listed_actions(questions::RunnableActionsState& actions);

// The payload of "cli-action": the name and its arguments joined by ":".
std::string cli_action_text(std::string_view name, const std::vector<std::string>& args);

inline constexpr std::chrono::seconds agent_window_limit{10};

// What the agent question task reaches.
struct AgentQuestionContext {
  host_links::AppHandle& app;
  AgentQuestions& questions;
  questions::RunnableActionsState& actions;
  // For the window that shows a terminal; null when there are no host connections.
  host_links::HostState* hosts = nullptr;
  std::chrono::milliseconds window_limit = agent_window_limit;
};

// The window to act in for a question from `terminal_id`: the window that owns the terminal's route, else the
// most recently active window when it is open, else the first open window; none without windows.
std::optional<std::string> window_for_question(host_links::AppHandle& app, host_links::HostState* hosts,
                                               const std::optional<std::string>& terminal_id);

// Answers one question that came from `terminal_id` (none: from this machine). Blocks while a window
// question waits.
host_asks::Answer agent_question_future(const AgentQuestionContext& context,
                                        const std::optional<std::string>& terminal_id,
                                        host_asks::Question question);

}  // namespace velto::questions
