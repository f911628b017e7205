// Attaching, watching, following and reading along: the requests by which a
// client window shows a terminal (with the replay of its kept output), reads
// along with it, follows its state or lets go of it, and acknowledges what it
// has drawn.
//
// Who may take a terminal: a window on the owner's side (a local window for a
// terminal a local window opened, the owning machine for one a paired machine
// started) may always take it; any other client may take it only from the
// owner's side or from nobody, never from another borrower, unless that
// borrower is an earlier connection of its own machine (one that broke).
//
// Request threads and the client's connection thread call these (attach and
// watch run on request threads; the rest inline, acknowledgements in order).
// Attach and watch hold the session table's lock and then the terminal's for
// the whole change; the others take the terminal's lock after a look-up.
#pragma once

#include <vector>

#include "host/base/result.h"
#include "host/client_entry.h"
#include "host/host_core.h"
#include "host/kept_output.h"
#include "host/shared_session.h"
#include "host/wire/host_error.h"
#include "host/wire/requests.h"
#include "host/wire/responses.h"

namespace velto::host {

using AttachResult = base::Result<wire::Response, wire::HostError>;

// Queues the replay for a new stream, numbered from its next sequence number,
// the last piece marked; pieces are not counted in the window. Replay pending
// is true when a piece was sent, and false again when one could not be.
void send_replay(const Attachment& attachment, const std::vector<ReplayPiece>& pieces);

// "ptyAttach": the window shows the terminal and gets its kept output replayed.
AttachResult attach_terminal(HostCore& core, const ClientEntry& caller,
                             const wire::request::PtyAttach& request);
// "ptyWatch": the window reads along: the kept output replayed, then live.
AttachResult watch_terminal(HostCore& core, const ClientEntry& caller,
                            const wire::request::PtyWatch& request);
// "ptyUnwatch": the window stops reading along; nothing to stop is no error.
void unwatch_terminal(HostCore& core, const ClientEntry& caller, const wire::request::PtyUnwatch& request);
// "ptyStopReadAlong": the showing window ends every read-along stream and
// keeps those windows out until another window shows the terminal.
AttachResult stop_read_along(HostCore& core, const ClientEntry& caller,
                             const wire::request::PtyStopReadAlong& request);
// "ptyFollow": the window gets the terminal's view now and on every change.
AttachResult follow_terminal(HostCore& core, const ClientEntry& caller,
                             const wire::request::PtyFollow& request);
// "ptyAck": the client has drawn the stream's output up to seq.
void acknowledge_output(HostCore& core, const ClientEntry& caller, const wire::request::PtyAck& request);
// "ptyReplayed": the showing window has drawn its replay; a full-screen
// program is asked to draw its screen again.
void replay_drawn(HostCore& core, const ClientEntry& caller, const wire::request::PtyReplayed& request);

}  // namespace velto::host
