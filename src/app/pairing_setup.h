// Pairing in the application: the managed `PairingState` that the set-up step makes (with a pairing service
// only when this machine's host runs and the Velto home is known), the listener that turns the service's news
// into window events, and what the window events and the exit do with it.
//
// Main thread for the set-up; the listener is called from the service's tasks.
#pragma once

#include <memory>
#include <string>

#include "src/app/pending_states.h"
#include "src/pairing/service.h"
#include "src/shell/application.h"

namespace velto {
class Windows;
}

namespace velto::host_links {
class HostState;
}

namespace velto::app {

// The pairing state for this run: `host_start` without a started host leaves it without a service.
std::shared_ptr<pairing::PairingState> make_pairing_state(shell::Application& app,
                                                          const HostStart& host_start,
                                                          std::shared_ptr<Windows> windows,
                                                          std::weak_ptr<host_links::HostState> host_state);

// On exit: disables pairing and stops the endpoint, to completion, on the calling thread.
void shut_pairing_down(shell::Application& app);

}  // namespace velto::app
