#include "src/host_asks/action_run.h"

#include <type_traits>
#include <variant>
#include <vector>

namespace velto::host_asks {
namespace {

constexpr std::string_view list_hint = "Use `velto action list` to see all supported actions.\n";
constexpr std::string_view no_window_text = "Velto has no window open. Nothing was done.";
constexpr std::string_view refused_text =
    "Refused: this terminal is shown on another machine, and it does not act for this one.";

ActionRunResult exit_with(int code) {
  return ActionRunResult{code};
}

ActionRunResult unexpected(std::string_view name, std::ostream& err) {
  err << "Unexpected response for action '" << name << "'.\n";
  return exit_with(action_exit_failure);
}

ActionRunResult report_host_failure(std::string_view name, const host::LocalHostError& error,
                                    std::ostream& err) {
  if (const auto* unreachable = std::get_if<host::LocalHostError::Unreachable>(&error.reason)) {
    // No host took the question: the application may not run at all, and
    // starting it is what the user wants then.
    err << "Could not reach the Velto host (" << unreachable->error.text() << "); falling back.\n";
    return ActionRunResult{};
  }
  // A host took the question: starting another application would run the
  // action a second time, or in the wrong window.
  err << "Action '" << name << "': " << error.text() << ".\n";
  return exit_with(action_exit_failure);
}

ActionRunResult report_answer(std::string_view name, const Answer& answer, std::ostream& out,
                              std::ostream& err) {
  return std::visit(
      [&](const auto& a) -> ActionRunResult {
        using A = std::remove_cvref_t<decltype(a)>;
        if constexpr (std::is_same_v<A, answer::ActionRun>) {
          switch (a.status) {
            case ActionStatus::dispatched:
              out << "dispatched: " << name << '\n';
              return exit_with(action_exit_ok);
            case ActionStatus::inactive:
              err << "Action '" << name << "' is not active (its feature is off).\n";
              return exit_with(action_exit_feature_off);
            case ActionStatus::not_found:
              err << "Unknown action: " << name << '\n' << list_hint;
              return exit_with(action_exit_failure);
            case ActionStatus::unknown:
              break;
          }
          return unexpected(name, err);
        } else if constexpr (std::is_same_v<A, answer::NoWindow>) {
          err << "Action '" << name << "': " << no_window_text << '\n';
          return exit_with(action_exit_failure);
        } else if constexpr (std::is_same_v<A, answer::Refused>) {
          err << "Action '" << name << "': " << refused_text << '\n';
          return exit_with(action_exit_failure);
        } else {
          return unexpected(name, err);
        }
      },
      static_cast<const Answer::variant&>(answer));
}

}  // namespace

ActionRunResult report_action_outcome(std::string_view name, const AskOutcome& outcome, std::ostream& out,
                                      std::ostream& err) {
  ActionRunResult result;
  if (const auto* answered = std::get_if<ask_outcome::Answered>(&outcome))
    result = report_answer(name, answered->answer, out, err);
  else if (const auto* failed = std::get_if<ask_outcome::HostFailed>(&outcome))
    result = report_host_failure(name, failed->error, err);
  else
    result = unexpected(name, err);
  out.flush();
  err.flush();
  return result;
}

ActionRunResult action_run_through_host(
    const std::optional<std::string>& terminal_id,
    const host::base::Result<std::filesystem::path, std::string>& endpoint, std::string_view name,
    std::span<const std::string> args, std::chrono::seconds limit, std::ostream& out, std::ostream& err) {
  // Outside a terminal, or without a host to find, there is nobody to ask.
  if (!terminal_id || !endpoint) return ActionRunResult{};
  Question question{
      question::RunAction{std::string{name}, std::vector<std::string>(args.begin(), args.end())}};
  return report_action_outcome(name, ask_running_app(*endpoint, terminal_id, question, limit), out, err);
}

ActionRunResult action_run_through_host(std::string_view name, std::span<const std::string> args,
                                        std::ostream& out, std::ostream& err) {
  auto terminal_id = terminal_id_from_env();
  if (!terminal_id) return ActionRunResult{};
  return action_run_through_host(terminal_id, host_endpoint(), name, args, action_run_time_limit, out, err);
}

}  // namespace velto::host_asks
