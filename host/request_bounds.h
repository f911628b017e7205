// Bounds on the texts of a request that the host keeps and later echoes or
// lists to other clients (terminal ids, window labels, prompt sessions, a
// terminal's placement). Without them one client could make every other
// client's session list, or an event to the application, larger than a frame
// may be, and so cut those clients off.
//
// Pure: no locks, no I/O; called by the connection thread before a request
// runs.
#pragma once

#include <cstddef>
#include <optional>

#include "host/wire/host_error.h"
#include "host/wire/requests.h"

namespace velto::host {

// Longest terminal id, window label or prompt session a request may name.
inline constexpr size_t max_id_bytes = 256;
// Largest placement of one terminal, as JSON.
inline constexpr size_t max_placement_bytes = 64 * 1024;

// An invalidRequest error naming the first text over its bound; none when the
// request is within every bound.
std::optional<wire::HostError> overlong_text_in(const wire::Request& request);

}  // namespace velto::host
