// Session end: when the machine shuts down or the user logs out, every window
// is asked to save (the quit handshake's phase "save") before the desktop is let
// go. Two watchers listen over D-Bus, each on a plain thread of its own for the
// life of the process: one to logind, which announces a shutdown and waits for
// us under a delay inhibitor, one to the desktop portal, which announces the
// end of the session and waits for our answer. The application does not exit
// on this path; the shutdown or logout ends it.
//
// The watcher functions are thread bodies and block their thread; they return
// when they give up or when their bus connection closes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/base/result.h"
#include "host/base/unique_fd.h"
#include "src/dbus/bus_waiter.h"
#include "src/quit/handshake.h"
#include "src/windows/windows.h"

namespace velto::system_quit {

// Saves the open windows; returns once every window has answered or run out
// of time. Bound to the application's QuitState and windows.
using SaveSessions = std::function<void()>;

// Asks every window to save and waits for the answers; neither reads nor sets
// the quitting flag. Blocks the calling thread.
void quit_on_session_end(quit::QuitState& state, Windows& windows);

// logind's `Inhibit` ("shutdown", "Velto", "Saves the open sessions", "delay").
host::base::Result<host::base::UniqueFd, std::string> hold_shutdown_inhibitor(GDBusConnection* connection);
// The portal's `CreateMonitor` with the empty window and
// {"session_handle_token": "velto"}.
host::base::Result<void, std::string> create_portal_monitor(GDBusConnection* connection);

// Holds a delay inhibitor; on `PrepareForShutdown` true saves, then releases
// it; on false (the shutdown was called off) takes a new one.
void logind_shutdown_watcher(const SaveSessions& save, const std::string& reason,
                             const dbus::BusLocation& bus = {dbus::BusKind::system, std::nullopt});
// Creates the portal's session monitor (again whenever the portal restarts,
// on a helper thread); on each query end (state 2) saves, then answers
// `QueryEndResponse`.
void portal_session_watcher(const SaveSessions& save, const std::string& reason,
                            const dbus::BusLocation& bus = {dbus::BusKind::session, std::nullopt});

// Starts the portal watcher ("logout"), then the logind watcher ("shutdown"),
// detached; they keep `state` and `windows` for as long as they run, which is
// the life of the process.
void start_session_end_watchers(std::shared_ptr<quit::QuitState> state, std::shared_ptr<Windows> windows);

}  // namespace velto::system_quit
