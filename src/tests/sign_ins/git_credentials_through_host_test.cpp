// Git's credential helper against this machine's real host and the application's own credential answers:
// a stored sign-in answers a terminal's git, and a command run's git gets what its window typed.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "src/app/sign_ins_setup.h"
#include "src/commands/question_answerers.h"
#include "src/sign_ins/git_credential_helper.h"
#include "src/tests/host_links/real_questions_fixture.h"
#include "src/tests/scripted_host.h"

namespace velto::sign_ins {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;

// Puts the application's credential answers behind a real host. The helper sends its question to
// the host, the host relays it to the application's connection, and m_credential_router hands it
// to the credential answerer, which looks in m_sign_ins and m_typed_state or asks the run's
// window. The reply goes back to the waiting helper.
class GitCredentialsThroughTheHost : public test::RealQuestions {
 protected:
  void SetUp() override {
    RealQuestions::SetUp();
    // A fatal failure in the base SetUp returns only from that function; going on would use
    // members it never filled.
    if (HasFatalFailure()) return;
    SignInsServices services{m_secrets, curl_http_client(), {}};
    m_sign_ins = std::make_shared<SignIns>(m_dir.path(), std::move(services), SignInRecords{});
    Provider provider{
        "https://example.com/authorize", "https://example.com/token", "c", std::nullopt, {}, "git-user"};
    m_sign_ins->store().store_sign_in("https://example.com", SignIn{provider, std::nullopt}, "tok",
                                      std::nullopt);

    commands::AnswerServices services_of_questions{
        m_run_questions, m_agent_questions, m_actions,
        [this](std::function<void()> task) { m_tasks.spawn(std::move(task)); }};
    // The credential answerer has to be in place before the services are moved into the router
    // below.
    services_of_questions.credentials =
        app::credential_answerer(m_sign_ins, m_typed_state, m_app, m_run_questions);
    m_credential_router = commands::make_question_router(std::move(services_of_questions));
    m_credential_router->attach_hosts(m_state);
    // The callback holds its own shared pointer, so the router lives at least as long as questions
    // can be forwarded to it.
    m_app->forward_questions([router = m_credential_router](const host_links::HostConnectionPtr& connection,
                                                            uint64_t relay, const host::wire::Addressee& to,
                                                            std::string question) {
      router->route_question(connection, relay, to, std::move(question));
    });
    // Opens terminal T1 for the window main, which gives questions addressed to T1's owner
    // somewhere to go.
    spawn("T1", "main");
  }

  // Runs the helper in this process and blocks until it is answered or 15 s are over, so a test
  // that must answer the question itself has to call this from another thread.
  std::string git(const std::string& operation, const std::string& input) {
    std::istringstream in{input};
    std::ostringstream out;
    git_credential_helper(operation, in, out, m_started->endpoint_path, 15s);
    return out.str();
  }

  test::TempDir m_dir;
  std::shared_ptr<MemorySecretStore> m_secrets = std::make_shared<MemorySecretStore>();
  std::shared_ptr<SignIns> m_sign_ins;
  std::shared_ptr<Typed> m_typed_state = std::make_shared<Typed>();
  std::shared_ptr<host_links::QuestionRouter> m_credential_router;
};

TEST_F(GitCredentialsThroughTheHost, AStoredSignInAnswersTheTerminalsGit) {
  ScopedEnv session{"VELTO_RUN_SESSION", std::nullopt};
  ScopedEnv run_terminal{"VELTO_RUN_TERMINAL", std::nullopt};
  ScopedEnv terminal{"VELTO_TERMINAL_ID", "T1"};
  EXPECT_EQ(git("get", "protocol=https\nhost=example.com\n\n"), "username=git-user\npassword=tok\n");
  // There is no run here and so no window to ask: a host without a stored sign-in prints nothing.
  EXPECT_EQ(git("get", "protocol=https\nhost=other.example\n\n"), "");
}

TEST_F(GitCredentialsThroughTheHost, ACommandRunsGitGetsWhatItsWindowTyped) {
  auto local = host_links::connect_local_host(state());
  ASSERT_TRUE(local.ok());
  // Claims session S1 at the host, so that a question addressed to S1 is relayed to this
  // application; without it the helper's question would have no addressee.
  ASSERT_TRUE((*local)->ask(host::wire::Request{host::wire::request::OwnPrompts{"S1"}}).ok());
  // Ties the session to the window main, the token tok-1 and the one kind of question it takes.
  // The helper has to present the same token through VELTO_RUN_TOKEN.
  m_run_questions->open_session("S1", questions::PromptSession{"main", "tok-1", {"credential"}});
  ScopedEnv session{"VELTO_RUN_SESSION", "S1"};
  ScopedEnv token{"VELTO_RUN_TOKEN", "tok-1"};

  // The helper waits for the window, and this thread plays the window, so calling it directly
  // would block until its time ran out.
  auto asked =
      std::async(std::launch::async, [&] { return git("get", "protocol=https\nhost=other.example\n\n"); });
  auto question = wait_for("run-question");
  ASSERT_TRUE(question);
  EXPECT_EQ(question->payload["payload"].dump(), R"({"origin":"https://other.example","username":null})");
  EXPECT_TRUE(questions::run_question_answer(
      *m_run_questions, "main", test::id_of(*question),
      nlohmann::json{{"kind", "typed"}, {"username", "me"}, {"password", "pw"}, {"remember", false}}));
  // Besides bounding the wait, this ensures that the helper is done with the environment before
  // the token is changed below.
  ASSERT_EQ(asked.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(asked.get(), "username=me\npassword=pw\n");

  // A wrong token gets no credential.
  ScopedEnv wrong{"VELTO_RUN_TOKEN", "wrong"};
  // example.com has a stored sign-in, so the empty output shows that the token is checked before
  // stored sign-ins are used.
  EXPECT_EQ(git("get", "protocol=https\nhost=example.com\n\n"), "");
}

}  // namespace
}  // namespace velto::sign_ins
