// The answers behind the question dispatch of the host connections: agent questions from the managed
// states or a window, askpass prompts from the run's prompt session, and git's credential questions from
// the sign-ins.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/host_links/questions.h"
#include "src/questions/agent_questions.h"
#include "src/questions/run_questions.h"
#include "src/questions/runnable_actions.h"

namespace velto::commands {

// Answers a credential question of git: the request, and the prompt session it came in (none when it was
// addressed to a terminal's owner). Runs on a task's thread and may block.
using CredentialAnswerer = std::function<host_asks::Reply(const host_asks::CredentialRequest& request,
                                                          const std::optional<std::string>& session)>;

// The answer of the sign-ins when none applies: no credential to give.
host_asks::Reply no_credential(const host_asks::CredentialRequest& request,
                               const std::optional<std::string>& session);

struct AnswerServices {
  std::shared_ptr<questions::RunQuestions> run_questions;
  std::shared_ptr<questions::AgentQuestions> agent_questions;
  std::shared_ptr<questions::RunnableActionsState> runnable_actions;
  // Starts a task; in the application, the runtime's pool for work that blocks.
  std::function<void(std::function<void()>)> spawn;
  CredentialAnswerer credentials = no_credential;
  std::chrono::milliseconds window_limit = questions::agent_window_limit;
};

// The question dispatch of the host connections, answering from `services`.
std::shared_ptr<host_links::QuestionRouter> make_question_router(AnswerServices services);

}  // namespace velto::commands
