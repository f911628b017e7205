// The run events of the windowed application: an exit request, which background mode turns down when the
// last window has closed (never an exit that carries a code: the quit's and the updater's restart), and the
// final exit, on which the exit sequence ends what the application started: pairing, the host connections,
// this machine's host with its endpoint file and terminals, and the store, checkpointed and closed.
//
// Main thread, inside the event loop.
#pragma once

#include "src/shell/application.h"

namespace velto::app {

void on_run_event(shell::Application& app, shell::RunEvent& event);

// The exit sequence alone; it runs once.
void run_exit_sequence(shell::Application& app);

}  // namespace velto::app
