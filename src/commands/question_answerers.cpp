/*
 * Links questions that arrive from hosts with the services that answer them, and takes the
 * windows' answers back in. The router made here owns an adapter that forwards each kind of
 * question to its service. A question to a person stays open as a future until a window replies
 * through one of the bodies below. Both sides must therefore work on the same question stores: the
 * ones in the services and the ones managed as state.
 */
#include "src/commands/question_answerers.h"

#include <string>
#include <utility>

#include "src/app/command_call.h"
#include "src/commands/askpass_task.h"
#include "src/commands/bodies.h"
#include "src/host_links/host_state.h"

namespace velto::commands {

namespace {

// Holds the services for as long as the router keeps it. The pointers to the question stores and
// runnable actions are dereferenced without a check and must be set.
class Answerers final : public host_links::QuestionAnswerers {
 public:
  explicit Answerers(AnswerServices services) : m_services{std::move(services)} {}

  host_asks::Answer agent(host_links::HostState& hosts, const std::optional<std::string>& terminal_id,
                          host_asks::Question question) override {
    // Built anew for each question from the stored services and the host state that was passed in.
    questions::AgentQuestionContext context{hosts.app(), *m_services.agent_questions,
                                            *m_services.runnable_actions, &hosts, m_services.window_limit};
    return questions::agent_question_future(context, terminal_id, std::move(question));
  }

  host_asks::Answer prompt(host_links::HostState& hosts, const std::string& session, const std::string& token,
                           const std::string& text) override {
    return askpass_future(hosts.app(), *m_services.run_questions, session, token, text);
  }

  bool token_matches(const std::string& session, const std::string& token) override {
    return m_services.run_questions->token_matches(session, token);
  }

  host_asks::Reply credential(const host_asks::CredentialRequest& request,
                              const std::optional<std::string>& session) override {
    return m_services.credentials(request, session);
  }

 private:
  AnswerServices m_services;
};

}  // namespace

// Takes the same arguments that the adapter passes to its credentials service, so it can fill that
// place where there are no credentials to give.
host_asks::Reply no_credential(const host_asks::CredentialRequest&, const std::optional<std::string>&) {
  return host_asks::reply::Nothing{};
}

std::shared_ptr<host_links::QuestionRouter> make_question_router(AnswerServices services) {
  // Copied before the services are moved. The braces below are evaluated from left to right, so
  // reading the field there would come after the move.
  auto spawn = services.spawn;
  return std::make_shared<host_links::QuestionRouter>(
      host_links::QuestionServices{std::make_shared<Answerers>(std::move(services)), std::move(spawn)});
}

}  // namespace velto::commands

// The bodies of the windows' answers to the questions above and of the actions they can run (inline).

namespace velto::app::bodies {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

CommandResult null_result() {
  return ordered_json(nullptr);
}

}  // namespace

CommandResult run_question_answer(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto state = VELTO_TRY(call.state<questions::RunQuestions>("state"));
  const std::string request_id = VELTO_TRY(call.text("requestId"));
  // May be absent, and the absence is passed on as such; the agent's variant below requires a
  // value.
  auto answer = VELTO_TRY(call.optional_value("answer"));
  // The window's label goes along with the request id, and whatever the store returns becomes the
  // JSON result.
  return ordered_json(questions::run_question_answer(*state, window, request_id, std::move(answer)));
}

CommandResult agent_question_answer(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto state = VELTO_TRY(call.state<questions::AgentQuestions>("state"));
  const std::string request_id = VELTO_TRY(call.text("requestId"));
  json answer = VELTO_TRY(call.value("answer"));
  return ordered_json(questions::agent_question_answer(*state, window, request_id, std::move(answer)));
}

CommandResult set_runnable_actions(CommandCall& call) {
  auto state = VELTO_TRY(call.state<questions::RunnableActionsState>("state"));
  auto dispatched = VELTO_TRY(call.texts("dispatched"));
  auto inactive = VELTO_TRY(call.texts("inactive"));
  // Both lists are read before the state is touched, so a bad argument leaves the earlier actions
  // in place.
  questions::set_runnable_actions(*state, dispatched, inactive);
  return null_result();
}

}  // namespace velto::app::bodies
