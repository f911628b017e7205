// Velto's windows over the window shell: building the window that shows the web interface, opening further
// ones, bringing a window to the front, finding the window that stands for the application, and the
// window-event handler that keeps the window registry up to date and clears a destroyed window's traces from
// the other managed states. Also the click on a desktop notification.
//
// Main thread: everything here runs on the event-loop thread, except `emit_to_last_active`, which any thread
// may call.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "src/commands/window_registry.h"
#include "src/shell/application.h"

namespace velto::commands {

inline constexpr std::string_view main_window_label = "main";
// The colour behind the page until it paints: #0e1925, opaque.
inline constexpr shell::Rgba window_background{0x0e, 0x19, 0x25, 0xff};

// The options every Velto window is built with: the interface's start page, the title "Velto" (the page draws
// its own header; the title is what task bars, window switchers and the window manager list), 800 x 600,
// hidden until whoever builds it shows it, without the desktop's decorations, on the window background.
shell::WindowOptions main_window_options();

// Builds a hidden window under `label`; the failure is the window shell's text.
host::base::Result<shell::Window*, std::string> build_main_window(shell::Application& app,
                                                                  const std::string& label);

// "win-" and the milliseconds since the epoch at `now` (0 before the epoch), moved on by one millisecond at a
// time while `taken` says the label is in use, so that two windows asked for in the same millisecond both
// open.
std::string new_window_label(std::chrono::system_clock::time_point now,
                             const std::function<bool(std::string_view)>& taken);

// Opens and focuses a new window; "Velto is quitting." while a quit runs, else the window shell's failure.
host::base::Result<void, std::string> open_new_window(shell::Application& app);

// Unminimizes, shows and focuses, in that order; what the window shell refuses is skipped.
void focus_window(shell::Window& window);
bool window_is_visible(const shell::Window& window);

// The last active window when it is open, else the first open window, else none.
shell::Window* find_main_window(shell::Application& app);
// Brings the application to the front: shows every hidden window and focuses the main one, or opens a window
// when none is open.
void show_main_window(shell::Application& app);

// Any thread. Sends the event to the last active window when it is open, else to every window.
void emit_to_last_active(shell::Application& app, std::string_view event, const nlohmann::json& payload);

// The window-event handler.
void on_window_event(shell::Application& app, shell::Window& window, const shell::WindowEvent& event);

// The user invoked `action_id` of a notification that the window `sender_label` sent with `target`.
void on_notification_clicked(shell::Application& app, std::string_view sender_label,
                             const std::optional<nlohmann::json>& target, std::string_view action_id);

// The window commands' bodies, for the calling window `caller_label`.
void window_reveal(shell::Application& app, std::string_view caller_label);
std::optional<std::string> window_claim_workspace(shell::Application& app, WindowRegistry& registry,
                                                  std::string_view caller_label,
                                                  std::string_view workspace_id);
void window_release_workspace(WindowRegistry& registry, std::string_view caller_label,
                              std::string_view workspace_id);

}  // namespace velto::commands
