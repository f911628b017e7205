/*
 * Runs the GTK main loop with its web view windows, takes calls from their pages to command
 * handlers, and sends events back to the pages. GTK and WebKit signals enter through
 * WindowSignals, which turns them into window events, page calls or requests to the Application. A
 * call is checked against the page's address and the window's token, becomes an Invocation, and
 * goes through dispatch to a plugin, a registered command or the fallback handler. Windows belong
 * to the main thread; the streams and tokens, which other threads read as well, have their own
 * mutex. Closing the last window asks for an exit, which the run handler may prevent.
 */
#include "src/shell/application.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/base/log.h"
#include "src/shell/bridge_script.h"
#include "src/shell/file_drop.h"
#include "src/shell/immediate_draws.h"
#include "src/shell/json_text.h"
#include "src/shell/main_thread.h"
#include "src/shell/page_stream.h"
#include "src/shell/private_web_data.h"
#include "src/shell/random_hex.h"
#include "src/shell/window_icons.h"

namespace velto::shell {
namespace {

using host::base::Result;
using nlohmann::json;

auto logger() {
  return host::base::log::target("velto_shell::bridge");
}

const char* gl_kind_name(GlKind kind) {
  switch (kind) {
    case GlKind::hardware:
      return "hardware";
    case GlKind::software:
      return "software";
    case GlKind::none:
      return "none";
  }
  return "none";
}

// An empty result means that the caller leaves WebKit's own setting as it is.
std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy(GlKind kind) {
  switch (compositing_for(kind)) {
    case Compositing::always:
      return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    case Compositing::never:
      return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    case Compositing::web_view_default:
      return std::nullopt;
  }
  return std::nullopt;
}

// The GL the first web view needs: the kind known from the last start, or a probe in the background (its
// result kept for the next start).
std::shared_future<GlRenderer> gl_renderer(const std::optional<GlKnowledge>& knowledge) {
  // The future is already fulfilled, so the first window does not wait and no probe is started.
  if (knowledge && knowledge->known) {
    std::promise<GlRenderer> known;
    known.set_value(*knowledge->known);
    return known.get_future().share();
  }
  // The probe runs on its own thread while start-up goes on; the first window waits for its
  // result. Saving comes before the return, so that wait includes writing the cache file. A failed
  // save is only logged, because the result still serves this start.
  return std::async(
             std::launch::async,
             [knowledge] {
               GlRenderer found = probe_gl_renderer();
               if (knowledge && !knowledge->cache_path.empty()) {
                 if (auto saved = save_gl_renderer(knowledge->cache_path, knowledge->fingerprint, found);
                     !saved)
                   host::base::log::target("velto_shell::gl")
                       ->warn("the GL kind could not be kept: {}", saved.error().message);
               }
               return found;
             })
      .share();
}

// Goes through the whole text instead of stopping at the first difference, so the time taken does
// not show how long the matching start is. Only a different length returns early. Example: "abc"
// against "abd" leaves diff at 0x63 ^ 0x64 = 7, so they differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The reply object of one call and the script context its answer is made in. Freed on the main thread only.
struct PendingReply {
  // Takes a reference of its own to both objects, because the answer is often made after the
  // signal handler that delivered them has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply{webkit_script_message_reply_ref(reply)}, context{JSC_CONTEXT(g_object_ref(context))} {}
  // A copy would give back the same two references a second time.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// Makes the function that sends one answer back to the page. It can be called from a worker, since
// the script value is created in work posted to the main thread. It serves for one call only, as
// that call moves the reply out. The success flag is not used here; the page receives the envelope
// text alone.
Resolver::Answer answer_through(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  return [pending](bool, std::string envelope) mutable {
    // The posted work takes the only reference, so the reply is freed on the main thread after answering.
    run_on_main([pending = std::move(pending), envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(pending->context, envelope.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    });
  };
}

// The hardware count may be 0 when it is not known, so at least two workers are used: 0 or 1 gives
// 2, and 8 gives 8.
std::size_t default_workers() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

// ---- GTK and WebKit signals of one window (main thread) ----

struct WindowSignals {
  // For the handlers connected to a window or its view, the signal data is the Window. The
  // automation and scheme handlers further down get the Application instead and must not use this.
  static Window& of(gpointer data) { return *static_cast<Window*>(data); }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    Window& window = of(data);
    bool prevented = false;
    WindowEvent event{WindowEventKind::close_requested};
    // The event points at a local variable, so a handler can prevent the closing only during this
    // call, not later.
    event.m_prevent = &prevented;
    window.m_app.window_event(window, event);
    return prevented ? TRUE : FALSE;  // FALSE lets GTK destroy the window
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    Window& window = of(data);
    // GTK may emit "destroy" more than once for a widget; the window must be taken out of the
    // application's tables just once.
    if (window.m_destroyed) return;
    window.m_destroyed = true;
    window.m_app.window_destroyed(window);
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    Window& window = of(data);
    window.m_focused = true;
    // The blink setting is shared by the windows, so the one that gains the focus puts its own
    // last reported caret state in force.
    window.m_app.m_caret_blink->set_caret_shown(window.m_caret_shown);
    window.m_app.window_event(window, WindowEvent{WindowEventKind::focused});
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    Window& window = of(data);
    window.m_focused = false;
    window.m_app.window_event(window, WindowEvent{WindowEventKind::unfocused});
    return FALSE;
  }

  // GTK sends this event for moves and size changes alike. Comparing with the last values
  // separates the two, so the handler hears of a resize or a move only when the numbers really
  // changed.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    Window& window = of(data);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window.m_window, &width, &height);
    gtk_window_get_position(window.m_window, &x, &y);
    // The size and position to restore are those of the plain window. If a 1000x700 window is
    // maximised to 1920x1080, the resize event reports 1920x1080, but the stored state keeps
    // 1000x700 for the next start.
    const bool plain = !window.m_state.maximized && !window.m_state.fullscreen;
    if (width != window.m_last_width || height != window.m_last_height) {
      window.m_last_width = width;
      window.m_last_height = height;
      if (plain) {
        window.m_state.width = width;
        window.m_state.height = height;
      }
      WindowEvent event{WindowEventKind::resized};
      event.width = width;
      event.height = height;
      window.m_app.window_event(window, event);
    }
    if (x != window.m_last_x || y != window.m_last_y) {
      window.m_last_x = x;
      window.m_last_y = y;
      if (plain) {
        window.m_state.x = x;
        window.m_state.y = y;
      }
      WindowEvent event{WindowEventKind::moved};
      event.x = x;
      event.y = y;
      window.m_app.window_event(window, event);
    }
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    Window& window = of(data);
    // These flags decide in on_configure whether a new size or position is stored, and they are
    // saved with the window's state.
    window.m_state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    window.m_state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  // Returning TRUE tells WebKit that the decision was made here; FALSE leaves it to WebKit's
  // default handling. New windows are refused whatever their address, and other navigation goes on
  // only to addresses that is_navigable accepts.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    Window& window = of(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      logger()->error("window {}: a page asked for a new window; refused", window.m_label);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_navigable(uri)) return FALSE;
    logger()->error("window {}: navigation to {} refused: windows show only Velto's own pages",
                    window.m_label, uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // No view is returned, so WebKit opens no window for the page.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The page (window.close()) or an automation session asks to close the view: as the user's close.
  static void on_close(WebKitWebView*, gpointer data) { of(data).close(); }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    Window& window = of(data);
    logger()->error("window {}: its page's process ended ({})", window.m_label,
                    reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    // The window itself stays open. Its stream is detached before the handler hears that the page
    // is lost.
    window.m_stream->detach();
    window.m_app.window_event(window, WindowEvent{WindowEventKind::page_lost});
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
    // A started load replaces whatever page was there. The signal is connected before the first
    // load, so a handler also gets page_lost for a window that has not shown a page yet.
    if (load_event != WEBKIT_LOAD_STARTED) return;
    Window& window = of(data);
    window.m_app.window_event(window, WindowEvent{WindowEventKind::page_lost});
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    Window& window = of(data);
    // Made before the value is looked at, so that a call of the wrong type is answered too and its
    // promise in the page does not stay open.
    Resolver::Answer answer = answer_through(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
      Resolver{"?", std::move(answer)}.reject("The call is not a text.");
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    // The text is freed right after this call, so on_message has to copy whatever outlives it,
    // such as the command's name.
    window.m_app.on_message(window, text ? text : "", std::move(answer));
    g_free(text);
    return TRUE;
  }

  static WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data) {
    // Asked by WebKit when a session wants a view to drive.
    return static_cast<Application*>(data)->automation_web_view();
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<Application*>(data);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->m_context.product.name.c_str());
    webkit_automation_session_set_application_info(session, info);
    // The session keeps its own reference to the information, so ours is given back.
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), app);
  }

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Application*>(data)->serve_app_scheme(request);
  }

  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Application*>(data)->serve_asset_scheme(request);
  }
};

// ---- Application (main thread unless marked) ----

Result<std::unique_ptr<Application>, std::string> Application::create(AppContext context,
                                                                      ApplicationOptions options) {
  adopt_main_thread();
  // The desktop matches a window to its desktop entry by the Wayland app id (GTK takes the program name) and
  // by the X11 class: both are the application's identifier, which also names the entry, the icon and the
  // bus names. The program name before the display opens, which reads it; the class after, since opening
  // the display sets it from the program name with a capital first letter.
  if (!context.product.identifier.empty()) g_set_prgname(context.product.identifier.c_str());
  // The checking form returns false when there is no display, where gtk_init would end the
  // process; the caller gets an error text instead.
  if (!gtk_init_check(nullptr, nullptr)) return std::string{"cannot open a display: no windows can be shown"};
  if (!context.product.identifier.empty()) gdk_set_program_class(context.product.identifier.c_str());
  return std::unique_ptr<Application>{new Application{std::move(context), std::move(options)}};
}

Application::Application(AppContext context, ApplicationOptions options)
    : m_context{std::move(context)},
      m_options{std::move(options)},
      m_runtime{m_options.worker_threads ? m_options.worker_threads : default_workers(),
                std::max<std::size_t>(1, m_options.blocking_threads)} {
  WebKitWebsiteDataManager* data = nullptr;
  if (m_options.ephemeral_storage) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    // WebKit makes its folders with the process's mask, readable by every user; they are made here first.
    const WebDataPlaces places = web_data_places(m_context.product.identifier);
    keep_web_data_private(places.data);
    keep_web_data_private(places.cache);
    data = webkit_website_data_manager_new("base-data-directory", places.data.c_str(), "base-cache-directory",
                                           places.cache.c_str(), nullptr);
  }
  // Started ahead of the web context, so that a probe can run while the rest is being set up.
  m_gl = gl_renderer(m_options.gl);
  m_caret_blink = std::make_unique<CaretBlink>(gtk_settings_get_default());
  m_web_context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(m_web_context, "velto", WindowSignals::on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(m_web_context, "asset", WindowSignals::on_asset_scheme, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
  // Both schemes count as secure origins for WebKit, and requests to them from another origin
  // follow the CORS rules.
  for (const char* scheme : {"velto", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  if (!m_options.page_extension_dir.empty()) start_page_links();
  if (m_options.automation) {
    webkit_web_context_set_automation_allowed(m_web_context, TRUE);
    g_signal_connect(m_web_context, "automation-started", G_CALLBACK(WindowSignals::on_automation_started),
                     this);
  }
  // There are three cases: without a path, window states are neither loaded nor saved; an empty
  // path stands for the default place; any other path is used as given. Later code takes an empty
  // m_state_path to mean that nothing is written.
  if (m_options.window_state_path) {
    m_state_path = m_options.window_state_path->empty()
                       ? default_window_state_path(m_context.product.identifier)
                       : *m_options.window_state_path;
    if (!m_state_path.empty()) m_saved_states = load_window_states(m_state_path);
  }
}

Application::~Application() {
  // First: its thread runs calls through what goes below.
  m_page_links.reset();
  // Work queued through post() holds a weak pointer to this and does nothing once it is gone, so
  // the draining below cannot run it on a half-destroyed application.
  m_alive.reset();
  // Keeps window_destroyed from writing the states or asking for an exit for each window closed
  // below.
  m_exiting = true;
  // Whoever set the handlers is going away with us: the windows closed below are not news to them.
  m_window_handler = nullptr;
  m_run_handler = nullptr;
  m_invoke_handler = nullptr;
  while (!m_windows.empty()) {
    // Taken out of the map first: window_destroyed then finds no entry for the label and does not
    // schedule a second deletion. The node frees the window at the end of the turn.
    auto node = m_windows.extract(m_windows.begin());
    node.mapped()->destroy();
  }
  m_runtime.shutdown();
  // Answers and work that threads posted before they stopped run now, so that nothing they hold outlives us.
  drain_main_loop();
  // Cleared after the workers have stopped, since handlers may still use the states until then.
  // Destroying them can post more work, hence the second draining.
  m_states.clear();
  drain_main_loop();
  if (m_web_context) {
    // Others may still hold the context, and its signals must no longer reach this object.
    g_signal_handlers_disconnect_by_data(m_web_context, this);
    g_object_unref(m_web_context);
  }
  drain_main_loop();
}

void Application::register_command(std::string name, CommandMode mode, CommandHandler handler) {
  // A later registration replaces an earlier one of the same name. The table has no lock and
  // dispatch also reads it on the page link's thread, so commands must be registered before pages
  // can call.
  m_commands.insert_or_assign(std::move(name), Registered{mode, std::move(handler)});
}

void Application::add_plugin(std::string name, PluginHandler handler) {
  m_plugins.insert_or_assign(std::move(name), std::move(handler));
}

void Application::set_invoke_handler(std::function<bool(Invocation&)> handler) {
  // Tried only for names that are neither plugin calls nor registered commands. It returns true
  // when it has taken the call.
  m_invoke_handler = std::move(handler);
}

void Application::set_window_event_handler(std::function<void(Window&, const WindowEvent&)> handler) {
  m_window_handler = std::move(handler);
}

void Application::set_caret_shown(Window& window, bool shown) {
  // Stored even when it is not applied now; on_focus_in puts it in force once this window gets the
  // keyboard.
  window.m_caret_shown = shown;
  // A page that moves its focus while another window has the keyboard speaks for no caret that blinks.
  const bool other_focused = std::any_of(m_windows.begin(), m_windows.end(), [&](const auto& each) {
    return each.second.get() != &window && each.second->is_focused();
  });
  if (!other_focused) m_caret_blink->set_caret_shown(shown);
}

Result<Window*, std::string> Application::create_window(std::string label, WindowOptions options) {
  return build_window(std::move(label), std::move(options), false);
}

// Creates the view and its GTK window, connects the signals, enters the window in the tables and
// then loads the page. With for_session the view belongs to an automation session, and no page is
// loaded here. The refusals come before anything is created, so a failed call leaves nothing
// behind.
Result<Window*, std::string> Application::build_window(std::string label, WindowOptions options,
                                                       bool for_session) {
  const bool automation = for_session || m_options.automation;
  if (label.empty()) return std::string{"a window needs a label"};
  // The label is the key of the windows, streams, tokens and saved states, so two open windows
  // cannot share one.
  if (m_windows.contains(label)) return "a window with the label `" + label + "` already exists";
  // The closing windows are listed once during an exit; a window added afterwards would be missed.
  if (m_exiting) return std::string{"the application is exiting"};

  // The random text is the window's token: the bridge script carries it into the page, and
  // on_message expects it back with each call.
  std::unique_ptr<Window> owned{new Window{*this, label, random_hex(16)}};
  Window& window = *owned;

  // Waits here if the GL probe is still running.
  const GlRenderer& gl = m_gl.get();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, k_message_handler, nullptr);
  // Injected at document start, so the bridge exists before the page's own scripts run, and into
  // the top frame only, so embedded frames do not receive the token.
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(label, window.m_token, m_context.page_values(), gl_kind_name(gl.kind)).c_str(),
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // These properties can be set only while the view is being constructed, which is why it is not
  // made first and configured later.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  // Turns the new widget's floating reference into one of ours. The view therefore outlives its
  // removal from the GTK window, and window_destroyed can still use the pointer as a key.
  window.m_web_view = WEBKIT_WEB_VIEW(g_object_ref_sink(view));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (auto policy = acceleration_policy(gl.kind))
    webkit_settings_set_hardware_acceleration_policy(settings, *policy);

  window.m_window = GTK_WINDOW(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  gtk_window_set_title(window.m_window, options.title.c_str());
  gtk_window_set_resizable(window.m_window, options.resizable);

  // Without saved values the position stays empty, and the window manager chooses the place.
  WindowState state{options.width, options.height,      std::nullopt, std::nullopt,
                    false,         options.decorations, false};
  if (options.restore_state) {
    // A saved state replaces the defaults as a whole, including the size and decorations given in
    // the options.
    if (auto it = m_saved_states.find(label); it != m_saved_states.end()) state = it->second;
  }
  window.m_state = state;
  gtk_window_set_decorated(window.m_window, state.decorated);
  gtk_window_set_default_size(window.m_window, state.width, state.height);
  if (state.x && state.y) gtk_window_move(window.m_window, *state.x, *state.y);
  if (state.maximized) gtk_window_maximize(window.m_window);
  if (state.fullscreen) gtk_window_fullscreen(window.m_window);

  if (options.background) {
    const Rgba& colour = *options.background;
    // GdkRGBA takes all four parts as fractions, so 51 becomes 0.2. The CSS rule below takes the
    // colours as 0 to 255 and only alpha as a fraction. The view and the window around it get the
    // same colour.
    GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: rgba(" + std::to_string(colour.red) + "," +
                             std::to_string(colour.green) + "," + std::to_string(colour.blue) + "," +
                             std::to_string(colour.alpha / 255.0) + "); }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window.m_window)),
                                   GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  gtk_container_add(GTK_CONTAINER(window.m_window), GTK_WIDGET(view));
  draw_changes_at_once(GTK_WIDGET(view));

  // The window is a heap object, so this address stays valid when its owning pointer moves into
  // the map below.
  Window* self = &window;
  g_signal_connect(window.m_window, "delete-event", G_CALLBACK(WindowSignals::on_delete), self);
  g_signal_connect(window.m_window, "destroy", G_CALLBACK(WindowSignals::on_destroy), self);
  g_signal_connect(window.m_window, "focus-in-event", G_CALLBACK(WindowSignals::on_focus_in), self);
  g_signal_connect(window.m_window, "focus-out-event", G_CALLBACK(WindowSignals::on_focus_out), self);
  g_signal_connect(window.m_window, "configure-event", G_CALLBACK(WindowSignals::on_configure), self);
  g_signal_connect(window.m_window, "window-state-event", G_CALLBACK(WindowSignals::on_window_state), self);
  g_signal_connect(view, "decide-policy", G_CALLBACK(WindowSignals::on_decide_policy), self);
  g_signal_connect(view, "create", G_CALLBACK(WindowSignals::on_create), self);
  g_signal_connect(view, "close", G_CALLBACK(WindowSignals::on_close), self);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(WindowSignals::on_web_process_terminated),
                   self);
  g_signal_connect(view, "load-changed", G_CALLBACK(WindowSignals::on_load_changed), self);
  // The detail after the double colon selects the message handler by name and must equal the name
  // registered through k_message_handler.
  g_signal_connect(webkit_web_view_get_user_content_manager(view),
                   "script-message-with-reply-received::velto", G_CALLBACK(WindowSignals::on_script_message),
                   self);
  // Files dragged in from other programs reach the page as its window's "drag-drop" events.
  attach_file_drop(view, [this, label](const json& payload) {
    // Looks the window up by its label for each drop, so a drop that comes after the window has
    // gone finds no stream and is lost without harm.
    emit(file_drop_event, payload, EventTarget::window(label));
  });

  {
    // Events are sent and page links looked up from other threads, so these two maps are filled
    // under the mutex. The maps of views and windows that follow belong to the main thread.
    std::scoped_lock lock{m_streams_mutex};
    m_streams.insert_or_assign(label, window.m_stream);
    m_tokens.insert_or_assign(label, window.m_token);
  }
  m_web_views.emplace(view, self);
  m_windows.emplace(label, std::move(owned));

  // Under automation, a window that the application opened itself is marked so that the first
  // session takes it over instead of getting another one.
  window.m_awaits_session = automation && !for_session;
  // Comes after the signals and tables are in place, so that nothing from the new page arrives
  // unprepared.
  if (!for_session) window.load(options.url);
  // The icons are decoded once the first page has started loading: GTK gives them to the windows already
  // made, and the web process starts meanwhile instead of after them.
  if (!m_icons_set) {
    m_icons_set = true;
    set_default_window_icons(m_context.assets, m_context.window_icons);
  }
  if (options.visible) window.show();
  return self;
}

// Hands a session the first window still marked as waiting, and clears the mark so that the next
// request does not get the same view. When none waits, a new window is built for the session.
WebKitWebView* Application::automation_web_view() {
  for (auto& [label, window] : m_windows) {
    if (window->m_awaits_session) {
      window->m_awaits_session = false;
      return window->m_web_view;
    }
  }
  std::string label = "main";
  // The first free choice is "main"; after that the label carries the current time in
  // milliseconds. Should that label be taken as well, build_window fails and the session gets no
  // view.
  if (m_windows.contains(label)) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    label = "win-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  WindowOptions options;
  // A session starts from the default size, not from what an earlier run left behind.
  options.restore_state = false;
  auto built = build_window(label, options, true);
  if (!built) {
    logger()->error("cannot open a window for the automation session: {}", built.error());
    return nullptr;
  }
  return (*built)->m_web_view;
}

Window* Application::window(std::string_view label) {
  auto it = m_windows.find(label);
  // The pointer is borrowed: the application owns the window and frees it on a later turn of the
  // loop after its destruction.
  return it == m_windows.end() ? nullptr : it->second.get();
}

std::vector<Window*> Application::windows() {
  // A separate list, so that a caller may destroy windows while going through it, as request_exit
  // does; each destruction removes an entry from the map.
  std::vector<Window*> all;
  for (auto& [label, window] : m_windows) all.push_back(window.get());
  return all;
}

Window* Application::window_of(const void* web_view) {
  auto it = m_web_views.find(web_view);
  return it == m_web_views.end() ? nullptr : it->second;
}

bool Application::shows_own_page(const Window& window) const {
  const char* uri = webkit_web_view_get_uri(window.m_web_view);
  // There is no address until something has been loaded, and that counts as a foreign page.
  return uri && is_app_uri(uri);
}

std::vector<std::string> Application::window_labels() {
  // Reads the labels from the streams, not from m_windows, because the mutex makes this usable
  // from any thread.
  std::scoped_lock lock{m_streams_mutex};
  std::vector<std::string> labels;
  labels.reserve(m_streams.size());
  for (const auto& [label, stream] : m_streams) labels.push_back(label);
  return labels;
}

// Sends an event to one window, or to all of them when the target has no label, which the frame
// shows as null. The result is false only when a named window does not exist; a broadcast returns
// true even with no window open.
bool Application::emit(std::string_view event, const json& payload, const EventTarget& target) {
  json frame_body = {
      {"event", event}, {"target", target.label ? json(*target.label) : json(nullptr)}, {"payload", payload}};
  return push_event_frame(encode_frame(FrameKind::event, json_text(frame_body)), target);
}

// Does the same as emit but keeps the payload's fields in the order they were added; plain json
// sorts them by name, so {"b", "a"} would arrive as {"a", "b"}.
bool Application::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload,
                               const EventTarget& target) {
  nlohmann::ordered_json frame_body = {
      {"event", event},
      {"target", target.label ? nlohmann::ordered_json(*target.label) : nlohmann::ordered_json(nullptr)},
      {"payload", payload}};
  return push_event_frame(encode_frame(FrameKind::event, json_text(frame_body)), target);
}

bool Application::push_event_frame(const std::string& frame, const EventTarget& target) {
  // Held over the whole broadcast, so two events sent from different threads are pushed to each
  // window's stream in the same order.
  std::scoped_lock lock{m_streams_mutex};
  if (target.label) {
    auto it = m_streams.find(*target.label);
    if (it == m_streams.end()) return false;
    it->second->push(PageStream::k_any_page, frame);
    return true;
  }
  for (auto& [label, stream] : m_streams) stream->push(PageStream::k_any_page, frame);
  return true;
}

void Application::post(std::function<void()> work) {
  std::weak_ptr<bool> alive = m_alive;
  post_to_main([alive, work = std::move(work)] {
    // Tested when the work runs, on the same thread that destroys the application, so the object
    // cannot go away between the test and the work.
    if (alive.lock()) work();
  });
}

void Application::exit(int code) {
  // Returns before anything has happened; the request runs on a later turn of the main loop, where
  // the run handler may still prevent it.
  post([this, code] { request_exit(code); });
}

int Application::run(std::function<void(RunEvent&)> on_run_event) {
  m_run_handler = std::move(on_run_event);
  m_loop = g_main_loop_new(nullptr, FALSE);
  // Posted instead of called, so that the handler hears of it from inside the running loop.
  post([this] {
    RunEvent ready{RunEventKind::ready};
    if (m_run_handler) m_run_handler(ready);
  });
  // An exit granted before this point had no loop to stop, so the loop must not be entered at all.
  if (!m_exiting) g_main_loop_run(m_loop);
  g_main_loop_unref(m_loop);
  m_loop = nullptr;
  return m_exit_code;
}

// The single way out, for an explicit exit and for the last window's closing; the latter has no
// code and ends with 0. The handler is asked first and may prevent it, in which case nothing has
// changed. After exit(3) is granted, run returns 3.
void Application::request_exit(std::optional<int> code) {
  if (m_exiting) return;
  RunEvent asked{RunEventKind::exit_requested, code};
  if (m_run_handler) m_run_handler(asked);
  if (asked.prevented) return;
  // Set before the windows are destroyed; otherwise the last one to go would ask for an exit
  // again.
  m_exiting = true;
  m_exit_code = code.value_or(0);
  RunEvent exiting{RunEventKind::exit, code};
  if (m_run_handler) m_run_handler(exiting);
  // Has to come before the windows are destroyed, since it reads the states of those still in the
  // map.
  save_window_states();
  for (Window* window : windows()) window->destroy();
  if (m_loop) g_main_loop_quit(m_loop);
}

void Application::save_window_states() {
  // Open windows overwrite their own entries; the states of windows closed earlier stay and are
  // written along with them.
  for (auto& [label, window] : m_windows) m_saved_states.insert_or_assign(label, window->m_state);
  if (m_state_path.empty()) return;
  // The qualified name selects the free function that writes the file; the bare name would mean
  // this method.
  if (auto saved = velto::shell::save_window_states(m_state_path, m_saved_states); !saved) {
    logger()->error("cannot save the window states: {}", saved.error().text());
  }
}

void Application::window_event(Window& window, const WindowEvent& event) {
  if (m_window_handler) m_window_handler(window, event);
}

void Application::window_destroyed(Window& window) {
  const std::string label = window.m_label;
  // Calls still under way share the stream, so it is closed for them before it leaves the table.
  window.m_stream->close();
  {
    std::scoped_lock lock{m_streams_mutex};
    m_streams.erase(label);
    m_tokens.erase(label);
  }
  m_web_views.erase(window.m_web_view);
  // Kept in memory too, so a window opened again under this label with restore_state comes back as
  // it was.
  m_saved_states.insert_or_assign(label, window.m_state);
  if (!m_exiting && !m_state_path.empty()) {
    if (auto saved = velto::shell::save_window_states(m_state_path, m_saved_states); !saved) {
      logger()->error("cannot save the window states: {}", saved.error().text());
    }
  }
  // At this point the window can still be found by its label, but its stream is gone, so an event
  // sent to it returns false.
  window_event(window, WindowEvent{WindowEventKind::destroyed});
  // Empty when the application's destructor has already taken the window out; the destructor then
  // frees it.
  if (auto node = m_windows.extract(label)) {
    // Freed on a later turn: GTK is still inside this window's destroy signal.
    Window* released = node.mapped().release();
    post_to_main([released] { delete released; });
  }
  // If the run handler prevents this exit, the application goes on without windows.
  if (!m_exiting && m_windows.empty()) request_exit(std::nullopt);
}

// ---- Calls from pages (main thread) ----

void Application::on_message(Window& window, std::string_view text, Resolver::Answer answer) {
  // Takes one call from a page. The page's address is checked before the text is parsed, and the
  // token before the command is read. Each refusal answers the call, so the page learns of it.
  if (!shows_own_page(window)) {
    logger()->error("window {}: a call from a page that is not Velto's own was refused", window.m_label);
    Resolver{"?", std::move(answer)}.reject("Commands are taken only from Velto's own pages.");
    return;
  }
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Text that does not parse gives a value that is not an object. A missing field is created as
  // null, which fails the string test, so neither case throws.
  const json* token = message.is_object() ? &message["token"] : nullptr;
  if (!token || !token->is_string() || !same_secret(token->get_ref<const std::string&>(), window.m_token)) {
    logger()->error("window {}: a call without this window's bridge token was refused", window.m_label);
    Resolver{"?", std::move(answer)}.reject("The call did not come from this window's page.");
    return;
  }
  const json& command = message["cmd"];
  const json& page = message["page"];
  if (!command.is_string() || !page.is_string()) {
    Resolver{"?", std::move(answer)}.reject("The call names no command.");
    return;
  }
  Invocation invocation;
  invocation.command = command.get<std::string>();
  invocation.window = window.m_label;
  invocation.resolver = Resolver{invocation.command, std::move(answer)};
  // Binary arguments travel as base64 and take precedence over "args": "AQID" becomes the bytes 1,
  // 2, 3. A call with neither field gets an empty object.
  if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_string()) {
    gsize size = 0;
    guchar* decoded = g_base64_decode(bytes->get_ref<const std::string&>().c_str(), &size);
    invocation.body = Bytes(decoded, decoded + size);
    g_free(decoded);
  } else if (auto args = message.find("args"); args != message.end()) {
    invocation.body = std::move(*args);
  } else {
    invocation.body = json::object();
  }
  invocation.stream = window.m_stream;
  // Ties the call to the page that made it, as the window may have loaded another one by the time
  // an answer is ready.
  invocation.page_serial = window.m_stream->page_serial(page.get_ref<const std::string&>());
  dispatch(std::move(invocation));
}

// Sets up the direct connection between web processes and this one. It is optional: when the
// folder is missing or the listener fails to start, a warning is logged and calls keep coming
// through on_script_message.
void Application::start_page_links() {
  std::error_code ignored;
  if (!std::filesystem::is_directory(m_options.page_extension_dir, ignored)) {
    logger()->warn("no page extension in {}: pages use the web view's own messages",
                   m_options.page_extension_dir.string());
    return;
  }
  std::string token = random_hex(32);
  // Finds the window that a bridge token belongs to. It uses just the two maps behind the mutex,
  // because the listener asks from its own thread; an unknown token gives no window.
  auto find_window = [this](std::string_view bridge_token) -> std::optional<LinkedWindow> {
    std::scoped_lock lock{m_streams_mutex};
    for (const auto& [label, window_token] : m_tokens) {
      if (!same_secret(window_token, bridge_token)) continue;
      auto stream = m_streams.find(label);
      if (stream == m_streams.end()) return std::nullopt;
      return LinkedWindow{label, stream->second};
    }
    return std::nullopt;
  };
  auto started = PageLinkListener::start(token, std::move(find_window),
                                         [this](Invocation invocation) { dispatch(std::move(invocation)); });
  if (!started) {
    logger()->warn("pages use the web view's own messages: {}", started.error());
    return;
  }
  m_page_links = std::move(*started);
  // Before the first web process starts, which takes both.
  webkit_web_context_set_web_extensions_directory(m_web_context, m_options.page_extension_dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      m_web_context, g_variant_new("(ss)", m_page_links->socket_path().c_str(), token.c_str()));
}

// Routes a call by its name: the "plugin:" prefix first, then the registered commands, then the
// fallback handler. It runs on the main thread for web view messages and on the listener's thread
// for page links.
void Application::dispatch(Invocation invocation) {
  if (std::string_view{invocation.command}.starts_with("plugin:")) {
    if (!dispatch_plugin(invocation))
      invocation.resolver.reject("Command " + invocation.command + " not found");
    return;
  }
  if (auto it = m_commands.find(invocation.command); it != m_commands.end()) {
    CommandHandler handler = it->second.handler;
    // An inline command runs right here and holds up the calling thread until it returns; other
    // commands go to a worker.
    if (it->second.mode == CommandMode::inline_) {
      run_handler(handler, std::move(invocation));
    } else {
      // The shared box lets the closure be copied without copying the call, which is moved out
      // once when the work runs.
      auto boxed = std::make_shared<Invocation>(std::move(invocation));
      m_runtime.spawn([handler = std::move(handler), boxed] { run_handler(handler, std::move(*boxed)); });
    }
    return;
  }
  // A fallback that returns false must leave the resolver in place, because the next line still
  // uses it to reject the call.
  if (m_invoke_handler && m_invoke_handler(invocation)) return;
  invocation.resolver.reject("Command " + invocation.command + " not found");
}

void Application::run_handler(const CommandHandler& handler, Invocation invocation) {
  // Copied first, because the call is moved into the handler and the log line still needs the
  // name.
  const std::string command = invocation.command;
  // Exceptions derived from std::exception stop here, so a failing command ends neither a worker
  // nor the main loop.
  try {
    handler(std::move(invocation));
  } catch (const std::exception& error) {
    // The handler's resolver went with the unwinding and rejected the call already.
    logger()->error("command {} failed: {}", command, error.what());
  }
}

// Returns false only when the name has no bar, and the caller then rejects the call. True means
// that the call has been dealt with, by a result or by a refusal.
bool Application::dispatch_plugin(Invocation& invocation) {
  // Drops the 7 characters of "plugin:". From "plugin:app|name" the rest is "app|name", with the
  // bar at 3, so the plugin is "app" and the command "name". The parts are views into the
  // invocation's command text, which must stay unchanged while they are in use.
  std::string_view name = std::string_view{invocation.command}.substr(7);
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return false;
  const std::string_view plugin = name.substr(0, bar);
  const std::string_view command = name.substr(bar + 1);
  // Comes before the built-in answers as well, so even the application's name is given only to
  // windows whose capability lists it.
  if (!m_context.capability.allows(invocation.window, plugin, command)) {
    invocation.resolver.reject("Command " + invocation.command + " is not allowed in window " +
                               invocation.window);
    return true;
  }
  if (plugin == "app") {
    const ProductData& product = m_context.product;
    // The comma operator resolves the call first and then returns true.
    if (command == "name") return invocation.resolver.resolve(product.name), true;
    if (command == "version") return invocation.resolver.resolve(product.version), true;
    if (command == "identifier") return invocation.resolver.resolve(product.identifier), true;
    if (command == "supports_multiple_windows") return invocation.resolver.resolve(true), true;
    // An installation of no known package type (deb, rpm, AppImage, ...).
    if (command == "bundle_type") return invocation.resolver.resolve(nullptr), true;
  }
  // An "app" command not answered above can still be taken by a plugin registered under that name.
  // A handler that returns false must leave the resolver usable for the refusal below.
  if (auto it = m_plugins.find(plugin); it != m_plugins.end() && it->second(command, invocation)) return true;
  // Allowed, but not built: a clear answer rather than a call that looks unknown.
  invocation.resolver.reject("The window shell's " + std::string{plugin} + " plugin does not offer `" +
                             std::string{command} + "` in this version of Velto.");
  return true;
}

}  // namespace velto::shell
