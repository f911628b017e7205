// The request dispatcher: one table that says, for every kind of request,
// where it runs (inline on the client's connection thread, in arrival order, or
// on a thread of its own) and whether a client of a paired machine may send
// it; and `handle_request`, which carries one request out for one client and
// returns its response or error.
//
// Any thread may call these: the connection thread for inline requests, a
// request thread for the others.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "host/base/result.h"
#include "host/client_entry.h"
#include "host/host_core.h"
#include "host/wire/host_error.h"
#include "host/wire/requests.h"
#include "host/wire/responses.h"

namespace velto::host {

using HandlerResult = base::Result<wire::Response, wire::HostError>;

enum class Runs : uint8_t {
  inline_,     // on the connection thread, in arrival order (input, order, quick table work)
  own_thread,  // on a request thread while the client has fewer than 16 (spawns, processes, files)
};

enum class Callers : uint8_t {
  anyone,
  this_machine,  // refused to clients of a paired machine
};

struct Route {
  std::string_view tag;
  Runs runs;
  Callers callers;
};

// One row per member of `wire::Request`, in the union's order.
inline constexpr std::array routes{
    Route{"ptySpawn", Runs::own_thread, Callers::this_machine},
    Route{"ptyAttach", Runs::own_thread, Callers::anyone},
    Route{"ptyWatch", Runs::own_thread, Callers::anyone},
    Route{"ptyUnwatch", Runs::inline_, Callers::anyone},
    Route{"ptyStopReadAlong", Runs::inline_, Callers::anyone},
    Route{"ptyFollow", Runs::inline_, Callers::anyone},
    Route{"offerProfiles", Runs::inline_, Callers::this_machine},
    Route{"startShell", Runs::own_thread, Callers::anyone},
    Route{"ptyPlace", Runs::inline_, Callers::anyone},
    Route{"ptyWrite", Runs::inline_, Callers::anyone},
    Route{"ptyLineEditorAction", Runs::own_thread, Callers::anyone},
    Route{"ptyResize", Runs::inline_, Callers::anyone},
    Route{"ptyKill", Runs::own_thread, Callers::anyone},
    Route{"ptyAck", Runs::inline_, Callers::anyone},
    Route{"ptyReplayed", Runs::inline_, Callers::anyone},
    Route{"windowClosed", Runs::inline_, Callers::anyone},
    Route{"paneClosed", Runs::own_thread, Callers::anyone},
    Route{"listSessions", Runs::inline_, Callers::anyone},
    Route{"getSession", Runs::inline_, Callers::anyone},
    Route{"processTree", Runs::own_thread, Callers::anyone},
    Route{"terminateProcess", Runs::own_thread, Callers::anyone},
    Route{"terminateForegroundJob", Runs::own_thread, Callers::anyone},
    Route{"listShells", Runs::own_thread, Callers::this_machine},
    Route{"installShellIntegration", Runs::own_thread, Callers::this_machine},
    Route{"followStatus", Runs::inline_, Callers::anyone},
    Route{"statuses", Runs::inline_, Callers::anyone},
    Route{"shareStatus", Runs::inline_, Callers::this_machine},
    Route{"ask", Runs::inline_, Callers::this_machine},
    Route{"answer", Runs::inline_, Callers::anyone},
    Route{"ownPrompts", Runs::inline_, Callers::this_machine},
    Route{"disownPrompts", Runs::inline_, Callers::this_machine},
    Route{"run", Runs::inline_, Callers::anyone},
    Route{"readTextFile", Runs::own_thread, Callers::anyone},
    Route{"listDir", Runs::own_thread, Callers::anyone},
    Route{"watchPath", Runs::own_thread, Callers::anyone},
    Route{"unwatchPath", Runs::own_thread, Callers::anyone},
    Route{"unknown", Runs::inline_, Callers::anyone},
};

const Route& route_of(const wire::Request& request);
inline bool runs_inline(const wire::Request& request) {
  return route_of(request).runs == Runs::inline_;
}

// Carries out one request of one client. Never waits for another client.
HandlerResult handle_request(HostCore& core, const ClientEntry& caller, wire::Request request);

// A `run` with a request id: its reply is queued when the command ends, or at
// once when its terminal is unknown.
void run_with_reply(HostCore& core, const ClientEntry& caller, uint64_t request_id, wire::request::Run run);

}  // namespace velto::host
