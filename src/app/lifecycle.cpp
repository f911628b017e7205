#include "src/app/lifecycle.h"

namespace velto::app {

LifecycleServices::LifecycleServices(shell::Application& app, std::shared_ptr<ShellWindows> windows_,
                                     std::shared_ptr<quit::QuitState> quit_,
                                     std::shared_ptr<StartAtLogin> start_at_login_,
                                     std::optional<std::filesystem::path> icon_image)
    : windows{std::move(windows_)},
      quit{std::move(quit_)},
      start_at_login{std::move(start_at_login_)},
      background{*windows,
                 tray,
                 *start_at_login,
                 *quit,
                 [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); },
                 std::move(icon_image)} {}

}  // namespace velto::app
