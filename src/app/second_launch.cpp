#include "src/app/second_launch.h"

#include "src/app/command_line.h"

namespace velto::app {

std::optional<std::string> cli_action_text(const Cli& cli) {
  if (!cli.command) return std::nullopt;
  const auto* action = std::get_if<command::Action>(&*cli.command);
  if (action == nullptr) return std::nullopt;
  const auto* run = std::get_if<command::ActionRun>(&action->what);
  if (run == nullptr) return std::nullopt;
  std::string text = run->name;
  for (const auto& arg : run->args) text += ":" + arg;
  return text;
}

void emit_cli_action(Windows& windows, const std::string& action_text) {
  emit_to_last_active(windows, "cli-action", action_text);
}

void on_second_launch(Windows& windows, const std::vector<std::string>& args,
                      const std::string& /*working_dir*/) {
  auto cli = try_parse_cli(args);
  if (!cli) return;
  // The action goes out before a window is shown: a window that only opens
  // now has no interface yet to take it.
  if (auto action = cli_action_text(*cli)) emit_cli_action(windows, *action);
  if (cli->config || !cli->config_set_overrides.empty())
    emit_to_last_active(windows, "cli-notice", k_cli_notice);
  if (!cli->background) windows.show_main_window();
}

}  // namespace velto::app
