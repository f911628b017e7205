// The run events of the windowed application: an exit request, which the application lets through (background
// mode, which would keep it running when its last window closes, comes with its own module), and the final
// exit, on which the exit sequence ends what the application started: this machine's host withdraws its
// endpoint file and ends its terminals, and the store is checkpointed and closed.
//
// Main thread, inside the event loop.
#pragma once

#include "src/shell/application.h"

namespace velto::app {

void on_run_event(shell::Application& app, shell::RunEvent& event);

// The exit sequence alone; it runs once.
void run_exit_sequence(shell::Application& app);

}  // namespace velto::app
