// The bodies of the desktop services' commands: the keyboard layout, desktop notifications, pasted images
// and the updater. Each reads its parameters in the order the dispatcher's table lists them.
//
// `updater_state` and `updater_set_prereleases` are inline and never wait; the others are tasks, and what
// blocks (programs, files, the network, the installation) runs on the blocking pool.
#pragma once

#include "src/app/command_call.h"

namespace velto::app::bodies {

CommandResult get_keyboard_layout(CommandCall& call);
CommandResult send_os_notification(CommandCall& call);
CommandResult save_clipboard_image_to_file(CommandCall& call);
CommandResult updater_state(CommandCall& call);
CommandResult updater_set_prereleases(CommandCall& call);
CommandResult updater_check(CommandCall& call);
CommandResult updater_install(CommandCall& call);

}  // namespace velto::app::bodies
