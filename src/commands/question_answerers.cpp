#include "src/commands/question_answerers.h"

#include <utility>

#include "src/commands/askpass_task.h"
#include "src/hosts/host_state.h"

namespace velto::commands {

namespace {

class Answerers final : public hosts::QuestionAnswerers {
 public:
  explicit Answerers(AnswerServices services) : m_services{std::move(services)} {}

  relayed::Answer agent(hosts::HostState& hosts, const std::optional<std::string>& terminal_id,
                        relayed::Question question) override {
    questions::AgentQuestionContext context{hosts.app(), *m_services.agent_questions,
                                            *m_services.runnable_actions, &hosts, m_services.window_limit};
    return questions::agent_question_future(context, terminal_id, std::move(question));
  }

  relayed::Answer prompt(hosts::HostState& hosts, const std::string& session, const std::string& token,
                         const std::string& text) override {
    return askpass_future(hosts.app(), *m_services.run_questions, session, token, text);
  }

  bool token_matches(const std::string& session, const std::string& token) override {
    return m_services.run_questions->token_matches(session, token);
  }

  relayed::Reply credential(const relayed::CredentialRequest& request,
                            const std::optional<std::string>& session) override {
    return m_services.credentials(request, session);
  }

 private:
  AnswerServices m_services;
};

}  // namespace

relayed::Reply no_credential(const relayed::CredentialRequest&, const std::optional<std::string>&) {
  return relayed::reply::Nothing{};
}

std::shared_ptr<hosts::QuestionRouter> make_question_router(AnswerServices services) {
  auto spawn = services.spawn;
  return std::make_shared<hosts::QuestionRouter>(
      hosts::QuestionServices{std::make_shared<Answerers>(std::move(services)), std::move(spawn)});
}

}  // namespace velto::commands
