/*
 * Passes window calls on to GTK and WebKit, with a round trip for closing and for scripts. close()
 * asks through Application::window_event() and goes on to destroy() unless a handler objects.
 * run_script() hands a heap-allocated callback to WebKit, and on_script_done() takes it back with
 * the result. Once m_destroyed is set, closing or destroying again does nothing and the size reads
 * as zero.
 */
#include "src/shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "src/shell/application.h"
#include "src/shell/page_stream.h"

namespace velto::shell {

Window::Window(Application& app, std::string label, std::string token)
    : m_app{app}, m_label{std::move(label)}, m_token{std::move(token)}, m_stream{PageStream::create()} {}

Window::~Window() {
  m_stream->close();
  if (m_web_view) {
    // Handlers holding `this` go before the reference does: the view can outlive this Window if
    // something else still refers to it.
    g_signal_handlers_disconnect_by_data(m_web_view, this);
    if (auto* manager = webkit_web_view_get_user_content_manager(m_web_view)) {
      g_signal_handlers_disconnect_by_data(manager, this);
    }
    g_object_unref(m_web_view);
  }
  if (m_window) {
    g_signal_handlers_disconnect_by_data(m_window, this);
    if (!m_destroyed) gtk_widget_destroy(GTK_WIDGET(m_window));
    g_object_unref(m_window);
  }
}

void Window::show() {
  gtk_widget_show_all(GTK_WIDGET(m_window));
}

void Window::hide() {
  gtk_widget_hide(GTK_WIDGET(m_window));
}

void Window::focus() {
  gtk_widget_show_all(GTK_WIDGET(m_window));
  gtk_window_present(m_window);
  gtk_widget_grab_focus(GTK_WIDGET(m_web_view));
}

void Window::minimize() {
  gtk_window_iconify(m_window);
}

void Window::unminimize() {
  gtk_window_deiconify(m_window);
}

void Window::maximize() {
  gtk_window_maximize(m_window);
}

void Window::unmaximize() {
  gtk_window_unmaximize(m_window);
}

void Window::close() {
  if (m_destroyed) return;
  bool prevented = false;
  WindowEvent event{WindowEventKind::close_requested};
  // The flag lives in this stack frame, so a handler must call prevent_close() before
  // window_event() returns.
  event.m_prevent = &prevented;
  m_app.window_event(*this, event);
  if (!prevented) destroy();
}

void Window::destroy() {
  if (!m_destroyed) gtk_widget_destroy(GTK_WIDGET(m_window));
}

bool Window::is_visible() const {
  return !m_destroyed && gtk_widget_get_visible(GTK_WIDGET(m_window));
}

bool Window::is_focused() const {
  return m_focused;
}

bool Window::is_maximized() const {
  return !m_destroyed && gtk_window_is_maximized(m_window);
}

bool Window::is_minimized() const {
  if (m_destroyed) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
  // Before the widget is realized there is no GdkWindow, which counts as not minimized.
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

std::pair<int, int> Window::inner_size() const {
  int width = 0, height = 0;
  if (!m_destroyed) gtk_window_get_size(m_window, &width, &height);
  return {width, height};
}

void Window::set_title(std::string_view title) {
  gtk_window_set_title(m_window, std::string{title}.c_str());
}

void Window::load(std::string_view url) {
  // Leading slashes go so that exactly one follows the origin: "//a.html" and "a.html" both load
  // "/a.html" there.
  std::string path{url};
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  webkit_web_view_load_uri(m_web_view, (std::string{k_app_origin} + "/" + path).c_str());
}

namespace {

struct ScriptCall {
  Window::ScriptDone done;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the object that run_script() allocated, so every return below frees it.
  std::unique_ptr<ScriptCall> call{static_cast<ScriptCall*>(data)};
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // Calling an empty std::function would throw, so without a callback the results are only
  // released.
  if (!call->done) {
    if (error) g_error_free(error);
    if (value) g_object_unref(value);
    return;
  }
  if (!value) {
    std::string message = error ? error->message : "the script failed";
    if (error) g_error_free(error);
    call->done({false, std::move(message)});
    return;
  }
  // Undefined has no JSON form, so a script that returns nothing reports success with "null".
  std::string text = "null";
  if (!jsc_value_is_undefined(value)) {
    if (char* json = jsc_value_to_json(value, 0)) {
      text = json;
      g_free(json);
    }
  }
  g_object_unref(value);
  call->done({true, std::move(text)});
}

}  // namespace

void Window::run_script(const std::string& body, ScriptDone done) {
  auto* call = new ScriptCall{std::move(done)};
  webkit_web_view_call_async_javascript_function(m_web_view, body.data(), static_cast<gssize>(body.size()),
                                                 nullptr, nullptr, nullptr, nullptr, on_script_done, call);
}

}  // namespace velto::shell
