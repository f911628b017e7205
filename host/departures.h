// Departures of windows, clients and machines: the one routine that cleans
// every terminal of a party that went away, and ends the terminals it owned on
// a thread of its own, outside the session table's lock.
//
// `session_departure` runs on the thread that reports the departure (a
// connection thread, a request, or the pairing service); `end_host_sessions`
// on the application's main thread at exit.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "host/client_entry.h"
#include "host/host_core.h"

namespace velto::host {

struct WindowClosed {
  ClientWindow window;
};
struct ClientDeparted {
  uint64_t client = 0;
};
struct MachineDeparted {
  std::string machine;  // the paired machine's endpoint id in text form
};
using Departure = std::variant<WindowClosed, ClientDeparted, MachineDeparted>;

// Whether a window recorded in a terminal goes with the departure. A machine
// matches no window: it leaves only as an owner.
bool departure_matches(const Departure& departure, const ClientWindow& window);

// Records the tombstone, prunes the departed party from every terminal, ends
// the terminals it owned and tells the session-list listeners once. Never fails.
void session_departure(HostCore& core, const Departure& departure);

// The application's exit: waits for the departure threads, then takes every
// terminal out of the table and ends it, which kills its shell. When it
// returns no departure thread runs any more and the table is empty.
void end_host_sessions(HostCore& core);

}  // namespace velto::host
