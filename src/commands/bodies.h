// The bodies of the commands that this build offers, each reading its own parameters in the order the
// dispatcher's table lists them and then calling the module that owns the command. Each body is defined
// beside its command, in the file of src/commands that the group below names.
//
// Inline bodies run on the event loop; task bodies on a worker, handing work that blocks to the blocking
// pool.
#pragma once

#include "src/app/command_call.h"

namespace velto::app::bodies {

// The database (tasks): db.cpp.
CommandResult db_open(CommandCall& call);
CommandResult db_execute(CommandCall& call);
CommandResult db_select(CommandCall& call);
CommandResult db_batch(CommandCall& call);

// The command runner, the files of a terminal's machine and the coding-agent programs (tasks):
// command_runner.cpp, session_files.cpp, agent_programs.cpp.
CommandResult command_runner_execute(CommandCall& call);
CommandResult session_read_text_file(CommandCall& call);
CommandResult session_list_dir(CommandCall& call);
CommandResult session_watch_path(CommandCall& call);
CommandResult session_unwatch_path(CommandCall& call);
CommandResult run_agent_program(CommandCall& call);

// Questions answered by windows, and the actions they can run (inline): question_answerers.cpp.
CommandResult run_question_answer(CommandCall& call);
CommandResult agent_question_answer(CommandCall& call);
CommandResult set_runnable_actions(CommandCall& call);

// Sign-ins: the sign-in and the sign-out are tasks, the others inline: sign_ins.cpp.
CommandResult sign_ins_origin_of(CommandCall& call);
CommandResult sign_ins_sign_in(CommandCall& call);
CommandResult sign_ins_cancel(CommandCall& call);
CommandResult sign_ins_sign_out(CommandCall& call);
CommandResult sign_ins_list(CommandCall& call);
// The deployer's OAuth clients, which the page puts into its providers' descriptions.
CommandResult sign_ins_oauth_clients(CommandCall& call);

// Configuration and paths (inline): paths.cpp.
CommandResult get_default_config(CommandCall& call);
CommandResult get_velto_home_dir(CommandCall& call);
CommandResult get_velto_config_file_path(CommandCall& call);
CommandResult get_velto_db_file_path(CommandCall& call);
CommandResult get_velto_log_file_path(CommandCall& call);
CommandResult get_cli_config_set_overrides(CommandCall& call);
CommandResult velto_starter_path(CommandCall& call);

// Windows: `new_window` is a task that opens the window on the event loop; the others are inline:
// main_window.cpp.
CommandResult new_window(CommandCall& call);
CommandResult window_reveal(CommandCall& call);
CommandResult window_claim_workspace(CommandCall& call);
CommandResult window_release_workspace(CommandCall& call);

// Terminals (tasks, but for pty_write, pty_resize, pty_ack and pty_replayed, which only post, inline):
// pty.cpp.
CommandResult pty_spawn(CommandCall& call);
CommandResult pty_attach(CommandCall& call);
CommandResult pty_watch(CommandCall& call);
CommandResult pty_follow(CommandCall& call);
CommandResult pty_unwatch(CommandCall& call);
CommandResult pty_stop_read_along(CommandCall& call);
CommandResult pty_place(CommandCall& call);
CommandResult pty_write(CommandCall& call);
CommandResult pty_execute_line_editor_action(CommandCall& call);
CommandResult pty_resize(CommandCall& call);
CommandResult pty_pane_closed(CommandCall& call);
CommandResult pty_ack(CommandCall& call);
CommandResult pty_replayed(CommandCall& call);

// The processes of a terminal (tasks): processes.cpp.
CommandResult pty_get_process_tree_by_terminal_id(CommandCall& call);
CommandResult pty_terminate_process(CommandCall& call);
CommandResult pty_terminate_foreground_job(CommandCall& call);

// Hosts (tasks, but for host_connections, which only reads the host state): hosts.cpp.
CommandResult list_shells(CommandCall& call);
CommandResult host_connections(CommandCall& call);
CommandResult host_sessions(CommandCall& call);
CommandResult host_session(CommandCall& call);
CommandResult host_kill_session(CommandCall& call);
CommandResult host_offer_profiles(CommandCall& call);
CommandResult host_share_status(CommandCall& call);
CommandResult host_program_statuses(CommandCall& call);
CommandResult host_start_shell(CommandCall& call);
CommandResult host_connect(CommandCall& call);
CommandResult host_disconnect(CommandCall& call);
CommandResult host_install_shell_integration(CommandCall& call);

// Pairing (tasks, but for pairing_state, pairing_answer and pairing_rename, inline): pairing.cpp.
CommandResult pairing_state(CommandCall& call);
CommandResult pairing_enable(CommandCall& call);
CommandResult pairing_disable(CommandCall& call);
CommandResult pairing_set_open(CommandCall& call);
CommandResult pairing_pair(CommandCall& call);
CommandResult pairing_answer(CommandCall& call);
CommandResult pairing_rename(CommandCall& call);
CommandResult pairing_remove(CommandCall& call);

// The desktop services: sleep prevention (inline), the keyboard layout, desktop notifications and pasted
// images (tasks, which run what blocks on the blocking pool): desktop.cpp.
CommandResult keep_awake_set(CommandCall& call);
CommandResult get_keyboard_layout(CommandCall& call);
CommandResult send_os_notification(CommandCall& call);
CommandResult save_clipboard_image_to_file(CommandCall& call);

// The updater: `updater_state` and `updater_set_prereleases` are inline and never wait; the check and the
// installation are tasks whose work runs on the blocking pool: updater.cpp.
CommandResult updater_state(CommandCall& call);
CommandResult updater_set_prereleases(CommandCall& call);
CommandResult updater_check(CommandCall& call);
CommandResult updater_install(CommandCall& call);

// The lifecycle: the quit handshake's three and background mode's two. `window_prepare_quit` and
// `background_hide_window` are tasks and block their worker while they wait for the windows; the others are
// inline and never wait: lifecycle.cpp.
CommandResult window_prepare_quit(CommandCall& call);
CommandResult window_receive_quit(CommandCall& call);
CommandResult window_answer_quit(CommandCall& call);
CommandResult background_set(CommandCall& call);
CommandResult background_hide_window(CommandCall& call);

}  // namespace velto::app::bodies
