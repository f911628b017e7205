// The command runner of the windows: one program (git, say) run for a window in the context of one of its
// terminals, on the host of that terminal's machine, with its output returned. The run opens a prompt
// session for its duration: the session is registered with a fresh token, this machine's host is told that
// the application answers the session's prompts, and when the run ends, whatever its outcome, everything of
// the session goes: its registration, its unanswered questions (their windows are told), the credentials
// typed for it and the ownership of its prompts.
//
// `command_runner_execute` blocks until the program has ended (the host applies its limits), so the
// dispatcher runs it on the blocking pool. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/commands/pty.h"
#include "src/host_links/host_state.h"
#include "src/questions/run_questions.h"
#include "src/sign_ins/typed.h"

namespace velto::commands {

struct CommandRun {
  std::string terminal_id;
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::optional<uint64_t> timeout_ms;  // none: the host's default
  std::optional<std::string> stdin_text;
  std::optional<uint64_t> max_output_bytes;  // none: the host's default
  std::string prompt_session;
  std::vector<std::string> answers;  // the question kinds the window answers for this run
};

// {stdout, stderr, exitCode, truncated} as the host gave them, whatever the exit code; or the connection's,
// the route's or the host's CommandError.
JsonResult command_runner_execute(host_links::HostState& hosts, questions::RunQuestions& questions,
                                  sign_ins::Typed& typed, std::string_view window, CommandRun run);

}  // namespace velto::commands
