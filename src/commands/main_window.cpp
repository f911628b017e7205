/*
 * Opens, finds and focuses the application's windows and sends events to them, with the window
 * registry deciding which window is meant. Focus events feed the registry, which later names the
 * window to bring forward or to send to. The window functions look up the managed states in the
 * application when they need them and pass over one that is absent. The command bodies at the end
 * read their arguments and hand over to these functions.
 */
#include "src/commands/main_window.h"

#include <memory>
#include <string>

#include "host/base/log.h"
#include "src/app/command_call.h"
#include "src/commands/bodies.h"
#include "src/host_links/host_state.h"
#include "src/host_links/routing.h"
#include "src/pairing/service.h"
#include "src/quit/handshake.h"
#include "src/shell/main_thread.h"

namespace velto::commands {
namespace {

using host::base::Result;
using nlohmann::json;

// Null when no registry is managed, so callers test the pointer before use.
std::shared_ptr<WindowRegistry> registry_of(shell::Application& app) {
  return app.states().get<WindowRegistry>();
}

}  // namespace

shell::WindowOptions main_window_options() {
  shell::WindowOptions options;
  options.url = "index.html";
  options.title = "Velto";
  options.width = 800;
  options.height = 600;
  options.visible = false;
  options.decorations = false;
  options.background = window_background;
  return options;
}

Result<shell::Window*, std::string> build_main_window(shell::Application& app, const std::string& label) {
  return app.create_window(label, main_window_options());
}

// With 1700000000000 ms at `now` and both that label and the next one taken, the loop ends at
// win-1700000000002. The label is only found here, not reserved, so its window must be created
// before another label is sought.
std::string new_window_label(std::chrono::system_clock::time_point now,
                             const std::function<bool(std::string_view)>& taken) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Clamped before the cast: -5 would otherwise wrap to a huge unsigned number instead of giving
  // win-0.
  auto millis = static_cast<unsigned long long>(since < 0 ? 0 : since);
  std::string label = "win-" + std::to_string(millis);
  while (taken(label)) label = "win-" + std::to_string(++millis);
  return label;
}

Result<void, std::string> open_new_window(shell::Application& app) {
  if (auto quit = app.states().get<quit::QuitState>(); quit && quit->quitting()) {
    return std::string{"Velto is quitting."};
  }
  // The search for a free label and the creation run in one go on the event loop, so no other
  // window can take the label between them.
  const std::string label = new_window_label(
      std::chrono::system_clock::now(), [&](std::string_view name) { return app.window(name) != nullptr; });
  shell::Window* window = VELTO_TRY(build_main_window(app, label));
  focus_window(*window);
  return Result<void, std::string>::success();
}

void focus_window(shell::Window& window) {
  window.unminimize();
  window.show();
  window.focus();
}

bool window_is_visible(const shell::Window& window) {
  return window.is_visible();
}

shell::Window* find_main_window(shell::Application& app) {
  if (auto registry = registry_of(app)) {
    if (auto label = registry->last_active_window()) {
      // The remembered label may belong to a window that is no longer open; the search then goes
      // on to the open windows.
      if (shell::Window* window = app.window(*label)) return window;
    }
  }
  auto windows = app.windows();
  return windows.empty() ? nullptr : windows.front();
}

void show_main_window(shell::Application& app) {
  shell::Window* found = find_main_window(app);
  if (!found) {
    if (auto opened = open_new_window(app); !opened) {
      host::base::log::target("velto_lib::commands::window")
          ->warn("Window could not be opened: {}", opened.error());
    }
    return;
  }
  // The others are shown before the found window is focused, so that showing them cannot take the
  // focus from it afterwards.
  for (shell::Window* other : app.windows()) {
    if (other != found && !window_is_visible(*other)) other->show();
  }
  focus_window(*found);
}

void emit_to_last_active(shell::Application& app, std::string_view event, const json& payload) {
  auto registry = registry_of(app);
  std::optional<std::string> label = registry ? registry->last_active_window() : std::nullopt;
  if (label) {
    // Whether the window still exists is the event loop's to say; asked from another thread, the event goes
    // there and is sent from it.
    auto send = [&app, label = *label, event = std::string{event}, payload] {
      if (app.window(label)) {
        app.emit(event, payload, shell::EventTarget::window(label));
      } else {
        app.emit(event, payload);
      }
    };
    if (shell::is_main_thread()) {
      send();
    } else {
      // The task owns copies of the label, event and payload, because the caller's view and
      // reference may be gone when it runs; the application is held by reference and must outlive
      // it.
      app.post(std::move(send));
    }
    return;
  }
  app.emit(event, payload);
}

void on_window_event(shell::Application& app, shell::Window& window, const shell::WindowEvent& event) {
  const std::string& label = window.label();
  switch (event.kind) {
    case shell::WindowEventKind::focused:
      if (auto registry = registry_of(app)) registry->note_focused(label);
      return;
    case shell::WindowEventKind::page_lost:
      // A page that has gone answers nothing more: what it was asked counts as answered.
      if (auto quit = app.states().get<quit::QuitState>()) quit::release_window_quit_answers(*quit, label);
      return;
    case shell::WindowEventKind::destroyed:
      break;
    default:
      return;
  }
  // One state's lock at a time, never two together.
  if (auto quit = app.states().get<quit::QuitState>()) quit::release_window_quit_answers(*quit, label);
  // Its terminal routes and watches go, and the hosts hear of it; its hold on pairing goes in a task.
  if (auto hosts = app.states().get<host_links::HostState>()) host_links::forget_window(*hosts, label);
  // The window may be gone when the task runs, so the task owns a copy of the label instead of the
  // reference into the window. Its result is dropped, as no page is left to be told.
  if (auto pairing = app.states().get<pairing::PairingState>(); pairing && pairing->service())
    app.runtime().spawn_blocking(
        [pairing, label = std::string{label}] { (void)pairing->set_pairing_open(label, false); });
  if (auto registry = registry_of(app)) registry->forget_window(label);
}

// Only the default action does something. The window that owns the target's workspace is preferred
// to the sender: if main sent the notification with workspaceId w1 and win-5 owns w1, then win-5
// is focused and gets the event. A target that is no object, has no text workspaceId or names an
// unowned workspace leaves the sender as the receiver.
void on_notification_clicked(shell::Application& app, std::string_view sender_label,
                             const std::optional<json>& target, std::string_view action_id) {
  if (action_id != "default") return;
  std::string label{sender_label};
  if (target && target->is_object()) {
    auto workspace = target->find("workspaceId");
    if (workspace != target->end() && workspace->is_string()) {
      if (auto registry = registry_of(app)) {
        if (auto owner = registry->owner_of(workspace->get_ref<const std::string&>())) label = *owner;
      }
    }
  }
  if (shell::Window* window = app.window(label)) focus_window(*window);
  // Sent even when no window was found to focus; a missing target arrives as null.
  app.emit("os-notification-clicked", target ? *target : json(nullptr), shell::EventTarget::window(label));
}

void window_reveal(shell::Application& app, std::string_view caller_label) {
  if (shell::Window* window = app.window(caller_label)) focus_window(*window);
}

std::optional<std::string> window_claim_workspace(shell::Application& app, WindowRegistry& registry,
                                                  std::string_view caller_label,
                                                  std::string_view workspace_id) {
  auto owner = registry.claim_workspace(workspace_id, caller_label);
  // The holder comes to the front after the registry's lock is let go.
  if (owner) {
    if (shell::Window* window = app.window(*owner)) focus_window(*window);
  }
  return owner;
}

void window_release_workspace(WindowRegistry& registry, std::string_view caller_label,
                              std::string_view workspace_id) {
  registry.release_workspace(workspace_id, caller_label);
}

}  // namespace velto::commands

// The bodies of the window commands: `new_window` is a task that opens the window on the event loop;
// the others are inline.

namespace velto::app::bodies {
namespace {

using nlohmann::ordered_json;

CommandResult null_result() {
  return ordered_json(nullptr);
}

}  // namespace

// The page is answered by the posted task through the resolver, not by the null returned here. The
// shared pointer keeps the resolver alive until that task has run.
CommandResult new_window(CommandCall& call) {
  shell::Application& app = call.app();
  auto resolver = std::make_shared<shell::Resolver>(call.take_resolver());
  // Windows are the event loop's.
  app.post([&app, resolver] {
    auto opened = commands::open_new_window(app);
    if (opened) {
      resolver->resolve(nullptr);
    } else {
      resolver->reject(opened.error());
    }
  });
  return null_result();
}

CommandResult window_reveal(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  commands::window_reveal(call.app(), window);
  return null_result();
}

CommandResult window_claim_workspace(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto registry = VELTO_TRY(call.state<commands::WindowRegistry>("registry"));
  const std::string workspace = VELTO_TRY(call.text("workspaceId"));
  // Without an application in the context only the registry is asked and no window is focused. The
  // two calls take the workspace and the window in opposite order, and as both are text the
  // compiler would not notice a swap.
  auto owner = call.context().app ? commands::window_claim_workspace(call.app(), *registry, window, workspace)
                                  : registry->claim_workspace(workspace, window);
  return owner ? ordered_json(*owner) : ordered_json(nullptr);
}

CommandResult window_release_workspace(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto registry = VELTO_TRY(call.state<commands::WindowRegistry>("registry"));
  const std::string workspace = VELTO_TRY(call.text("workspaceId"));
  commands::window_release_workspace(*registry, window, workspace);
  return null_result();
}

}  // namespace velto::app::bodies
