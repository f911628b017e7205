/*
 * Works in two layers. The body at the end reads the parameters and hands a filled `CommandRun` to
 * the blocking pool; there the registration of the prompt session encloses the run itself. The
 * session is registered first, then its prompts are owned on this machine's host, and then the
 * program is sent to the terminal's host. One token goes into both the registration and the run's
 * spec, which is what links a prompt of the program to its session.
 */
#include "src/commands/command_runner.h"

#include <utility>

#include "host/wire/requests.h"
#include "host/wire/responses.h"
#include "src/app/command_call.h"
#include "src/commands/bodies.h"
#include "src/commands/host_bodies.h"
#include "src/host_links/routing.h"
#include "src/host_links/wire_json.h"
#include "src/questions/run_questions.h"
#include "src/sign_ins/typed.h"

namespace velto::commands {

namespace wire = host::wire;

namespace {

// This machine's host answers the session's prompts while the guard lives.
class PromptOwnership {
 public:
  // Sends nothing itself: build the guard after `OwnPrompts` has succeeded, since its destructor
  // posts `DisownPrompts` without any condition.
  PromptOwnership(host_links::HostConnectionPtr connection, std::string session)
      : m_connection{std::move(connection)}, m_session{std::move(session)} {}
  // A copy would disown the session when the first of the two died, while the other still counted
  // on it.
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
  // Done before the program is sent, so that the prompts have an owner from its start. A failure
  // returns before the guard exists, and nothing is disowned.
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
  // The route of the terminal picks the host, which may be on another machine than `local`; the
  // prompts stay with `local` either way.
  auto response = VELTO_TRY(host_links::ask_terminal_host(
      hosts, window, wire::Request{wire::request::Run{run.terminal_id, std::move(spec)}}));
  auto ran = VELTO_TRY(host_links::expect_response<wire::response::Ran>(std::move(response)));
  // The cast makes the answer the JSON of a `RunResult` rather than that of the response type
  // around it.
  return host_links::to_window_json(static_cast<const wire::RunResult&>(ran));
}

}  // namespace

JsonResult command_runner_execute(host_links::HostState& hosts, questions::RunQuestions& questions,
                                  sign_ins::Typed& typed, std::string_view window, CommandRun run) {
  const std::string token = questions::new_question_id();
  questions.open_session(run.prompt_session,
                         questions::PromptSession{std::string{window}, token, run.answers});

  // Kept as a value, not unwrapped with VELTO_TRY: an early return on an error would skip the
  // clearing below.
  JsonResult result = run_in_session(hosts, window, run, token);

  // Whatever came of the run, nothing of its session outlives it.
  questions.close_session(run.prompt_session);
  questions.withdraw_session_questions(hosts.app(), run.prompt_session);
  typed.forget_session(run.prompt_session);
  return result;
}

}  // namespace velto::commands

// The body of the command runner, which waits for the host and the program on the blocking pool.

namespace velto::app::bodies {
namespace {

using host_links::HostState;
using nlohmann::ordered_json;

}  // namespace

CommandResult command_runner_execute(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto hosts = VELTO_TRY(call.state<HostState>("hosts"));
  auto questions = VELTO_TRY(call.state<questions::RunQuestions>("runQuestions"));
  auto typed = VELTO_TRY(call.state<sign_ins::Typed>("typed"));
  commands::CommandRun run;
  run.terminal_id = VELTO_TRY(call.text("terminalId"));
  run.program = VELTO_TRY(call.text("program"));
  run.args = VELTO_TRY(call.texts("args"));
  run.cwd = VELTO_TRY(call.text("cwd"));
  run.timeout_ms = VELTO_TRY(call.optional_u64("timeoutMs"));
  run.stdin_text = VELTO_TRY(call.optional_text("stdin"));
  run.max_output_bytes = VELTO_TRY(call.optional_u64("maxOutputBytes"));
  run.prompt_session = VELTO_TRY(call.text("promptSession"));
  run.answers = VELTO_TRY(call.texts("answers"));
  // The closure copies the shared pointers, which keeps the three states alive until the pool has
  // finished; `mutable` lets `run` be moved on instead of copied.
  return call.run_blocking([=, run = std::move(run)]() mutable {
    return from_host_result(
        commands::command_runner_execute(*hosts, *questions, *typed, window, std::move(run)));
  });
}

}  // namespace velto::app::bodies
