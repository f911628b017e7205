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
#include "src/host_asks/messages.h"
#include "src/host_links/host_connection.h"

namespace velto::host_links {

class HostState;

// Who answers what the dispatch hands on. The connections layer only routes; the answers come from the
// question and command layers above it, which implement this and hand it down at start-up. Each call runs
// on a task's thread and may block, except `token_matches`, which runs on the reader thread.
class QuestionAnswerers {
 public:
  virtual ~QuestionAnswerers() = default;
  // A question from a helper in `terminal_id` (none: from this machine).
  virtual host_asks::Answer agent(HostState& hosts, const std::optional<std::string>& terminal_id,
                                  host_asks::Question question) = 0;
  // An askpass prompt of the prompt session `session` that carries `token`.
  virtual host_asks::Answer prompt(HostState& hosts, const std::string& session, const std::string& token,
                                   const std::string& text) = 0;
  // Whether `token` is the prompt session's own.
  virtual bool token_matches(const std::string& session, const std::string& token) = 0;
  // A credential question of git, and the prompt session it came in (none when it was addressed to a
  // terminal's owner).
  virtual host_asks::Reply credential(const host_asks::CredentialRequest& request,
                                      const std::optional<std::string>& session) = 0;
};

// What the dispatch and its tasks reach of the application.
struct QuestionServices {
  std::shared_ptr<QuestionAnswerers> answerers;
  // Starts a task; in the application, the runtime's pool for work that blocks.
  std::function<void(std::function<void()>)> spawn;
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
                           std::function<host_asks::Answer(HostState& hosts)> task);

  QuestionServices m_services;
  std::mutex m_mutex;
  std::weak_ptr<HostState> m_hosts;
};

}  // namespace velto::host_links
