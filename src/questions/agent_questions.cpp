/*
 * Answers questions that programs in a terminal put to the application. Listing actions needs no
 * window; for the rest a window is chosen first, and then an action is sent to it or a question is
 * put to it. For such a question the asking thread stores a one-shot sender under a fresh id,
 * emits the question and blocks on the receiver, while the window's answer arrives through another
 * call that takes the sender out of the same table. Whoever removes an entry owns its sender, so
 * an answer and a timeout cannot both use it.
 */
#include "src/questions/agent_questions.h"

#include <algorithm>
#include <utility>

#include "host/wire/json_value_codec.h"
#include "src/host_links/host_state.h"
#include "src/product/builtin_actions.h"
#include "src/questions/run_questions.h"

namespace velto::questions {

std::optional<PendingAgentQuestion> AgentQuestions::take_pending(PendingAgentQuestions& table,
                                                                 std::string_view request_id) {
  auto it = table.find(request_id);
  if (it == table.end()) return std::nullopt;
  // Moved out before the erase, which destroys the node and whatever sender it still holds.
  PendingAgentQuestion entry = std::move(it->second);
  table.erase(it);
  return entry;
}

void AgentQuestions::withdraw_all() {
  // Declared outside the locked call so that the senders outlive the lock. The swap leaves an
  // empty, usable table: a question added later waits as usual.
  PendingAgentQuestions withdrawn;
  m_pending.with([&](PendingAgentQuestions& table) { withdrawn.swap(table); });
  // Dropped here, outside the lock: every asker wakes without an answer.
}

// The pointer leads into the table, so it may be used only while the lock is held and the entry
// has not been erased.
PendingAgentQuestion* find_agent_question(PendingAgentQuestions& table, std::string_view request_id) {
  auto it = table.find(request_id);
  return it == table.end() ? nullptr : &it->second;
}

bool agent_question_answer(AgentQuestions& state, std::string_view caller_label, std::string_view request_id,
                           nlohmann::json answer) {
  // The window check and the removal share one hold of the lock, so of two answers to the same id
  // just one gets the sender, and a wrong window's call leaves the entry in place.
  auto taken = state.pending().with([&](PendingAgentQuestions& table) -> std::optional<PendingAgentQuestion> {
    const PendingAgentQuestion* entry = find_agent_question(table, request_id);
    if (!entry || entry->window_label != caller_label) return std::nullopt;
    return AgentQuestions::take_pending(table, request_id);
  });
  if (!taken) return false;
  // send gives the value back when the asker has stopped waiting, so a returned value means the
  // answer came too late.
  return !taken->answer.send(std::move(answer)).has_value();
}

std::vector<host_asks::ListedAction> listed_actions(questions::RunnableActionsState& actions) {
  std::vector<host_asks::ListedAction> listed;
  for (const product::BuiltinAction& action : product::builtin_actions()) {
    const host_asks::ActionStatus status = actions.status_of(action.name);
    if (status == host_asks::ActionStatus::not_found) continue;
    listed.push_back(
        host_asks::ListedAction{std::string{action.name}, std::string{action.description}, status});
  }
  return listed;
}

// For "name" with the arguments "a" and "b" the text is "name:a:b"; without arguments it is the
// name alone.
std::string cli_action_text(std::string_view name, const std::vector<std::string>& args) {
  std::string text{name};
  for (const auto& arg : args) {
    text.push_back(':');
    text.append(arg);
  }
  return text;
}

std::optional<std::string> window_for_question(host_links::AppHandle& app, host_links::HostState* hosts,
                                               const std::optional<std::string>& terminal_id) {
  if (terminal_id && hosts) {
    // The label is copied out under the lock, since the route may change or go once it is
    // released.
    auto owner = hosts->shared()->tables.routes.with([&](const auto& routes) -> std::optional<std::string> {
      auto route = routes.find(*terminal_id);
      if (route == routes.end()) return std::nullopt;
      return route->second.window;
    });
    if (owner) return owner;
  }
  // The last active window may have closed since, so it counts only if it is still in this list.
  const auto windows = app.open_windows();
  if (auto last = app.last_active_window();
      last && std::find(windows.begin(), windows.end(), *last) != windows.end())
    return last;
  if (!windows.empty()) return windows.front();
  return std::nullopt;
}

namespace {

namespace answer = host_asks::answer;
namespace question = host_asks::question;

// The window's answer as the question's reply.
std::optional<host::wire::JsonValue> reply_value(const nlohmann::json& value) {
  // The window's answer and the reply use different JSON types, so the value crosses over as text.
  // Text that the wire parser refuses becomes none, which the asker sees just as it sees a missing
  // answer.
  auto parsed = host::wire::parse_json(value.dump());
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

host_asks::Answer ask_window(const AgentQuestionContext& context, const std::string& window,
                             const std::optional<std::string>& terminal_id,
                             const host::wire::JsonValue& request) {
  const std::string request_id = questions::new_question_id();
  auto [sender, receiver] = one_shot<nlohmann::json>();
  // The sender is captured by name: clang does not yet let a lambda capture a structured binding.
  context.questions.pending().with([&, &sender = sender](PendingAgentQuestions& table) {
    // Stored before the question is emitted: a window that answers at once must already find its
    // entry, or the answer would be turned away as an unknown id.
    table.insert_or_assign(request_id, PendingAgentQuestion{window, std::move(sender)});
  });
  nlohmann::ordered_json asked{{"requestId", request_id}};
  if (terminal_id) asked["terminalId"] = *terminal_id;
  // With exceptions turned off, text that does not parse yields a discarded value instead of a
  // throw.
  asked["request"] = nlohmann::ordered_json::parse(host::wire::json_text(request), nullptr, false);
  // A question that reached no window has nobody to answer it: it is answered at once.
  const bool sent = context.app.emit_to(window, "agent-question", asked);

  // wait_for also marks the receiver as no longer waiting. An answer that slips in between a
  // timeout and the removal below therefore gets its value back and reports false.
  auto reply = sent ? receiver.wait_for(context.window_limit) : std::nullopt;
  // Whatever came of it, the question is this task's to remove.
  context.questions.pending().with(
      [&](PendingAgentQuestions& table) { AgentQuestions::take_pending(table, request_id); });
  if (!reply) return answer::Window{std::nullopt};
  return answer::Window{reply_value(*reply)};
}

}  // namespace

host_asks::Answer agent_question_future(const AgentQuestionContext& context,
                                        const std::optional<std::string>& terminal_id,
                                        host_asks::Question asked) {
  // Handled before the window is looked up, so the list can be had with no window open.
  if (std::holds_alternative<question::ListActions>(asked))
    return answer::Actions{listed_actions(context.actions)};

  auto window = window_for_question(context.app, context.hosts, terminal_id);
  if (!window) return answer::NoWindow{};

  if (auto* run = std::get_if<question::RunAction>(&asked)) {
    // The status is settled before anything is emitted; any status other than dispatched goes back
    // to the asker and the window hears nothing.
    const host_asks::ActionStatus status = context.actions.status_of(run->name);
    if (status == host_asks::ActionStatus::dispatched)
      context.app.emit_to(*window, "cli-action",
                          nlohmann::ordered_json(cli_action_text(run->name, run->args)));
    return answer::ActionRun{status};
  }
  if (auto* for_window = std::get_if<question::AskWindow>(&asked))
    return ask_window(context, *window, terminal_id, for_window->request);
  // Prompts and credentials are not the windows' to answer through a terminal.
  return answer::Unknown{};
}

}  // namespace velto::questions
