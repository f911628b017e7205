// The bodies of the lifecycle's commands: the quit handshake's three and background mode's two. Each reads
// its parameters in the order the dispatcher's table lists them.
//
// `window_prepare_quit` and `background_hide_window` are tasks and block their worker while they wait for the
// windows; the others are inline and never wait.
#pragma once

#include "src/app/command_call.h"

namespace velto::app::bodies {

CommandResult window_prepare_quit(CommandCall& call);
CommandResult window_receive_quit(CommandCall& call);
CommandResult window_answer_quit(CommandCall& call);
CommandResult background_set(CommandCall& call);
CommandResult background_hide_window(CommandCall& call);

}  // namespace velto::app::bodies
