// The question dispatch: what the application does with a question that a helper in a terminal asked
// through this machine's host (the host event `asked`). It reads the question, decides by addressee and
// question type who answers it, and either answers at once (refusals, "unknown", a prompt session's
// credential question with a wrong token) or starts the answering task, which sends its answer back on the
// same connection under the question's relay number when it ends.
//
//   addressee       question                     answered by
//   terminal {t}    any readable                 the agent question task, for terminal t
//   thisMachine     any readable                 the agent question task, without a terminal
//   terminalOwner   credential                   the credential task (no token is looked at)
//   promptSession   prompt                       the askpass task (which checks the token)
//   promptSession   credential                   the token checked now, then the session's credential task
//   anything else, or an unreadable question     "unknown" at once
//
// Questions that another machine's host relays never reach this: its connection's sink refuses them.
//
// `route_question` runs on a host connection's reader thread and never blocks it: it parses, checks a token
// under the run questions' lock, queues immediate answers and hands the tasks to `spawn`. Tasks run on
// threads of the runtime, several at once and in any order, each answering under its own relay number. Any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/wire/addressee.h"
#include "src/agent_questions.h"
#include "src/commands/run_questions.h"
#include "src/commands/runnable_actions.h"
#include "src/hosts/app_handle.h"
#include "src/hosts/host_connection.h"
#include "src/relayed/messages.h"

namespace velto::hosts {

class HostState;

// Answers a credential question of git: the request, and the prompt session it came in (none when it was
// addressed to a terminal's owner). Runs on a task's thread and may block.
using CredentialAnswerer =
    std::function<relayed::Reply(const relayed::CredentialRequest& request, const std::optional<std::string>& session)>;

// The answer of the sign-ins when none applies: no credential to give.
relayed::Reply no_credential(const relayed::CredentialRequest& request, const std::optional<std::string>& session);

// What the dispatch and its tasks reach of the application.
struct QuestionServices {
  std::shared_ptr<commands::RunQuestions> run_questions;
  std::shared_ptr<AgentQuestions> agent_questions;
  std::shared_ptr<commands::RunnableActionsState> runnable_actions;
  // Starts a task; in the application, the runtime's pool for work that blocks.
  std::function<void(std::function<void()>)> spawn;
  CredentialAnswerer credentials = no_credential;
  std::chrono::milliseconds window_limit = agent_window_limit;
};

class QuestionRouter : public std::enable_shared_from_this<QuestionRouter> {
 public:
  explicit QuestionRouter(QuestionServices services) : m_services{std::move(services)} {}

  // The host state whose routes tell which window shows a terminal. Held weakly: the host state holds the
  // window layer that holds this router.
  void attach_hosts(std::weak_ptr<HostState> hosts);

  // One question relayed under `relay` by this machine's host on `connection`. The tasks reach the windows
  // through the attached host state's window layer; once that state is gone their answers have no
  // connection to go to.
  void route_question(const HostConnectionPtr& connection, uint64_t relay, const host::wire::Addressee& to,
                      std::string question);

 private:
  // Runs `task` through `spawn` and posts its answer under `relay` on `connection`.
  void spawn_question_task(const HostConnectionPtr& connection, uint64_t relay,
                           std::function<relayed::Answer(HostState& hosts)> task);

  QuestionServices m_services;
  std::mutex m_mutex;
  std::weak_ptr<HostState> m_hosts;
};

}  // namespace velto::hosts
