/*
 * Sorts questions relayed by a host to whoever can answer them and sends each answer back under
 * its relay number. route_question parses the text, then picks by addressee and question type: it
 * either answers on the spot or wraps a call to the answerers in a task. spawn_question_task runs
 * that task against the attached host state. Tasks own their strings and share ownership of the
 * router, so they can outlast the call that started them.
 */
#include "src/host_links/questions.h"

#include <utility>
#include <variant>

#include "host/base/log.h"
#include "src/host_links/host_events.h"
#include "src/host_links/host_state.h"

namespace velto::host_links {

namespace wire = host::wire;
namespace question = host_asks::question;
namespace answer = host_asks::answer;

// A task takes its copy of this pointer when it is created, so a later attach affects new tasks
// only.
void QuestionRouter::attach_hosts(std::weak_ptr<HostState> hosts) {
  std::scoped_lock lock{m_mutex};
  m_hosts = std::move(hosts);
}

void QuestionRouter::spawn_question_task(const HostConnectionPtr& connection, uint64_t relay,
                                         std::function<host_asks::Answer(HostState& hosts)> task) {
  std::weak_ptr<HostState> hosts;
  {
    // The lock covers just the copy. It must be free before the task starts, since without a spawn
    // function the task runs right here, and an attach_hosts call from it would lock the same
    // mutex again.
    std::scoped_lock lock{m_mutex};
    hosts = m_hosts;
  }
  // The task holds the connection only weakly: a connection that closes meanwhile drops the answer.
  std::weak_ptr<HostConnection> weak_connection = connection;
  auto run = [hosts = std::move(hosts), weak_connection, relay, task = std::move(task)] {
    // The strong reference keeps the host state alive while the answerer works. With no state the
    // task ends and sends nothing.
    auto state = hosts.lock();
    if (!state) return;
    host_asks::Answer answer = task(*state);
    if (auto connection = weak_connection.lock()) answer_host_question(connection, relay, answer);
  };
  if (m_services.spawn) {
    m_services.spawn(std::move(run));
  } else {
    run();
  }
}

void QuestionRouter::route_question(const HostConnectionPtr& connection, uint64_t relay,
                                    const wire::Addressee& to, std::string text) {
  auto parsed = host_asks::parse_question(text);
  if (!parsed) {
    answer_host_question(connection, relay, answer::Unknown{});
    return;
  }
  host_asks::Question asked = std::move(*parsed);

  // Moves the parsed question into the task, so asked must not be read after this call; both
  // callers return at once. The references it captures are used only during the call, while the
  // task itself gets values.
  auto agent_task = [this, &connection, relay, &asked](std::optional<std::string> terminal_id) {
    auto self = shared_from_this();
    spawn_question_task(
        connection, relay,
        [self, terminal_id = std::move(terminal_id), asked = std::move(asked)](HostState& hosts) {
          return self->m_services.answerers->agent(hosts, terminal_id, asked);
        });
  };
  auto credential_task = [this, &connection, relay](host_asks::CredentialRequest request,
                                                    std::optional<std::string> session) {
    // Keeps the router, and with it the answerers, alive until the task has run.
    auto self = shared_from_this();
    spawn_question_task(connection, relay,
                        [self, request = std::move(request), session = std::move(session)](HostState&) {
                          return host_asks::Answer{
                              answer::Credential{self->m_services.answerers->credential(request, session)}};
                        });
  };

  if (const auto* terminal = std::get_if<wire::addressee::Terminal>(&to)) {
    agent_task(terminal->terminal_id);
    return;
  }
  if (std::holds_alternative<wire::addressee::ThisMachine>(to)) {
    agent_task(std::nullopt);
    return;
  }
  if (std::holds_alternative<wire::addressee::TerminalOwner>(to)) {
    if (auto* credential = std::get_if<question::Credential>(&asked)) {
      // A terminal's owner is asked without a prompt session, so there is no token to check.
      credential_task(std::move(credential->request), std::nullopt);
      return;
    }
    answer_host_question(connection, relay, answer::Unknown{});
    return;
  }
  if (const auto* prompts = std::get_if<wire::addressee::PromptSession>(&to)) {
    if (auto* prompt = std::get_if<question::Prompt>(&asked)) {
      auto self = shared_from_this();
      spawn_question_task(connection, relay,
                          [self, session = prompts->session, token = std::move(prompt->token),
                           text = std::move(prompt->prompt)](HostState& hosts) {
                            return self->m_services.answerers->prompt(hosts, session, token, text);
                          });
      return;
    }
    if (auto* credential = std::get_if<question::Credential>(&asked)) {
      const std::string token = credential->token.value_or(std::string{});
      // Checked before a task exists, so the credential task gets a session only once the token
      // has matched it.
      if (m_services.answerers->token_matches(prompts->session, token)) {
        credential_task(std::move(credential->request), prompts->session);
        return;
      }
      host::base::log::target("sign_ins")->warn("a credential request with a wrong token; unanswered");
      // Replies in the credential form with nothing in it, unlike the unknown answer given to
      // questions that have no answerer here.
      answer_host_question(connection, relay, answer::Credential{host_asks::reply::Nothing{}});
      return;
    }
  }
  // Also reached by a prompt session's question that is neither a prompt nor a credential request,
  // so the asking side still gets a reply.
  answer_host_question(connection, relay, answer::Unknown{});
}

}  // namespace velto::host_links
