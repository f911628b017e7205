// The window shell: GTK windows with WebKit web views that show the embedded web interface, and the bridge
// between their pages and the application's core.
//
// The bridge carries named commands with JSON arguments (or raw bytes) from a page to the core, answered
// through each call's resolver; events from the core to one window or to every window; and channel messages
// (JSON or bytes) to the channels that a page passed with its calls. Pages are served from the application's
// own origin, "velto://localhost/", under the context's content security policy; commands are taken only from
// that origin's documents in a window's top frame, and windows navigate nowhere else.
//
// Threads: the Application is made, run and destroyed on the main thread, which runs the GTK main loop and
// owns every window. Commands registered as inline run there; task commands run on the runtime's workers.
// `emit`, `post` and `exit`, resolvers and channels may be used from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "src/shell/app_context.h"
#include "src/shell/caret_blink.h"
#include "src/shell/gl_choice.h"
#include "src/shell/gl_probe.h"
#include "src/shell/invocation.h"
#include "src/shell/origin.h"
#include "src/shell/page_link.h"
#include "src/shell/runtime.h"
#include "src/shell/state_registry.h"
#include "src/shell/window.h"
#include "src/shell/window_state.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GMainLoop GMainLoop;

namespace velto::shell {

struct ApplicationOptions {
  // Where window states are kept; empty for the default place, none to keep nothing.
  std::optional<std::string> window_state_path = std::string{};
  // Keeps nothing of the pages' storage on disk (tests).
  bool ephemeral_storage = false;
  // Test-only: lets WebKitWebDriver drive the application's windows. Every window is then built for it; the
  // windows the application opens itself are handed to the driver's session before any new one is made.
  bool automation = false;
  std::size_t worker_threads = 0;  // 0: one per processor, at least 2
  std::size_t blocking_threads = 32;
  // What is known of the GL before the display opens (prepare_web_views); without it the GL is probed.
  std::optional<GlKnowledge> gl;
  // The folder that holds the page extension alone (velto-page.so), which gives pages a direct link to the
  // application; empty (or a link that cannot be set up) leaves the pages on the web view's own messages.
  std::filesystem::path page_extension_dir;
};

enum class RunEventKind { ready, exit_requested, exit };

struct RunEvent {
  RunEventKind kind;
  // For `exit_requested` and `exit`: the code asked for, none when the last window closed.
  std::optional<int> code;

  // For `exit_requested`: keeps the application running.
  void prevent_exit() { prevented = true; }
  bool prevented = false;
};

// The windows an event goes to: every window, or the one with this label.
struct EventTarget {
  std::optional<std::string> label;
  static EventTarget all() { return {}; }
  static EventTarget window(std::string label) { return {std::move(label)}; }
};

// The commands of one of the shell's plugins ("plugin:NAME|COMMAND"). Called on the main thread for the calls
// that the capability allows; returns false for a command the plugin does not offer, and has otherwise taken
// the invocation's resolver.
using PluginHandler = std::function<bool(std::string_view command, Invocation& invocation)>;

class Application {
 public:
  // Main thread. Fails when GTK finds no display.
  static host::base::Result<std::unique_ptr<Application>, std::string> create(
      AppContext context, ApplicationOptions options = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const AppContext& context() const { return m_context; }
  const ApplicationOptions& options() const { return m_options; }
  Runtime& runtime() { return m_runtime; }
  // Any thread. The managed states; dropped after the windows and the runtime when the application goes.
  StateRegistry& states() { return m_states; }

  // Main thread. Adds a plugin under its name (a later one of the same name replaces it).
  void add_plugin(std::string name, PluginHandler handler);

  // Main thread. A command of this exact name; inline runs on the main thread as it arrives, task on a
  // worker.
  void register_command(std::string name, CommandMode mode, CommandHandler handler);
  // Main thread. Called (on the main thread) for every call that no registered command takes. It returns
  // false when it knows no such command, and the call is then rejected with "Command {name} not found";
  // when it returns true it has taken the invocation's resolver and answers it.
  void set_invoke_handler(std::function<bool(Invocation&)> handler);
  // Main thread. Told of every window's events, on the main thread.
  // Whether the focused field of the window's page shows a caret (a terminal's input does not): carets blink
  // only where one is seen.
  void set_caret_shown(Window& window, bool shown);

  void set_window_event_handler(std::function<void(Window&, const WindowEvent&)> handler);

  // Main thread. Fails when the label is taken or empty.
  host::base::Result<Window*, std::string> create_window(std::string label, WindowOptions options = {});
  Window* window(std::string_view label);
  std::vector<Window*> windows();
  // Any thread. The labels of the open windows, in label order.
  std::vector<std::string> window_labels();

  // Any thread. Sends the event to the page of every window, or of the window with the target's label
  // (nothing when there is none). False when the target names no open window.
  bool emit(std::string_view event, const nlohmann::json& payload,
            const EventTarget& target = EventTarget::all());
  // The same with a payload whose members keep their order.
  bool emit_ordered(std::string_view event, const nlohmann::ordered_json& payload,
                    const EventTarget& target = EventTarget::all());

  // Any thread: runs `work` on the main thread.
  void post(std::function<void()> work);

  // Main thread. Runs the main loop until the application exits; returns the exit code. `on_run_event` gets
  // `ready` once the loop runs, `exit_requested` (which it may prevent) and `exit`.
  int run(std::function<void(RunEvent&)> on_run_event = {});
  // Any thread: asks to exit with `code`; the run-event handler may still prevent it.
  void exit(int code);

  // Main thread: saves the states of the open windows to the window-state file now.
  void save_window_states();

 private:
  friend class Window;
  friend struct WindowSignals;
  struct Registered {
    CommandMode mode;
    CommandHandler handler;
  };

  Application(AppContext context, ApplicationOptions options);

  // Main thread.
  host::base::Result<Window*, std::string> build_window(std::string label, WindowOptions options,
                                                        bool automation);
  void on_message(Window& window, std::string_view text, Resolver::Answer answer);
  void dispatch(Invocation invocation);
  void start_page_links();
  static void run_handler(const CommandHandler& handler, Invocation invocation);
  bool dispatch_plugin(Invocation& invocation);
  void serve_app_scheme(WebKitURISchemeRequest* request);
  void serve_asset_scheme(WebKitURISchemeRequest* request);
  Window* window_of(const void* web_view);
  bool shows_own_page(const Window& window) const;
  void window_event(Window& window, const WindowEvent& event);
  void window_destroyed(Window& window);
  void request_exit(std::optional<int> code);
  bool push_event_frame(const std::string& frame, const EventTarget& target);
  WebKitWebView* automation_web_view();

  AppContext m_context;
  ApplicationOptions m_options;
  Runtime m_runtime;
  WebKitWebContext* m_web_context = nullptr;
  // The kind of GL the web views draw with, found out on a thread of its own while the rest starts; taken
  // when the first web view is made.
  std::shared_future<GlRenderer> m_gl;
  std::unique_ptr<CaretBlink> m_caret_blink;
  GMainLoop* m_loop = nullptr;
  StateRegistry m_states;
  std::map<std::string, Registered, std::less<>> m_commands;
  std::map<std::string, PluginHandler, std::less<>> m_plugins;
  std::function<bool(Invocation&)> m_invoke_handler;
  std::function<void(Window&, const WindowEvent&)> m_window_handler;
  std::function<void(RunEvent&)> m_run_handler;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
  std::map<const void*, Window*> m_web_views;
  // Work posted through `post` runs only while this lives.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  WindowStates m_saved_states;
  std::string m_state_path;
  bool m_exiting = false;
  bool m_icons_set = false;
  int m_exit_code = 0;

  // What other threads may reach: the page stream and the bridge token of each open window.
  std::mutex m_streams_mutex;
  std::map<std::string, std::shared_ptr<PageStream>, std::less<>> m_streams;
  std::map<std::string, std::string, std::less<>> m_tokens;
  // The pages' direct links. Their calls run on the listener's thread, through the commands and the invoke
  // handler as they were set before the first window opened.
  std::unique_ptr<PageLinkListener> m_page_links;
};

}  // namespace velto::shell
