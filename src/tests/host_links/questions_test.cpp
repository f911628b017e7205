// Questions of helpers in a terminal, put to this machine's real host as the helpers put them and answered
// by the application's question dispatch: the routing by addressee and question type, token checks,
// unreadable questions, prompts and window questions answered in a window, actions sent to the right
// window; and an addressee that no host relays, from a host played by the test.
#include <gtest/gtest.h>

#include <future>

#include "src/commands/question_answerers.h"
#include "src/host_asks/messages.h"
#include "src/questions/agent_questions.h"
#include "src/tests/host_links/command_fixture.h"
#include "src/tests/host_links/hosts_test_support.h"
#include "src/tests/host_links/real_questions_fixture.h"

namespace velto::host_links {
namespace {

namespace wire = host::wire;
namespace a = wire::addressee;
using nlohmann::json;
using test::eventually;

// Session S1 is opened with this token below. The tests send it back unchanged, or send "wrong",
// an empty string or no token at all, to see which addressees compare it.
constexpr std::string_view right_token = "0f1e2d3c-4b5a-4697-8877-665544332211";

class Questions : public test::RealQuestions {
 protected:
  void SetUp() override {
    RealQuestions::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // set-up would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    spawn("T1", "main");
    // The application answers the prompts of session S1, whose window answers prompts and credentials.
    auto local = connect_local_host(state());
    ASSERT_TRUE(local.ok());
    // S1 is announced in two places: here to the host, and just below to the application's own
    // table, which holds its window, its token and the kinds of question it accepts.
    ASSERT_TRUE((*local)->ask(wire::Request{wire::request::OwnPrompts{"S1"}}).ok());
    m_run_questions->open_session(
        "S1", questions::PromptSession{"main", std::string{right_token}, {"prompt", "credential"}});
    // Names in the first list are dispatched to a window and those in the second are reported as
    // inactive. A name in neither, such as no_such_action, gets notFound.
    questions::set_runnable_actions(*m_actions, {"new_tab", "send_text"}, {"copy"});
  }
};

// One row of the routing table. The answer is compared as exact text, so the order of its JSON
// keys counts too.
struct Route {
  std::string_view name;
  wire::Addressee to;
  std::string question;
  std::string answer;
};

std::string prompt_question(std::string_view token) {
  return host_asks::Question{host_asks::question::Prompt{std::string{token}, "Password:"}}.serialize();
}
// An absent token and an empty one are different questions: nullopt leaves it out, "" sends an
// empty one. The table below has a row for each.
std::string credential_question(std::optional<std::string> token) {
  return host_asks::Question{
      host_asks::question::Credential{
          std::move(token),
          host_asks::CredentialRequest{host_asks::CredentialOperation::get, "https", "example.org", {}, {}}}}
      .serialize();
}

TEST_F(Questions, AreRoutedByAddresseeAndType) {
  const std::string run_copy = R"({"type":"runAction","name":"copy","args":[]})";
  const std::string run_missing = R"({"type":"runAction","name":"no_such_action","args":[]})";
  const std::string list = R"({"type":"listActions"})";
  const std::string mystery = R"({"type":"mystery","x":1})";
  const std::string unknown = R"({"type":"unknown"})";
  // This is the credential reply once a question has been let through to the sign-ins; `nothing`
  // below is the reply when a session's token check turns it down.
  const std::string typed =
      R"({"type":"credential","reply":{"kind":"credential","username":"user","password":"secret"}})";
  const std::string nothing = R"({"type":"credential","reply":{"kind":"nothing"}})";
  // The same question changes its answer with its addressee. A credential question gets unknown
  // from a terminal and the typed sign-in from the owner, even with a wrong token, while a session
  // demands the matching token. The last rows are unreadable in different ways: a valid list
  // followed by " {}" is refused as a whole, and a credential question without its request gets
  // unknown although the owner does answer credentials.
  const std::vector<Route> routes{
      {"terminal, inactive action", a::Terminal{"T1"}, run_copy,
       R"({"type":"actionRun","status":"inactive"})"},
      {"terminal, unknown action", a::Terminal{"T1"}, run_missing,
       R"({"type":"actionRun","status":"notFound"})"},
      {"terminal, prompt", a::Terminal{"T1"}, prompt_question(right_token), unknown},
      {"terminal, credential", a::Terminal{"T1"}, credential_question(std::string{right_token}), unknown},
      {"terminal, unknown type", a::Terminal{"T1"}, mystery, unknown},
      {"this machine, inactive action", a::ThisMachine{}, run_copy,
       R"({"type":"actionRun","status":"inactive"})"},
      {"this machine, prompt", a::ThisMachine{}, prompt_question(right_token), unknown},
      {"owner, list", a::TerminalOwner{"T1"}, list, unknown},
      {"owner, action", a::TerminalOwner{"T1"}, run_copy, unknown},
      {"owner, prompt", a::TerminalOwner{"T1"}, prompt_question(right_token), unknown},
      {"owner, credential without token", a::TerminalOwner{"T1"}, credential_question(std::nullopt), typed},
      {"owner, credential with a wrong token", a::TerminalOwner{"T1"}, credential_question("wrong"), typed},
      {"session, credential", a::PromptSession{"S1"}, credential_question(std::string{right_token}), typed},
      {"session, credential with a wrong token", a::PromptSession{"S1"}, credential_question("wrong"),
       nothing},
      {"session, credential with an empty token", a::PromptSession{"S1"}, credential_question(""), nothing},
      {"session, credential without token", a::PromptSession{"S1"}, credential_question(std::nullopt),
       nothing},
      {"session, prompt with a wrong token", a::PromptSession{"S1"}, prompt_question("wrong"),
       R"({"type":"prompt","answer":null})"},
      {"session, action", a::PromptSession{"S1"}, run_copy, unknown},
      {"session, list", a::PromptSession{"S1"}, list, unknown},
      {"session, unknown type", a::PromptSession{"S1"}, mystery, unknown},
      {"terminal, a second value after the question", a::Terminal{"T1"}, list + " {}", unknown},
      {"terminal, not JSON", a::Terminal{"T1"}, "{\"type\":", unknown},
      {"session, not a question", a::PromptSession{"S1"}, "[1,2]", unknown},
      {"owner, a question without its fields", a::TerminalOwner{"T1"}, R"({"type":"credential"})", unknown},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    // EXPECT lets the remaining rows run after a mismatch, and the trace names the row that
    // failed.
    EXPECT_EQ(ask(route.to, route.question), route.answer);
  }
  // Only the owner's questions (without a session) and the session's question with its token reached the
  // sign-ins.
  auto calls = credential_calls();
  // The rows are asked one after another, so the calls keep the table's order: owner without
  // token, owner with a wrong token, then session with the right token. The size is asserted
  // because the indexing below relies on it.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].session, std::nullopt);
  EXPECT_EQ(calls[1].session, std::nullopt);
  EXPECT_EQ(calls[2].session, "S1");
  EXPECT_EQ(calls[2].request.host, "example.org");
  // Nothing that was answered at once asked a window, and no inactive action was sent to one.
  EXPECT_TRUE(app().events_named("cli-action").empty());
  EXPECT_TRUE(app().events_named("run-question").empty());
}

TEST_F(Questions, ActionsAreListedAndRunInTheWindowThatShowsTheTerminal) {
  spawn("T2", "side");
  // The most recently active window is "main", so an event that arrives in "side" can only have
  // been sent there because T2 is shown in it.
  app().set_windows({"main", "side"}, "main");

  // The additional field "extra" does not make the question unreadable.
  auto listed = host_asks::parse_answer(ask(a::ThisMachine{}, R"({"type":"listActions","extra":true})"));
  ASSERT_TRUE(listed);
  const auto& actions = std::get<host_asks::answer::Actions>(*listed).actions;
  // In the table's order; nothing that the windows do not know.
  ASSERT_EQ(actions.size(), 3u);
  // The fixture registered new_tab and send_text before copy, yet copy comes first here: the order
  // of registration does not decide the order of the list.
  EXPECT_EQ(actions[0].action_name, "copy");
  EXPECT_EQ(actions[0].description, "Copy the selected text to the clipboard");
  EXPECT_EQ(actions[0].status, host_asks::ActionStatus::inactive);
  EXPECT_EQ(actions[1].action_name, "new_tab");
  EXPECT_EQ(actions[1].status, host_asks::ActionStatus::dispatched);
  EXPECT_EQ(actions[2].action_name, "send_text");

  // The arguments are appended to the action's name with colons, so ["a","b"] becomes
  // "send_text:a:b"; an empty list leaves the bare name, as with new_tab below.
  EXPECT_EQ(ask(a::Terminal{"T2"}, R"({"type":"runAction","name":"send_text","args":["a","b"]})"),
            R"({"type":"actionRun","status":"dispatched"})");
  auto sent = wait_for("cli-action");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->window, "side");
  EXPECT_EQ(sent->payload, "send_text:a:b");

  // Without a terminal, the most recently active window.
  app().clear();
  app().set_windows({"main", "side"}, "side");
  EXPECT_EQ(ask(a::ThisMachine{}, R"({"type":"runAction","name":"new_tab","args":[]})"),
            R"({"type":"actionRun","status":"dispatched"})");
  // The recorded events were cleared above, so the earlier send_text event cannot be taken for
  // this one.
  sent = wait_for("cli-action");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->window, "side");
  EXPECT_EQ(sent->payload, "new_tab");
}

TEST_F(Questions, WithoutAWindowNothingButTheListIsAnswered) {
  app().set_windows({}, std::nullopt);
  EXPECT_EQ(ask(a::ThisMachine{}, R"({"type":"runAction","name":"new_tab","args":[]})"),
            R"({"type":"noWindow"})");
  EXPECT_EQ(ask(a::ThisMachine{}, R"({"type":"askWindow","request":{"tool":"get_state"}})"),
            R"({"type":"noWindow"})");
  // With a window open, the same question to this machine gets unknown, as the routing table
  // shows. Here noWindow comes back, so the missing window is noticed before the type is refused.
  EXPECT_EQ(ask(a::ThisMachine{}, prompt_question(right_token)), R"({"type":"noWindow"})");
  auto listed = host_asks::parse_answer(ask(a::ThisMachine{}, R"({"type":"listActions"})"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(std::get<host_asks::answer::Actions>(*listed).actions.size(), 3u);
  EXPECT_TRUE(app().events_named("cli-action").empty());
}

TEST_F(Questions, AWindowQuestionIsAnsweredByItsWindowOnly) {
  // The question is asked in the background because the test itself has to play the window; a
  // blocking ask would keep it from ever replying.
  auto answer =
      ask_later(a::Terminal{"T1"}, R"({"type":"askWindow","request":{"tool":"get_state","arguments":{}}})");
  auto asked = wait_for("agent-question");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->window, "main");
  // The id is made for each question, so it has to be read from the event before the expected
  // payload can be built.
  const std::string id = asked->payload["requestId"];
  EXPECT_EQ(
      asked->payload.dump(),
      R"({"requestId":")" + id + R"(","terminalId":"T1","request":{"tool":"get_state","arguments":{}}})");

  // A second question on the same connection is answered while the first one waits.
  EXPECT_EQ(ask(a::Terminal{"T1"}, R"({"type":"runAction","name":"copy","args":[]})"),
            R"({"type":"actionRun","status":"inactive"})");

  // A reply from another window is refused without using up the question: the right window's reply
  // on the next line is still accepted.
  EXPECT_FALSE(questions::agent_question_answer(*m_agent_questions, "side", id, json{{"state", 1}}));
  EXPECT_TRUE(questions::agent_question_answer(*m_agent_questions, "main", id, json{{"state", 1}}));
  EXPECT_EQ(answer.get(), R"({"type":"window","reply":{"state":1}})");
  // The first accepted reply ends the question, so a repeated one finds nothing to answer.
  EXPECT_FALSE(questions::agent_question_answer(*m_agent_questions, "main", id, json{{"state", 2}}));
}

TEST_F(Questions, AWindowQuestionLeftUnansweredGetsNoReply) {
  auto answer = ask_later(a::ThisMachine{}, R"({"type":"askWindow","request":{}})");
  auto asked = wait_for("agent-question");
  ASSERT_TRUE(asked);
  // A question that names no terminal leaves the key out rather than sending it as null.
  EXPECT_FALSE(asked->payload.contains("terminalId"));
  // Nobody replies, so this waits until the window's time limit runs out.
  EXPECT_EQ(answer.get(), R"({"type":"window","reply":null})");
  EXPECT_FALSE(questions::agent_question_answer(*m_agent_questions, "main", test::id_of(*asked), json(1)));
  // Expiry also has to remove the entry, or abandoned questions would pile up in the table.
  EXPECT_TRUE(m_agent_questions->pending().with([](const auto& table) { return table.empty(); }));
}

// A window question that could be sent to no window (the terminal's window has gone) has nobody to answer
// it: it is answered at once, rather than after the window's time limit.
TEST(AgentQuestionTask, AQuestionThatReachesNoWindowIsAnsweredAtOnce) {
  test::HostsFixture hosts;
  // T9 is routed to a window named "gone", which the test never opens.
  hosts.state->shared()->tables.routes.with([](auto& routes) {
    routes.emplace("T9", TerminalRoute{"gone", std::nullopt, 1, 1});
  });
  questions::AgentQuestions questions;
  questions::RunnableActionsState actions;
  // The limit of five minutes is far above the 30 seconds waited below, so an answer in time
  // cannot come from the limit running out.
  const questions::AgentQuestionContext context{*hosts.app, questions, actions, hosts.state.get(),
                                                std::chrono::minutes{5}};
  // The lambda borrows locals by reference. That holds even when an assertion leaves the test
  // early, because the future from std::async is destroyed first and its destructor waits for the
  // call to end.
  auto answered = std::async(std::launch::async, [&] {
    return questions::agent_question_future(context, "T9", host_asks::question::AskWindow{wire::JsonValue{}});
  });
  ASSERT_EQ(answered.wait_for(std::chrono::seconds{30}), std::future_status::ready);
  const host_asks::Answer answer = answered.get();
  const auto* window = std::get_if<host_asks::answer::Window>(&answer);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->reply);
  // The event was still sent once; the question is given up after the attempt, not before it.
  EXPECT_EQ(hosts.app->events_named("agent-question").size(), 1u);
  EXPECT_TRUE(questions.pending().with([](const auto& table) { return table.empty(); }));
}

TEST_F(Questions, APromptIsAnsweredInTheSessionsWindow) {
  auto answer = ask_later(a::PromptSession{"S1"}, prompt_question(right_token));
  auto asked = wait_for("run-question");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->window, "main");
  const std::string id = asked->payload["requestId"];
  // The event carries the session, the kind and the text, but not the token, which stays out of
  // what the window sees.
  EXPECT_EQ(
      asked->payload.dump(),
      R"({"requestId":")" + id + R"(","sessionId":"S1","kind":"prompt","payload":{"text":"Password:"}})");

  EXPECT_FALSE(questions::run_question_answer(*m_run_questions, "side", id, json("wrong window")));
  EXPECT_TRUE(questions::run_question_answer(*m_run_questions, "main", id, json("hunter2")));
  EXPECT_EQ(answer.get(), R"({"type":"prompt","answer":"hunter2"})");
  EXPECT_FALSE(questions::run_question_answer(*m_run_questions, "main", id, json("again")));
}

TEST_F(Questions, APromptAnsweredWithoutTextGetsNoAnswer) {
  auto answer = ask_later(a::PromptSession{"S1"}, prompt_question(right_token));
  auto asked = wait_for("run-question");
  ASSERT_TRUE(asked);
  // A number is accepted as the window's reply and ends the question, hence true, but it is not
  // text, so the asker gets null.
  EXPECT_TRUE(questions::run_question_answer(*m_run_questions, "main", test::id_of(*asked), json(42)));
  EXPECT_EQ(answer.get(), R"({"type":"prompt","answer":null})");
}

TEST_F(Questions, APromptIsWithdrawnWhenItsRunEnds) {
  auto answer = ask_later(a::PromptSession{"S1"}, prompt_question(right_token));
  auto asked = wait_for("run-question");
  ASSERT_TRUE(asked);
  // Closing comes first: a question that arrives between the two calls then finds no session,
  // instead of being asked after the pending ones were withdrawn.
  m_run_questions->close_session("S1");
  m_run_questions->withdraw_session_questions(app(), "S1");
  EXPECT_EQ(answer.get(), R"({"type":"prompt","answer":null})");
  auto closed = wait_for("run-question-closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->window, "main");
  // The window gets the id of its question and nothing else, enough to find the prompt it should
  // take down.
  EXPECT_EQ(closed->payload, nlohmann::ordered_json({{"requestId", asked->payload["requestId"]}}));
  EXPECT_FALSE(questions::run_question_answer(*m_run_questions, "main", test::id_of(*asked), json("late")));
  // The session is gone, and so is its token.
  EXPECT_EQ(ask(a::PromptSession{"S1"}, prompt_question(right_token)), R"({"type":"prompt","answer":null})");
}

TEST_F(Questions, APromptForAClosedWindowGetsNoAnswer) {
  // S1 belongs to "main", which is no longer open. The prompt must not move to "side", although
  // that is the active window.
  app().set_windows({"side"}, "side");
  EXPECT_EQ(ask(a::PromptSession{"S1"}, prompt_question(right_token)), R"({"type":"prompt","answer":null})");
  EXPECT_TRUE(app().events_named("run-question").empty());
}

// Run questions asked directly, with their limits.
TEST_F(Questions, RunQuestionsKeepToTheirSessionsKindsAndLimits) {
  using Kind = questions::RunQuestionOutcome::Kind;
  // S2 accepts prompts only. Its token plays no part here, since ask_run_question takes none.
  m_run_questions->open_session("S2", questions::PromptSession{"main", "t2", {"prompt"}});
  auto outcome = questions::ask_run_question(app(), *m_run_questions, "S2", "credential",
                                             nlohmann::ordered_json::object(), std::chrono::seconds{5});
  EXPECT_EQ(outcome.kind, Kind::not_asked);
  // S9 was never opened, which gives the same outcome as a kind the session does not accept.
  EXPECT_EQ(
      questions::ask_run_question(app(), *m_run_questions, "S9", "prompt", nullptr, std::chrono::seconds{5})
          .kind,
      Kind::not_asked);
  EXPECT_TRUE(app().events_named("run-question").empty());

  outcome = questions::ask_run_question(app(), *m_run_questions, "S2", "prompt", {{"text", "?"}},
                                        std::chrono::milliseconds{100});
  // Being asked and running out of time is told apart from never being asked. The call blocks for
  // its 100 ms, so both events belong to a question that is already over.
  EXPECT_EQ(outcome.kind, Kind::not_answered);
  auto asked = wait_for("run-question");
  auto closed = wait_for("run-question-closed");
  ASSERT_TRUE(asked && closed);
  // The closing event must name the same question, or the window would keep showing a prompt that
  // nobody waits for.
  EXPECT_EQ(closed->payload["requestId"], asked->payload["requestId"]);
  EXPECT_FALSE(questions::run_question_answer(*m_run_questions, "main", test::id_of(*asked), json("late")));
}

// A host played by the test relays what no real host does: an addressee this side does not know.
class PlayedHostQuestions : public test::CommandFixture {};

TEST_F(PlayedHostQuestions, AnUnknownAddresseeIsAnsweredUnknown) {
  auto router = commands::make_question_router(commands::AnswerServices{
      std::make_shared<questions::RunQuestions>(), std::make_shared<questions::AgentQuestions>(),
      std::make_shared<questions::RunnableActionsState>(), nullptr});
  router->attach_hosts(m_hosts.state);
  // The callback captures the router by value and so keeps its own handle to it for as long as it
  // is registered.
  app().forward_questions(
      [router](const HostConnectionPtr& connection, uint64_t relay, const wire::Addressee& to,
               std::string question) { router->route_question(connection, relay, to, std::move(question)); });
  // The inner question is a valid listActions, so an unknown answer can only be due to the
  // addressee. It travels as a string inside the event, hence the escaped quotes.
  local_host().send_event(
      R"({"type":"asked","relay":7,"to":{"type":"somebody","x":1},"question":"{\"type\":\"listActions\"}"})");
  auto post = local_host().next_post();
  ASSERT_TRUE(post);
  auto* answer = std::get_if<wire::request::Answer>(&*post);
  ASSERT_TRUE(answer);
  // The relay number is what pairs an answer with its question, so the 7 from the event has to
  // come back unchanged.
  EXPECT_EQ(answer->relay, 7u);
  EXPECT_EQ(answer->answer, R"({"type":"unknown"})");
}

}  // namespace
}  // namespace velto::host_links
