// One window of the application: a GTK window holding one web view that shows a page of the application's
// own origin, named by a label that is unique among open windows.
//
// Main thread only. The Application builds, owns and frees windows; a Window* stays valid until its
// `destroyed` event has been handled. Other threads reach a window by posting to the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/base/result.h"
#include "src/shell/window_state.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace velto::shell {

class Application;
class PageStream;

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowOptions {
  // Path (with optional query and fragment) of the page on the application's origin.
  std::string url = "index.html";
  std::string title;
  // Inner size in logical pixels.
  int width = 800;
  int height = 600;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  // Of the window and of its web view, shown before the page paints.
  std::optional<Rgba> background;
  // Takes the size, position and flags that were saved for this label.
  bool restore_state = true;
};

// `page_lost`: the page the window showed has gone (its web process ended, or another page started loading
// in its place); what it was asked and has not answered will not be answered.
enum class WindowEventKind { focused, unfocused, resized, moved, close_requested, page_lost, destroyed };

struct WindowEvent {
  WindowEventKind kind;
  // The inner size for `resized`, the position for `moved`.
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;

  // For `close_requested`: keeps the window open.
  void prevent_close() const {
    if (m_prevent) *m_prevent = true;
  }

  bool* m_prevent = nullptr;
};

class Window {
 public:
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  const std::string& label() const { return m_label; }

  void show();
  void hide();
  // Brings the window to the front with the keyboard focus.
  void focus();
  void minimize();
  void unminimize();
  void maximize();
  void unmaximize();
  // As if the user closed it: a `close_requested` event first, then destruction unless it was prevented.
  void close();
  // Destroys the window at once, without asking.
  void destroy();

  bool is_visible() const;
  bool is_focused() const;
  bool is_maximized() const;
  bool is_minimized() const;
  std::pair<int, int> inner_size() const;
  void set_title(std::string_view title);

  // Shows another page of the application's origin.
  void load(std::string_view url);

  // Runs `body` as the body of an async function in the page's main frame; `done` gets what it returns (once
  // a returned promise settles) as JSON text, or the exception's message.
  struct ScriptResult {
    bool ok;
    std::string text;  // JSON of the value, or the exception's message
  };
  using ScriptDone = std::function<void(ScriptResult)>;
  void run_script(const std::string& body, ScriptDone done = {});

  // The GTK and WebKit objects behind the window, for tests and measurements.
  GtkWindow* gtk_window() const { return m_window; }
  WebKitWebView* web_view() const { return m_web_view; }

  // Any thread may push to the stream (the Application does, for events).
  const std::shared_ptr<PageStream>& stream() const { return m_stream; }
  const std::string& bridge_token() const { return m_token; }

  // The live state that is saved for this label.
  const WindowState& state() const { return m_state; }

 private:
  friend class Application;
  friend struct WindowSignals;
  Window(Application& app, std::string label, std::string token);

  Application& m_app;
  bool m_caret_shown = true;
  std::string m_label;
  std::string m_token;
  GtkWindow* m_window = nullptr;
  WebKitWebView* m_web_view = nullptr;
  std::shared_ptr<PageStream> m_stream;
  WindowState m_state;
  bool m_focused = false;
  bool m_destroyed = false;
  // Built for the driver of an automation session and not yet taken by one.
  bool m_awaits_session = false;
  int m_last_width = 0, m_last_height = 0, m_last_x = 0, m_last_y = 0;
};

}  // namespace velto::shell
