/*
 * Gives callers on different threads access to the application's windows through a shared hub,
 * which holds the application pointer, a mutex and a condition variable. Calls that need a result
 * from the main thread run there directly or post their work and wait for it; the others post,
 * emit or read under the mutex. Once detach() has cleared the pointer, calls return a fallback or
 * do nothing.
 */
#include "src/app/shell_windows.h"

#include <optional>

#include "src/commands/main_window.h"
#include "src/commands/window_registry.h"
#include "src/shell/main_thread.h"

namespace velto::app {

using host::base::Result;

// Returns what the work returns, or ended when the application is detached or the work is dropped
// unrun. On the main thread the work runs directly, since waiting there would block the loop that
// has to run it.
template <class T>
T ShellWindows::on_main(std::function<T(shell::Application&)> work, T ended) {
  shell::Application* app = nullptr;
  {
    std::scoped_lock lock{m_hub->mutex};
    app = m_hub->app;
  }
  if (app == nullptr) return ended;
  if (shell::is_main_thread()) return work(*app);

  struct Pending {
    std::optional<T> result;
    bool dropped = false;
  };
  // Settles the request when the posted work is freed without having run (the application went first).
  struct Settle {
    Settle(std::shared_ptr<Hub> hub_, std::shared_ptr<Pending> pending_)
        : hub{std::move(hub_)}, pending{std::move(pending_)} {}
    // A copy would mark the request as dropped as soon as it was destroyed, so the one object is
    // shared by pointer instead.
    Settle(const Settle&) = delete;
    Settle& operator=(const Settle&) = delete;
    std::shared_ptr<Hub> hub;
    std::shared_ptr<Pending> pending;
    ~Settle() {
      {
        std::scoped_lock lock{hub->mutex};
        // This also runs after the work has finished; the result is then present and dropped stays
        // false.
        if (!pending->result) pending->dropped = true;
      }
      hub->settled.notify_all();
    }
  };
  auto pending = std::make_shared<Pending>();
  auto settle = std::make_shared<Settle>(m_hub, pending);
  app->post([app, work = std::move(work), settle] {
    // The hub's mutex is free while the work runs. It is taken to store the result, so that the
    // waiter cannot miss the change between its test and its sleep.
    T result = work(*app);
    {
      std::scoped_lock lock{settle->hub->mutex};
      settle->pending->result.emplace(std::move(result));
    }
    settle->hub->settled.notify_all();
  });
  // Leaves the posted work as the owner of Settle. With a reference kept here, work freed unrun
  // would not trigger the destructor, and the wait below would go on until a detach.
  settle.reset();

  std::unique_lock lock{m_hub->mutex};
  // A detach ends the wait even with the work still queued, but a result stored by then is still
  // returned.
  m_hub->settled.wait(lock, [&] { return pending->result || pending->dropped || m_hub->app == nullptr; });
  if (pending->result) return std::move(*pending->result);
  return ended;
}

void ShellWindows::post(std::function<void(shell::Application&)> work) {
  // Posted under the lock, so that a detach cannot slip in between.
  std::scoped_lock lock{m_hub->mutex};
  shell::Application* app = m_hub->app;
  if (app == nullptr) return;
  app->post([app, work = std::move(work)] { work(*app); });
}

std::vector<std::string> ShellWindows::labels() {
  return on_main<std::vector<std::string>>(
      [](shell::Application& app) {
        std::vector<std::string> labels;
        for (shell::Window* window : app.windows()) labels.push_back(window->label());
        return labels;
      },
      {});
}

// Reads the registry on the calling thread, without waiting for the main one. An ended application
// and a missing registry both give none.
std::optional<std::string> ShellWindows::last_active_window() {
  std::scoped_lock lock{m_hub->mutex};
  if (m_hub->app == nullptr) return std::nullopt;
  auto registry = m_hub->app->states().get<commands::WindowRegistry>();
  return registry ? registry->last_active_window() : std::nullopt;
}

Result<void, std::string> ShellWindows::emit_to(std::string_view label, std::string_view event,
                                                const nlohmann::ordered_json& payload) {
  std::scoped_lock lock{m_hub->mutex};
  if (m_hub->app == nullptr) return std::string{"the application has ended"};
  if (!m_hub->app->emit_ordered(event, payload, shell::EventTarget::window(std::string{label})))
    return "no window is open under the label " + std::string{label};
  return Result<void, std::string>::success();
}

void ShellWindows::emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) {
  std::scoped_lock lock{m_hub->mutex};
  if (m_hub->app != nullptr) m_hub->app->emit_ordered(event, payload);
}

bool ShellWindows::is_visible(std::string_view label) {
  // The label is copied because the work can outlast this call: after a detach it may still be
  // queued when the caller's string is gone.
  return on_main<bool>(
      [label = std::string{label}](shell::Application& app) {
        const shell::Window* window = app.window(label);
        return window != nullptr && commands::window_is_visible(*window);
      },
      false);
}

Result<void, std::string> ShellWindows::hide(std::string_view label) {
  // The fallback is an error, so a hide that did not run is not reported as success.
  return on_main<Result<void, std::string>>(
      [label = std::string{label}](shell::Application& app) -> Result<void, std::string> {
        shell::Window* window = app.window(label);
        if (window == nullptr) return "no window is open under the label " + label;
        window->hide();
        return Result<void, std::string>::success();
      },
      std::string{"the application has ended"});
}

void ShellWindows::show_main_window() {
  if (shell::is_main_thread()) {
    // Detaching happens on this thread too, so the pointer stays good without the lock, which must not be
    // held while windows open and report their events.
    shell::Application* app = nullptr;
    {
      std::scoped_lock lock{m_hub->mutex};
      app = m_hub->app;
    }
    if (app != nullptr) commands::show_main_window(*app);
    return;
  }
  // From another thread the opening is only posted, and the caller does not wait for the window.
  std::scoped_lock lock{m_hub->mutex};
  if (shell::Application* app = m_hub->app) app->post([app] { commands::show_main_window(*app); });
}

void ShellWindows::exit(int code) {
  std::scoped_lock lock{m_hub->mutex};
  if (m_hub->app != nullptr) m_hub->app->exit(code);
}

// Taking the mutex waits for a post or emit in progress under it. The notification is needed
// because waiters test the pointer again only when woken.
void ShellWindows::detach() {
  {
    std::scoped_lock lock{m_hub->mutex};
    m_hub->app = nullptr;
  }
  m_hub->settled.notify_all();
}

}  // namespace velto::app
