// The bodies of the command runner, the session-file commands and the coding-agent programs: each reads its
// parameters in the table's order, then runs the command of src/commands on the blocking pool, where it
// waits for a host or a program.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/wire/requests.h"
#include "src/app/command_bodies.h"
#include "src/app/host_handle.h"
#include "src/commands/agent_programs.h"
#include "src/commands/command_runner.h"
#include "src/commands/session_files.h"
#include "src/host_links/host_state.h"
#include "src/questions/run_questions.h"
#include "src/sign_ins/typed.h"

namespace velto::app::bodies {
namespace {

using host_links::HostState;
using nlohmann::ordered_json;

// A CommandError of the host connections, as the window receives it: its {"code", "message"} object.
CommandResult from_host_result(commands::JsonResult result) {
  if (!result) return CommandError{nlohmann::json::parse(result.error().to_json().dump())};
  return std::move(result).value();
}

// "directory", "file", or none for a missing or null "kind".
Arg<std::optional<host::wire::ListDirKind>> list_dir_kind(CommandCall& call) {
  auto kind = VELTO_TRY(call.optional_value("kind"));
  if (!kind) return std::optional<host::wire::ListDirKind>{};
  if (!kind->is_string())
    return CommandError::sentence(invalid_args("kind", call.command(), invalid_type(*kind, "a string")));
  if (*kind == "directory") return std::optional{host::wire::ListDirKind::directory};
  if (*kind == "file") return std::optional{host::wire::ListDirKind::file};
  return CommandError::sentence(invalid_args(
      "kind", call.command(),
      fmt::format("unknown variant `{}`, expected `directory` or `file`", kind->get<std::string>())));
}

}  // namespace

CommandResult command_runner_execute(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto hosts = VELTO_TRY(call.state<HostState>("hosts"));
  auto questions = VELTO_TRY(call.state<questions::RunQuestions>("runQuestions"));
  auto typed = VELTO_TRY(call.state<sign_ins::Typed>("typed"));
  commands::CommandRun run;
  run.terminal_id = VELTO_TRY(call.text("terminalId"));
  run.program = VELTO_TRY(call.text("program"));
  run.args = VELTO_TRY(call.texts("args"));
  run.cwd = VELTO_TRY(call.text("cwd"));
  run.timeout_ms = VELTO_TRY(call.optional_u64("timeoutMs"));
  run.stdin_text = VELTO_TRY(call.optional_text("stdin"));
  run.max_output_bytes = VELTO_TRY(call.optional_u64("maxOutputBytes"));
  run.prompt_session = VELTO_TRY(call.text("promptSession"));
  run.answers = VELTO_TRY(call.texts("answers"));
  return call.run_blocking([=, run = std::move(run)]() mutable {
    return from_host_result(commands::command_runner_execute(*hosts, *questions, *typed, window, std::move(run)));
  });
}

CommandResult session_read_text_file(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto hosts = VELTO_TRY(call.state<HostState>("hosts"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  std::string path = VELTO_TRY(call.text("path"));
  auto max_bytes = VELTO_TRY(call.optional_u64("maxBytes"));
  return call.run_blocking([=] {
    return from_host_result(commands::session_read_text_file(*hosts, window, terminal, path, max_bytes));
  });
}

CommandResult session_list_dir(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto hosts = VELTO_TRY(call.state<HostState>("hosts"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  std::string path = VELTO_TRY(call.text("path"));
  std::string query = VELTO_TRY(call.text("query"));
  auto kind = VELTO_TRY(list_dir_kind(call));
  return call.run_blocking([=] {
    return from_host_result(commands::session_list_dir(*hosts, window, terminal, path, query, kind));
  });
}

CommandResult session_watch_path(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto hosts = VELTO_TRY(call.state<HostState>("hosts"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  std::string path = VELTO_TRY(call.text("path"));
  shell::Channel channel = VELTO_TRY(call.channel("onChange"));
  host_links::ChannelPtr on_change = std::make_shared<ShellWindowChannel>(std::move(channel));
  return call.run_blocking([=] {
    return from_host_result(commands::session_watch_path(*hosts, window, terminal, path, on_change));
  });
}

CommandResult session_unwatch_path(CommandCall& call) {
  auto hosts = VELTO_TRY(call.state<HostState>("hosts"));
  const uint64_t watch = VELTO_TRY(call.u64("watch"));
  return call.run_blocking([=] { return from_host_result(commands::session_unwatch_path(*hosts, watch)); });
}

CommandResult run_agent_program(CommandCall& call) {
  std::string program = VELTO_TRY(call.text("program"));
  auto args = VELTO_TRY(call.texts("args"));
  return call.run_blocking([program = std::move(program), args = std::move(args)]() -> CommandResult {
    const commands::AgentProgramRun ran = commands::run_agent_program(program, args);
    return ordered_json{{"found", ran.found},
                        {"exitCode", ran.exit_code ? ordered_json(*ran.exit_code) : ordered_json(nullptr)}};
  });
}

}  // namespace velto::app::bodies
