/*
 * Looks up a call's name in a compile-time table and runs the body found there, either on the
 * calling thread before returning or in a closure handed to the context's `spawn`. Both routes
 * meet in `run_command`, which turns the body's result, a missing body or a thrown standard
 * exception into the call's answer. The table is constant and lives as long as the program, so a
 * pointer to one of its entries can be passed to a task without copying or locking.
 */
#include "src/app/dispatcher.h"

#include <fmt/format.h>

#include <exception>
#include <memory>

#include "host/base/log.h"
#include "src/commands/bodies.h"

namespace velto::app {
namespace {

// Short forms for the table's rows; the trailing underscore is there because `inline` is a
// keyword.
constexpr auto inline_ = CommandKind::inline_;
constexpr auto task = CommandKind::task;

// What this build lacks for the commands without a body, as their rejection says it.
constexpr std::string_view keyboard = "keyboard layout detection";
constexpr std::string_view notifications = "desktop notifications";
constexpr std::string_view clipboard_images = "saving of pasted images";
constexpr std::string_view updater = "updater";

// The table: name, kind, body (or none yet, with what is lacking). The order is that in which names are
// compared.
constexpr CommandEntry k_commands[] = {
    {"window_prepare_quit", task, bodies::window_prepare_quit},
    {"window_receive_quit", inline_, bodies::window_receive_quit},
    {"window_answer_quit", inline_, bodies::window_answer_quit},
    {"db_open", task, bodies::db_open},
    {"db_execute", task, bodies::db_execute},
    {"db_select", task, bodies::db_select},
    {"db_batch", task, bodies::db_batch},
    {"command_runner_execute", task, bodies::command_runner_execute},
    {"run_question_answer", inline_, bodies::run_question_answer},
    {"session_read_text_file", task, bodies::session_read_text_file},
    {"session_list_dir", task, bodies::session_list_dir},
    {"session_watch_path", task, bodies::session_watch_path},
    {"session_unwatch_path", task, bodies::session_unwatch_path},
    {"sign_ins_sign_in", task, bodies::sign_ins_sign_in},
    {"sign_ins_cancel", inline_, bodies::sign_ins_cancel},
    {"sign_ins_sign_out", task, bodies::sign_ins_sign_out},
    {"sign_ins_list", inline_, bodies::sign_ins_list},
    {"sign_ins_origin_of", inline_, bodies::sign_ins_origin_of},
    {"sign_ins_oauth_clients", inline_, bodies::sign_ins_oauth_clients},
    {"get_default_config", inline_, bodies::get_default_config},
    {"list_shells", task, bodies::list_shells},
    {"host_connect", task, bodies::host_connect},
    {"host_connections", inline_, bodies::host_connections},
    {"host_sessions", task, bodies::host_sessions},
    {"host_session", task, bodies::host_session},
    {"host_kill_session", task, bodies::host_kill_session},
    {"host_offer_profiles", task, bodies::host_offer_profiles},
    {"host_share_status", task, bodies::host_share_status},
    {"host_program_statuses", task, bodies::host_program_statuses},
    {"host_start_shell", task, bodies::host_start_shell},
    {"host_disconnect", task, bodies::host_disconnect},
    {"host_install_shell_integration", task, bodies::host_install_shell_integration},
    {"pairing_state", inline_, bodies::pairing_state},
    {"pairing_enable", task, bodies::pairing_enable},
    {"pairing_disable", task, bodies::pairing_disable},
    {"pairing_set_open", task, bodies::pairing_set_open},
    {"pairing_pair", task, bodies::pairing_pair},
    {"pairing_answer", inline_, bodies::pairing_answer},
    {"pairing_rename", inline_, bodies::pairing_rename},
    {"pairing_remove", task, bodies::pairing_remove},
    {"keep_awake_set", inline_, bodies::keep_awake_set},
    {"background_set", inline_, bodies::background_set},
    {"background_hide_window", task, bodies::background_hide_window},
    {"get_keyboard_layout", task, bodies::get_keyboard_layout},
    {"pty_spawn", task, bodies::pty_spawn},
    {"pty_attach", task, bodies::pty_attach},
    {"pty_watch", task, bodies::pty_watch},
    {"pty_unwatch", task, bodies::pty_unwatch},
    {"pty_follow", task, bodies::pty_follow},
    {"pty_stop_read_along", task, bodies::pty_stop_read_along},
    {"pty_place", task, bodies::pty_place},
    {"pty_write", inline_, bodies::pty_write},
    {"pty_execute_line_editor_action", task, bodies::pty_execute_line_editor_action},
    {"pty_resize", inline_, bodies::pty_resize},
    {"pty_pane_closed", task, bodies::pty_pane_closed},
    {"pty_ack", inline_, bodies::pty_ack},
    {"pty_replayed", inline_, bodies::pty_replayed},
    {"pty_get_process_tree_by_terminal_id", task, bodies::pty_get_process_tree_by_terminal_id},
    {"pty_terminate_process", task, bodies::pty_terminate_process},
    {"pty_terminate_foreground_job", task, bodies::pty_terminate_foreground_job},
    {"get_velto_home_dir", inline_, bodies::get_velto_home_dir},
    {"get_velto_config_file_path", inline_, bodies::get_velto_config_file_path},
    {"get_velto_db_file_path", inline_, bodies::get_velto_db_file_path},
    {"get_velto_log_file_path", inline_, bodies::get_velto_log_file_path},
    {"get_cli_config_set_overrides", inline_, bodies::get_cli_config_set_overrides},
    {"new_window", task, bodies::new_window},
    {"window_reveal", inline_, bodies::window_reveal},
    {"window_claim_workspace", inline_, bodies::window_claim_workspace},
    {"window_release_workspace", inline_, bodies::window_release_workspace},
    {"send_os_notification", task, bodies::send_os_notification},
    {"save_clipboard_image_to_file", task, bodies::save_clipboard_image_to_file},
    {"set_runnable_actions", inline_, bodies::set_runnable_actions},
    {"agent_question_answer", inline_, bodies::agent_question_answer},
    {"run_agent_program", task, bodies::run_agent_program},
    {"velto_starter_path", inline_, bodies::velto_starter_path},
    {"updater_state", inline_, bodies::updater_state},
    {"updater_set_prereleases", inline_, bodies::updater_set_prereleases},
    {"updater_check", task, bodies::updater_check},
    {"updater_install", task, bodies::updater_install},
};

// Adding or dropping a row stops the build until this number is changed with it. It counts rows,
// not distinct names: of two rows with the same name, `find_command` would only ever return the
// first.
static_assert(std::size(k_commands) == 79, "the web interface calls 79 commands");

// Fetched at each use instead of kept in a global, so nothing here depends on the order of static
// initialisation.
auto logger() {
  return host::base::log::target("velto_lib::dispatcher");
}

// Runs the body, or turns the call down when there is none; every call is answered exactly once.
void run_command(const CommandEntry& entry, CommandCall& call) {
  // Has to come before the call below, because calling through a null function pointer is
  // undefined behaviour.
  if (!entry.body) {
    answer(call, CommandError::sentence(unavailable_text(entry)));
    return;
  }
  try {
    // The body runs to its end before `answer` is entered, so a body that throws has not been
    // answered here and control goes straight to the handler. The handler also covers an exception
    // thrown by `answer` itself.
    answer(call, entry.body(call));
  } catch (const std::exception& error) {
    logger()->error("command {} failed: {}", entry.name, error.what());
    // A body that has taken the resolver is responsible for the answer from then on, so its
    // exception is only logged. Otherwise the caller gets the exception's text: one that says
    // "disk full" is rejected with "internal error: disk full".
    if (!call.resolver_taken())
      call.invocation().resolver.reject(std::string{"internal error: "} + error.what());
  }
}

}  // namespace

std::span<const CommandEntry> command_table() {
  return k_commands;
}

// A linear scan that returns a pointer into the static table, or null when no name matches. The
// match is case-sensitive and covers the whole name. For "pty_ack", the row "db_open" passes the
// length test with 7 characters too and is ruled out only by the comparison of contents.
const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : k_commands) {
    // Lengths first: most names differ there, and nothing is allocated before a name matches.
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

// `lacking` completes the sentence, so a row without a body has to fill it in. With "updater" as
// its value, `updater_check` would give "`updater_check` is not available yet: this version of
// Velto has no updater."
std::string unavailable_text(const CommandEntry& entry) {
  return fmt::format("`{}` is not available yet: this version of Velto has no {}.", entry.name,
                     entry.lacking);
}

bool invoke_dispatcher(const CommandContext& context, shell::Invocation& invocation) {
  const CommandEntry* entry = find_command(invocation.command);
  // Nothing has been moved out of `invocation` yet, which is what lets the caller still answer it.
  if (!entry) return false;
  // Without a `spawn` function a task command runs right here as well, so it blocks the calling
  // thread until its body returns.
  if (entry->kind == CommandKind::inline_ || !context.spawn) {
    CommandCall call{context, std::move(invocation)};
    run_command(*entry, call);
    return true;
  }
  // The closure may run after this function has returned, so the call lives on the heap and the
  // closure shares its ownership. `invocation` is moved from here on, and the caller must not
  // answer it after getting true.
  auto call = std::make_shared<CommandCall>(context, std::move(invocation));
  context.spawn([entry, call] { run_command(*entry, *call); });
  // True says only that the name was known; whether the command succeeds is told through the
  // call's answer.
  return true;
}

}  // namespace velto::app
