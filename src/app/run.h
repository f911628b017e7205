// The windowed application's start. Until the window shell exists, the
// application runs without a window: it starts this machine's terminal host,
// the starter script, sleep prevention and the paste clean-up, and then waits
// on the main thread for SIGINT, SIGTERM or SIGHUP, so that clients can reach
// the host for as long as it runs.
#pragma once

#include "src/app/cli.h"

namespace velto::app {

// Runs the application until a signal ends it; the result is the exit code.
int run(const Cli& cli);

}  // namespace velto::app
