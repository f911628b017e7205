/*
 * Turns one prompt into a question for the run's window and the outcome of that question back into
 * an answer, once the token has been checked.
 */
#include "src/commands/askpass_task.h"

#include "host/base/log.h"

namespace velto::commands {

host_asks::Answer askpass_future(host_links::AppHandle& app, questions::RunQuestions& questions,
                                 std::string_view session_id, std::string_view token,
                                 std::string_view prompt) {
  // Checked first, so that a prompt with a wrong token returns before any window is asked.
  if (!questions.token_matches(session_id, token)) {
    host::base::log::target("askpass")->warn("a prompt with a wrong token; refused");
    return host_asks::answer::Prompt{std::nullopt};
  }
  auto outcome = questions::ask_prompt_question(app, questions, session_id, "prompt",
                                                nlohmann::ordered_json{{"text", prompt}});
  // The JSON type is tested last and before `get<std::string>`, which throws on a value that is
  // not a string.
  if (outcome.kind == questions::RunQuestionOutcome::Kind::answered && outcome.answer &&
      outcome.answer->is_string())
    return host_asks::answer::Prompt{outcome.answer->get<std::string>()};
  return host_asks::answer::Prompt{std::nullopt};
}

}  // namespace velto::commands
