/*
 * Carries the page's calls about quitting and the background to the quit state and the lifecycle
 * services. Each body first fetches its states and arguments with VELTO_TRY, which leaves the body
 * at the first failure, so a call that cannot be read changes nothing. The quit bodies work on the
 * managed QuitState; the receiving and answering ones act for the calling window and name the
 * request by its requestId.
 */
#include "src/app/lifecycle.h"

#include "src/app/shell_windows.h"
#include "src/background/background.h"
#include "src/commands/bodies.h"
#include "src/quit/handshake.h"

namespace velto::app::bodies {
namespace {

using nlohmann::ordered_json;

CommandResult null_result() {
  return ordered_json(nullptr);
}

}  // namespace

CommandResult window_prepare_quit(CommandCall& call) {
  auto windows = VELTO_TRY(call.state<ShellWindows>("app"));
  auto quit = VELTO_TRY(call.state<quit::QuitState>("state"));
  return ordered_json(quit::window_prepare_quit(*quit, *windows));
}

CommandResult window_receive_quit(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto quit = VELTO_TRY(call.state<quit::QuitState>("state"));
  const std::string request_id = VELTO_TRY(call.text("requestId"));
  quit::window_receive_quit(*quit, window, request_id);
  return null_result();
}

CommandResult window_answer_quit(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto quit = VELTO_TRY(call.state<quit::QuitState>("state"));
  const std::string request_id = VELTO_TRY(call.text("requestId"));
  const bool accepted = VELTO_TRY(call.boolean("accepted"));
  quit::window_answer_quit(*quit, window, request_id, accepted);
  return null_result();
}

CommandResult background_set(CommandCall& call) {
  auto services = VELTO_TRY(call.state<LifecycleServices>("app"));
  auto background = VELTO_TRY(call.state<BackgroundState>("state"));
  const bool on = VELTO_TRY(call.boolean("on"));
  velto::background_set(*background, services->background, on);
  return null_result();
}

CommandResult background_hide_window(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto services = VELTO_TRY(call.state<LifecycleServices>("app"));
  // A failure holds text, which is moved into the command's error; the value is read only after
  // that check, since a failed result has none to give.
  auto hidden = velto::background_hide_window(services->background, window);
  if (!hidden) return CommandError::sentence(std::move(hidden).error());
  return ordered_json(*hidden);
}

}  // namespace velto::app::bodies
