#include "src/commands/command_runner.h"

#include <utility>

#include "host/wire/requests.h"
#include "host/wire/responses.h"
#include "src/host_links/routing.h"
#include "src/host_links/wire_json.h"

namespace velto::commands {

namespace wire = host::wire;

namespace {

// This machine's host answers the session's prompts while the guard lives.
class PromptOwnership {
 public:
  PromptOwnership(host_links::HostConnectionPtr connection, std::string session)
      : m_connection{std::move(connection)}, m_session{std::move(session)} {}
  PromptOwnership(const PromptOwnership&) = delete;
  PromptOwnership& operator=(const PromptOwnership&) = delete;
  ~PromptOwnership() {
    // A connection that has gone took the ownership with it.
    (void)m_connection->post(wire::Request{wire::request::DisownPrompts{m_session}});
  }

 private:
  host_links::HostConnectionPtr m_connection;
  std::string m_session;
};

JsonResult run_in_session(host_links::HostState& hosts, std::string_view window, const CommandRun& run,
                          const std::string& token) {
  auto local = VELTO_TRY(host_links::connect_local_host(hosts));
  VELTO_TRY(local->ask(wire::Request{wire::request::OwnPrompts{run.prompt_session}}));
  PromptOwnership ownership{local, run.prompt_session};

  wire::RunSpec spec;
  spec.program = run.program;
  spec.args = run.args;
  spec.cwd = run.cwd;
  spec.stdin_text = run.stdin_text;
  spec.timeout_ms = run.timeout_ms;
  spec.max_output_bytes = run.max_output_bytes;
  spec.prompt_session = run.prompt_session;
  spec.prompt_token = token;
  auto response = VELTO_TRY(host_links::ask_terminal_host(
      hosts, window, wire::Request{wire::request::Run{run.terminal_id, std::move(spec)}}));
  auto ran = VELTO_TRY(host_links::expect_response<wire::response::Ran>(std::move(response)));
  return host_links::to_window_json(static_cast<const wire::RunResult&>(ran));
}

}  // namespace

JsonResult command_runner_execute(host_links::HostState& hosts, questions::RunQuestions& questions,
                                  sign_ins::Typed& typed, std::string_view window, CommandRun run) {
  const std::string token = questions::new_question_id();
  questions.open_session(run.prompt_session,
                         questions::PromptSession{std::string{window}, token, run.answers});

  JsonResult result = run_in_session(hosts, window, run, token);

  // Whatever came of the run, nothing of its session outlives it.
  questions.close_session(run.prompt_session);
  questions.withdraw_session_questions(hosts.app(), run.prompt_session);
  typed.forget_session(run.prompt_session);
  return result;
}

}  // namespace velto::commands
