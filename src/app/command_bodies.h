// The bodies of the commands that this build offers, each reading its own parameters in the order the
// dispatcher's table lists them and then calling the module that owns the command.
//
// Inline bodies run on the event loop; task bodies on a worker, handing work that blocks to the blocking
// pool.
#pragma once

#include "src/app/command_call.h"

namespace velto::app::bodies {

// The database (tasks).
CommandResult db_open(CommandCall& call);
CommandResult db_execute(CommandCall& call);
CommandResult db_select(CommandCall& call);
CommandResult db_batch(CommandCall& call);

// Questions answered by windows, and the actions they can run (inline).
CommandResult run_question_answer(CommandCall& call);
CommandResult agent_question_answer(CommandCall& call);
CommandResult set_runnable_actions(CommandCall& call);

// Sign-ins (inline).
CommandResult sign_ins_origin_of(CommandCall& call);

// Configuration, paths and sleep prevention (inline).
CommandResult get_default_config(CommandCall& call);
CommandResult keep_awake_set(CommandCall& call);
CommandResult get_velto_home_dir(CommandCall& call);
CommandResult get_velto_config_file_path(CommandCall& call);
CommandResult get_velto_db_file_path(CommandCall& call);
CommandResult get_velto_log_file_path(CommandCall& call);
CommandResult get_cli_config_set_overrides(CommandCall& call);
CommandResult velto_starter_path(CommandCall& call);

// Windows: `new_window` is a task that opens the window on the event loop; the others are inline.
CommandResult new_window(CommandCall& call);
CommandResult window_reveal(CommandCall& call);
CommandResult window_claim_workspace(CommandCall& call);
CommandResult window_release_workspace(CommandCall& call);

}  // namespace velto::app::bodies
