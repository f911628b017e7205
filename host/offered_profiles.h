// The shell profiles that a local Velto offers paired machines: replacing the
// offer, telling every paired machine what is offered, and choosing the
// profile of a paired machine's `startShell`.
//
// Any request thread. Lock order: the offer before the client table; the
// offer's lock is never held while a shell starts.
#pragma once

#include <filesystem>
#include <string>

#include "host/base/result.h"
#include "host/client_entry.h"
#include "host/host_core.h"
#include "host/sessions.h"
#include "host/wire/events.h"
#include "host/wire/host_error.h"
#include "host/wire/requests.h"
#include "host/wire/spawn_options.h"

namespace velto::host {

// The event that tells a paired machine what is offered: the names in order
// and the default, nothing when nothing is offered.
wire::event::ProfilesOffered profiles_offered_event(const OfferedProfiles& offer);

// `offerProfiles`: the caller's offer replaces the last one, and every paired
// machine is told.
void offer_profiles(HostCore& core, const ClientEntry& caller, wire::request::OfferProfiles request);

// Queues `profilesOffered` for every client of a paired machine.
void broadcast_offered_profiles(HostCore& core);

// What a paired machine's new shell starts with.
struct OfferedShellStart {
  wire::SpawnOptions options;  // a new terminal id, 80 by 24, the chosen profile
  std::filesystem::path integration_dir;
  MachineOwner owner;  // the asking machine, for good
};

// The checks and choices of `startShell` before the shell starts: refused to
// local clients, `newShellsOff` without an offer, the profile by name (the
// request's, else the offer's default, else the first), its integration
// directory, a session token of its own in its environment and the working
// directory when the request names an existing one.
base::Result<OfferedShellStart, wire::HostError> prepare_offered_shell(
    HostCore& core, const ClientEntry& caller, const wire::request::StartShell& request);

// `startShell`: prepares the start, then starts the shell, shown nowhere and
// owned by the asking machine; gives the new terminal's id.
base::Result<std::string, wire::HostError> start_offered_shell(HostCore& core, const ClientEntry& caller,
                                                               const wire::request::StartShell& request);

}  // namespace velto::host
