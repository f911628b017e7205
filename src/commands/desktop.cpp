/*
 * Connects the page's desktop requests to the modules that carry them out. A body reads its
 * parameters before it acts, so a missing or wrong one ends the call without an effect. The
 * notification is the one case that goes on after the call has been answered: its callback waits
 * for a click, holds the windows weakly and posts what it has to do to the event loop.
 */
#include <exception>

#include "host/base/text.h"
#include "src/app/shell_windows.h"
#include "src/commands/bodies.h"
#include "src/commands/main_window.h"
#include "src/desktop/clipboard_images.h"
#include "src/desktop/keep_awake.h"
#include "src/desktop/keyboard_layout.h"
#include "src/desktop/notifications.h"
#include "src/product/current_exe.h"

namespace velto::app::bodies {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

CommandResult null_result() {
  return ordered_json(nullptr);
}

// The file name without its directory, so "/opt/tools/velto-dev" gives "velto-dev"; when the path
// cannot be had, the fixed name stands in.
std::string executable_name() {
  auto exe = product::current_exe_path();
  return exe ? exe->filename().string() : std::string{"velto"};
}

}  // namespace

CommandResult keep_awake_set(CommandCall& call) {
  auto state = VELTO_TRY(call.state<KeepAwakeState>("state"));
  const bool on = VELTO_TRY(call.boolean("on"));
  // A sleep-prevention thread that has ended drops the wish without a word.
  state->set(on);
  return null_result();
}

CommandResult get_keyboard_layout(CommandCall& call) {
  // The return type is spelled out because the branches return different types, an `ordered_json`
  // and a `CommandResult`.
  return call.run_blocking([]() -> CommandResult {
    try {
      auto layout = desktop::keyboard_layout_blocking(desktop::system_layout_sources());
      return layout ? ordered_json(*layout) : ordered_json(nullptr);
    } catch (const std::exception&) {
      // The detection never rejects: a failure of its own counts as no layout found.
      return null_result();
    }
  });
}

CommandResult send_os_notification(CommandCall& call) {
  std::string window = VELTO_TRY(call.window());
  const std::string title = VELTO_TRY(call.text("title"));
  const auto body = VELTO_TRY(call.optional_text("body"));
  auto target = VELTO_TRY(call.optional_value("target"));
  // The view points into `body`, which lives until the end of this function.
  auto notification =
      desktop::make_notification(title, body ? std::optional<std::string_view>{*body} : std::nullopt,
                                 std::move(target), std::move(window));
  if (!notification) return CommandError::sentence(std::move(notification).error());

  // Weak, because a click may come much later or not at all, and the callback must not keep the
  // windows alive until then. Without the call's states it stays empty, and a click does nothing.
  std::weak_ptr<ShellWindows> windows;
  if (call.context().states) windows = call.context().states->get<ShellWindows>();
  desktop::NotificationService service;
  service.app_name = executable_name();
  service.desktop_entry = call.app().context().product.identifier;
  desktop::send_notification(
      std::move(service), std::move(notification).value(),
      [windows](std::string_view key, const desktop::Notification& shown) {
        // A key other than the default action's does not raise a window.
        if (key != desktop::default_action_key) return;
        auto reachable = windows.lock();
        if (!reachable) return;
        // The click raises a window, which only the event loop may do.
        reachable->post([label = shown.sender_label, target = shown.target](shell::Application& app) {
          // Works on copies of the label and the target: `shown` is a reference lent to the
          // callback, and this runs later on the event loop.
          commands::on_notification_clicked(app, label, target, desktop::default_action_key);
        });
      });
  return null_result();
}

CommandResult save_clipboard_image_to_file(CommandCall& call) {
  const std::string data = VELTO_TRY(call.text("base64Data"));
  const std::string extension = VELTO_TRY(call.text("extension"));
  auto path = desktop::save_clipboard_image(data, extension, desktop::paste_temp_dir());
  if (!path) return CommandError::sentence(std::move(path).error());
  // A path that is not UTF-8 is told with replacement characters.
  return ordered_json(host::base::lossy_utf8(path->native()));
}

}  // namespace velto::app::bodies
