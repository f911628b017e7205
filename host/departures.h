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
  // Its connection broke without a goodbye, and its machine may come back:
  // the terminals it shows stay shown by it, their streams closed, until a
  // later departure without this mark (the end of the grace) or a client of
  // the same machine that takes them up again.
  bool keeps_shown = false;
};
struct MachineDeparted {
  std::string machine;  // the paired machine's endpoint id in text form
};
using Departure = std::variant<WindowClosed, ClientDeparted, MachineDeparted>;

// Whether a window recorded in a terminal goes with the departure. A machine
// matches no window: it leaves only as an owner.
bool departure_matches(const Departure& departure, const ClientWindow& window);

// Records the tombstone, prunes the departed party from every terminal, ends
// the terminals it owned and tells the session-list listeners once. A machine
// that departs also loses what its lost clients still held. Never fails.
void session_departure(HostCore& core, const Departure& departure);

// A paired machine's client whose connection broke without a goodbye: held
// for the host's grace (what it shows stays shown), then departed as usual.
// Departs at once when the host keeps no grace or cannot hold one more.
void lost_client_departure(HostCore& core, uint64_t client);

// The application's exit: waits for the departure threads, then takes every
// terminal out of the table and ends it, which kills its shell. When it
// returns no departure thread runs any more and the table is empty.
void end_host_sessions(HostCore& core);

}  // namespace velto::host
