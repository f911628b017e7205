// A fixture for questions and command runs against this machine's real host, started as the application
// starts it (in a temporary home): the host state over a recording window layer whose questions go to a
// question router, the run questions, agent questions and runnable actions, and a bash terminal "T1"
// shown by a window. Question tasks run on threads that the fixture joins, after it has withdrawn every
// question still waiting.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "host/local_host.h"
#include "src/app/host_start.h"
#include "src/commands/pty.h"
#include "src/commands/question_answerers.h"
#include "src/host_links/questions.h"
#include "src/sign_ins/typed.h"
#include "src/tests/host_links/hosts_test_support.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace velto::test {

// Threads of question tasks, joined when the set goes.
class TaskThreads {
 public:
  ~TaskThreads() { join(); }
  void spawn(std::function<void()> task) {
    std::scoped_lock lock{m_mutex};
    m_threads.emplace_back(std::move(task));
  }
  void join() {
    std::vector<std::thread> threads;
    {
      std::scoped_lock lock{m_mutex};
      threads.swap(m_threads);
    }
    for (auto& thread : threads) thread.join();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
};

// The request id of a "run-question" or "agent-question".
inline std::string id_of(const EmittedEvent& event) {
  return event.payload["requestId"].get<std::string>();
}

struct CredentialCall {
  host_asks::CredentialRequest request;
  std::optional<std::string> session;
};

class RealQuestions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = app::start_host(std::nullopt);
    ASSERT_TRUE(started.ok()) << started.error().text;
    m_started.emplace(std::move(started).value());

    commands::AnswerServices services{m_run_questions, m_agent_questions, m_actions,
                                      [this](std::function<void()> task) { m_tasks.spawn(std::move(task)); }};
    services.credentials = [this](const host_asks::CredentialRequest& request,
                                  const std::optional<std::string>& session) -> host_asks::Reply {
      std::scoped_lock lock{m_mutex};
      m_credential_calls.push_back({request, session});
      return host_asks::reply::Credential{"user", "secret"};
    };
    services.window_limit = std::chrono::milliseconds{400};
    m_router = commands::make_question_router(std::move(services));
    m_router->attach_hosts(m_state);
    m_app->forward_questions([router = m_router](const host_links::HostConnectionPtr& connection,
                                                 uint64_t relay, const host::wire::Addressee& to,
                                                 std::string question) {
      router->route_question(connection, relay, to, std::move(question));
    });
  }

  void TearDown() override {
    m_run_questions->withdraw_all();
    m_agent_questions->withdraw_all();
    m_tasks.join();
  }

  // A bash shown by `window`, without the user's files.
  void spawn(const std::string& terminal, const std::string& window) {
    host::wire::SpawnOptions options;
    options.terminal_id = terminal;
    options.size = {80, 24};
    options.profile.shell_type = host::wire::ShellType::bash;
    options.profile.path = "/bin/bash";
    options.profile.enable_shell_integration = false;
    options.profile.load_user_rc = false;
    options.integration_version = "1";
    auto spawned = commands::pty_spawn(state(), window, std::move(options),
                                       std::make_shared<RecordingChannel>(++m_channels), m_home.path());
    ASSERT_TRUE(spawned.ok()) << spawned.error().message();
  }

  // Puts the question to this machine's host as a helper does and gives the answer's text, or the
  // failure's.
  std::string ask(const host::wire::Addressee& to, std::string_view question) {
    auto answer = host::ask_local_host(m_started->endpoint_path, to, question,
                                       std::chrono::steady_clock::now() + std::chrono::seconds{15});
    if (!answer) return "failed: " + answer.error().text();
    return std::move(answer).value();
  }
  std::future<std::string> ask_later(host::wire::Addressee to, std::string question) {
    return std::async(std::launch::async, [this, to = std::move(to), question = std::move(question)] {
      return ask(to, question);
    });
  }

  // The first event of that name whose payload passes `match`, waited for.
  std::optional<EmittedEvent> wait_for(std::string_view name,
                                       const std::function<bool(const EmittedEvent&)>& match = {}) {
    std::optional<EmittedEvent> found;
    eventually([&] {
      for (auto& event : app().events_named(name)) {
        if (!match || match(event)) {
          found = std::move(event);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<CredentialCall> credential_calls() {
    std::scoped_lock lock{m_mutex};
    return m_credential_calls;
  }

  host_links::HostState& state() { return *m_state; }
  RecordingApp& app() { return *m_app; }

  TempDir m_home;
  EnvGuard m_home_var{"HOME", m_home.path().string()};
  std::optional<app::StartedHost> m_started;
  std::shared_ptr<questions::RunQuestions> m_run_questions = std::make_shared<questions::RunQuestions>();
  std::shared_ptr<questions::AgentQuestions> m_agent_questions =
      std::make_shared<questions::AgentQuestions>();
  std::shared_ptr<questions::RunnableActionsState> m_actions =
      std::make_shared<questions::RunnableActionsState>();
  sign_ins::Typed m_typed;
  std::mutex m_mutex;
  std::vector<CredentialCall> m_credential_calls;
  std::shared_ptr<RecordingApp> m_app = std::make_shared<RecordingApp>();
  std::shared_ptr<host_links::HostState> m_state = host_links::HostState::create(m_app, std::nullopt);
  std::shared_ptr<host_links::QuestionRouter> m_router;
  uint32_t m_channels = 0;
  // Last, so that its threads are joined before anything they reach goes.
  TaskThreads m_tasks;
};

}  // namespace velto::test
