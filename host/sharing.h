// What this machine's host shares with paired machines: the shell profiles a
// local Velto offers them, and the program statuses of its terminals, which a
// paired machine sees only while a local client shares them. Also the one
// road by which a changed program status reaches the clients that follow
// statuses.
//
// Request threads and the terminals' threads call these. Lock order:
// `offered_profiles` before the client table; `status_sharing` alone, released
// before anyone is told; the session table alone, then one terminal at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/client_entry.h"
#include "host/host_core.h"
#include "host/offered_profiles.h"
#include "host/sessions.h"
#include "host/wire/events.h"
#include "host/wire/program_status.h"
#include "host/wire/requests.h"

namespace velto::host {

// The terminal's status when it has program records, else none. Under the
// terminal's lock.
std::optional<wire::ProgramStatus> program_status_of(const Terminal& terminal, const TerminalState& state);

// Hands a changed status to every status follower but `except_client` (the
// client that shows the terminal, told already under the terminal's lock).
// Followers on paired machines get it only while some client shares.
void send_status_to_followers(HostCore& core, const wire::ProgramStatus& status, uint64_t except_client);

// Requests -----------------------------------------------------------------

// "followStatus": the caller follows program statuses from now on and is
// handed the current ones it may see.
void follow_status(HostCore& core, const ClientEntry& caller);
// "statuses": the current statuses the caller may see.
std::vector<wire::ProgramStatus> statuses_for(HostCore& core, const ClientEntry& caller);
// "shareStatus": a local client turns sharing with paired machines on or off.
void share_status(HostCore& core, const ClientEntry& caller, bool on);

}  // namespace velto::host
