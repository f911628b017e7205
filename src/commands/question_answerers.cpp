#include "src/commands/question_answerers.h"

#include <utility>

#include "src/commands/askpass_task.h"
#include "src/host_links/host_state.h"

namespace velto::commands {

namespace {

class Answerers final : public host_links::QuestionAnswerers {
 public:
  explicit Answerers(AnswerServices services) : m_services{std::move(services)} {}

  host_asks::Answer agent(host_links::HostState& hosts, const std::optional<std::string>& terminal_id,
                          host_asks::Question question) override {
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

host_asks::Reply no_credential(const host_asks::CredentialRequest&, const std::optional<std::string>&) {
  return host_asks::reply::Nothing{};
}

std::shared_ptr<host_links::QuestionRouter> make_question_router(AnswerServices services) {
  auto spawn = services.spawn;
  return std::make_shared<host_links::QuestionRouter>(
      host_links::QuestionServices{std::make_shared<Answerers>(std::move(services)), std::move(spawn)});
}

}  // namespace velto::commands
