// The application's windows as its lifecycle code sees them (`Windows`), over the window shell's real
// windows and the window registry.
//
// Any thread. What needs a window runs on the event-loop thread: called there, at once; called elsewhere, the
// request is posted there and waited for. Emitting goes straight to the windows' page streams, which any
// thread may reach. Once `detach` has run (the application is ending), nothing reaches the event loop any
// more: waiting callers are let go, there are no windows, and emitting fails.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "src/shell/application.h"
#include "src/windows/windows.h"

namespace velto::app {

class ShellWindows final : public Windows {
 public:
  explicit ShellWindows(shell::Application& app) : m_hub{std::make_shared<Hub>(&app)} {}
  ShellWindows(const ShellWindows&) = delete;
  ShellWindows& operator=(const ShellWindows&) = delete;

  std::vector<std::string> labels() override;
  std::optional<std::string> last_active_window() override;
  host::base::Result<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                const nlohmann::ordered_json& payload) override;
  void emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) override;
  bool is_visible(std::string_view label) override;
  host::base::Result<void, std::string> hide(std::string_view label) override;
  void show_main_window() override;
  void exit(int code) override;

  // Runs `work` with the application on the event-loop thread, without waiting; dropped once detached.
  void post(std::function<void(shell::Application&)> work);

  // Main thread, before the application goes: from here on nothing reaches it.
  void detach();

 private:
  // Runs `work` with the application on the event-loop thread and gives its result; `ended` when the
  // application has gone or goes before the work has run.
  template <class T>
  T on_main(std::function<T(shell::Application&)> work, T ended);

  // Shared with the requests posted to the event loop, which may outlive this object.
  struct Hub {
    explicit Hub(shell::Application* app_) : app{app_} {}
    std::mutex mutex;
    std::condition_variable settled;
    shell::Application* app;  // null once detached
  };
  std::shared_ptr<Hub> m_hub;
};

}  // namespace velto::app
