// The windowed application's start. Until the window shell exists, the
// application runs without a window: it claims the single instance (a later
// launch is handed to it and ends), starts this machine's terminal host, the
// starter script, sleep prevention, the session-end watchers and the paste
// clean-up, and then runs the main loop until SIGINT, SIGTERM or SIGHUP, so
// that clients can reach the host for as long as it runs; the exit sequence
// then withdraws the endpoint file and ends the terminals.
#pragma once

#include "src/app/cli.h"

namespace velto::app {

// Runs the application until a signal ends it; the result is the exit code
// (0 also for a launch handed to the running instance).
int run(const Cli& cli);

}  // namespace velto::app
