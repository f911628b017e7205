/*
 * Turns two D-Bus announcements of a session's end into a save of the windows. Each watcher
 * subscribes, then asks for what makes the desktop wait (logind's inhibitor, the portal's
 * monitor), then loops on signals and calls `save` before it lets the desktop go on. Both watchers
 * share one `SaveSessions` and may call it from their own threads at the same time. A failed setup
 * or a body of the wrong type is logged and ends that watcher, while the other goes on.
 */
#include "src/system_quit/session_end.h"

#include <gio/gio.h>

#include <future>
#include <optional>
#include <thread>

#include "host/base/log.h"

namespace velto::system_quit {

using host::base::Result;
using host::base::UniqueFd;

namespace {

constexpr const char* k_logind = "org.freedesktop.login1";
constexpr const char* k_logind_path = "/org/freedesktop/login1";
constexpr const char* k_logind_manager = "org.freedesktop.login1.Manager";
constexpr const char* k_portal = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_portal_inhibit = "org.freedesktop.portal.Inhibit";
constexpr int call_timeout_ms = 10000;

// The session states of the portal's monitor.
constexpr guint32 k_query_end = 2;

const auto& logger() {
  static const auto log = host::base::log::target("window");
  return log;
}

// `reason` names the event that will be missed, so the log reads "quit: a logout goes unnoticed: "
// and then the error.
void goes_unnoticed(const std::string& reason, const std::string& error) {
  logger()->warn("quit: a {} goes unnoticed: {}", reason, error);
}

std::string unexpected_body(const char* signal, const dbus::SignalBody& body) {
  return fmt::format("{} came with the body {}", signal, g_variant_get_type_string(body.get()));
}

}  // namespace

void quit_on_session_end(quit::QuitState& state, Windows& windows) {
  logger()->info("quit: the session ends, saving");
  quit::ask_all_windows(state, windows, quit::QuitPhase::save);
}

// ---------------------------------------------------------------------------
// logind (its watcher thread)

Result<UniqueFd, std::string> hold_shutdown_inhibitor(GDBusConnection* connection) {
  // The descriptor is the lock itself: logind delays the shutdown until it is closed or until
  // logind's own limit for delays runs out.
  return dbus::logind_inhibit(connection, "shutdown", "Velto", "Saves the open sessions", "delay");
}

void logind_shutdown_watcher(const SaveSessions& save, const std::string& reason,
                             const dbus::BusLocation& bus) {
  auto waiter = dbus::BusWaiter::connect(bus);
  if (!waiter) return goes_unnoticed(reason, waiter.error());
  // Subscribed before the inhibitor is taken, so that no announcement made in
  // between is missed.
  (*waiter)->subscribe(k_logind, k_logind_manager, "PrepareForShutdown", k_logind_path);
  auto held = hold_shutdown_inhibitor((*waiter)->connection());
  if (!held) return goes_unnoticed(reason, held.error());
  // Optional, so that the lock can be let go inside the loop; it is empty from an announced
  // shutdown until that shutdown is called off.
  std::optional<UniqueFd> inhibitor{std::move(held).value()};

  while (auto signal = (*waiter)->next_signal()) {
    // Returning also closes the inhibitor, so a watcher that gives up does not hold back later
    // shutdowns.
    if (!signal->is("(b)")) return goes_unnoticed(reason, unexpected_body("PrepareForShutdown", *signal));
    gboolean starting = FALSE;
    g_variant_get(signal->get(), "(b)", &starting);
    if (starting) {
      // `save` returns only when the windows are done. Releasing the lock first would let the
      // machine go down in the middle of the save.
      save();
      inhibitor.reset();  // the shutdown may go on
    } else if (!inhibitor) {
      // After true and then false the lock is gone and is taken again, ready for the next
      // shutdown. A false that arrives while the lock is still held changes nothing.
      auto again = hold_shutdown_inhibitor((*waiter)->connection());
      if (!again) return goes_unnoticed(reason, again.error());
      inhibitor.emplace(std::move(again).value());
    }
  }
  // The connection closed: the inhibitor goes with this frame.
}

// ---------------------------------------------------------------------------
// The desktop portal (its watcher thread and the helper)

Result<void, std::string> create_portal_monitor(GDBusConnection* connection) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("velto"));
  GError* error = nullptr;
  // GDBus checks the reply against `(o)` and reports another type as an error, so a non-null reply
  // has the expected form.
  GVariant* reply =
      g_dbus_connection_call_sync(connection, k_portal, k_portal_path, k_portal_inhibit, "CreateMonitor",
                                  g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                  G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
  if (reply == nullptr) return dbus::take_error_text(error);
  g_variant_unref(reply);  // the request's path is not needed
  return Result<void, std::string>::success();
}

namespace {

Result<void, std::string> answer_query_end(GDBusConnection* connection, const char* session_handle) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, k_portal, k_portal_path, k_portal_inhibit, "QueryEndResponse",
                                  g_variant_new("(o)", session_handle), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                  call_timeout_ms, nullptr, &error);
  if (reply == nullptr) return dbus::take_error_text(error);
  g_variant_unref(reply);
  return Result<void, std::string>::success();
}

// Makes the monitor anew each time the portal's name gets a new owner: the
// portal forgets its monitors when it restarts. Runs until the connection
// closes. `subscribed` is set once the owner changes are being watched.
void portal_owner_watcher(GDBusConnection* connection, std::string reason, std::promise<void> subscribed) {
  // Shares the watcher's connection because the portal ties a monitor to the bus client that
  // created it; made on another connection, the new monitor would not report to the watcher.
  auto waiter = dbus::BusWaiter::share(connection);
  // The loop below does not look at which name changed, so it relies on `k_portal` being given
  // here.
  waiter->subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                    "/org/freedesktop/DBus", k_portal);
  subscribed.set_value();
  while (auto signal = waiter->next_signal()) {
    if (!signal->is("(sss)")) continue;
    const char* new_owner = nullptr;
    g_variant_get(signal->get(), "(&s&s&s)", nullptr, nullptr, &new_owner);
    // The body is name, old owner, new owner. A restart can bring two signals: one with an empty
    // new owner, skipped here, then one with an owner such as ":1.80", for which a monitor is
    // made.
    if (new_owner == nullptr || *new_owner == '\0') continue;  // the portal went away
    // A failure is logged but does not end the loop, so the next owner of the name gets another
    // try.
    if (auto created = create_portal_monitor(connection); !created) goes_unnoticed(reason, created.error());
  }
}

}  // namespace

void portal_session_watcher(const SaveSessions& save, const std::string& reason,
                            const dbus::BusLocation& bus) {
  auto waiter = dbus::BusWaiter::connect(bus);
  if (!waiter) return goes_unnoticed(reason, waiter.error());
  GDBusConnection* connection = (*waiter)->connection();
  // Subscribed before the monitor exists, so that its first state is seen.
  (*waiter)->subscribe(k_portal, k_portal_inhibit, "StateChanged", k_portal_path);
  if (auto created = create_portal_monitor(connection); !created)
    return goes_unnoticed(reason, created.error());

  std::promise<void> subscribed;
  auto owner_watched = subscribed.get_future();
  // The thread gets its own copy of `reason`, since it is detached and may outlive the caller's
  // string. The connection's reference is taken here, before the helper starts, so the helper
  // cannot find it gone.
  std::thread{portal_owner_watcher, G_DBUS_CONNECTION(g_object_ref(connection)), reason,
              std::move(subscribed)}
      .detach();
  // The helper holds a reference of its own, given back here once it has one.
  owner_watched.wait();
  g_object_unref(connection);

  while (auto signal = (*waiter)->next_signal()) {
    if (!signal->is("(oa{sv})")) return goes_unnoticed(reason, unexpected_body("StateChanged", *signal));
    const char* session_handle = nullptr;
    GVariant* state = nullptr;
    // `&o` borrows the handle from the signal, which lives until the end of this pass and so
    // covers the answer below. `@a{sv}` gives a new reference, released before the loop can
    // continue.
    g_variant_get(signal->get(), "(&o@a{sv})", &session_handle, &state);
    guint32 session_state = 0;
    // A missing entry or one that is not a `u` counts as no query end, as do states other than 2.
    const bool query_end =
        g_variant_lookup(state, "session-state", "u", &session_state) && session_state == k_query_end;
    g_variant_unref(state);
    if (!query_end) continue;
    // The answer tells the portal that it may go on, so the save has to be finished before it is
    // sent.
    save();
    if (auto answered = answer_query_end(connection, session_handle); !answered)
      logger()->warn("quit: cannot answer the portal: {}", answered.error());
  }
}

void start_session_end_watchers(std::shared_ptr<quit::QuitState> state, std::shared_ptr<Windows> windows) {
  // Captures the shared pointers by value, and each thread copies the function in turn, so both
  // objects stay alive after this function has returned.
  SaveSessions save = [state, windows] { quit_on_session_end(*state, *windows); };
  std::thread{[save] { portal_session_watcher(save, "logout"); }}.detach();
  std::thread{[save] { logind_shutdown_watcher(save, "shutdown"); }}.detach();
}

}  // namespace velto::system_quit
