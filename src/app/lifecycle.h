// What the application's lifecycle works with for all of its life, kept as one managed state: its windows
// as the lifecycle code sees them, the quit handshake's state, the tray, start at login, and background
// mode's services over them. The set-up step registers it beside `BackgroundState`.
//
// Made on the main thread; the tray is the event loop's, the rest may be used from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "src/app/shell_windows.h"
#include "src/background/background.h"
#include "src/background/tray.h"
#include "src/quit/handshake.h"
#include "src/shell/application.h"

namespace velto::app {

struct LifecycleServices {
  LifecycleServices(shell::Application& app, std::shared_ptr<ShellWindows> windows,
                    std::shared_ptr<quit::QuitState> quit, std::shared_ptr<StartAtLogin> start_at_login,
                    std::optional<std::filesystem::path> icon_image = std::nullopt);
  LifecycleServices(const LifecycleServices&) = delete;
  LifecycleServices& operator=(const LifecycleServices&) = delete;

  std::shared_ptr<ShellWindows> windows;
  std::shared_ptr<quit::QuitState> quit;
  std::shared_ptr<StartAtLogin> start_at_login;
  IndicatorTray tray;
  BackgroundServices background;  // refers to the members above
};

}  // namespace velto::app
