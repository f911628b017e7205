// The windowed application's start: the window shell with its plugins, the managed states, the window-event
// handler and the IPC command dispatcher; then the event loop on the main thread, which runs the set-up step
// once it is ready (this machine's host, sleep prevention, the main window) and the exit sequence at the end.
//
// A later start while one runs hands itself to the running application over the session bus and ends.
// SIGINT, SIGTERM and SIGHUP end the application as an exit request with code 0 does, once the windows have
// saved (a second signal does not wait for them).
//
// Main thread, for the life of the process.
#pragma once

#include "src/app/cli.h"

namespace velto::app {

// Runs the application until it exits; the result is the exit code.
int run(const Cli& cli);

}  // namespace velto::app
