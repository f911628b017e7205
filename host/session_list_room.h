// Room in the session list: the reply to `listSessions` carries every
// terminal of the host in one frame, so the host keeps the terminals' share of
// that frame within it. Each terminal is counted at the most its description
// could take for any client (other clients' names and machines at their
// longest, the largest size and version), so a list built from the table
// always fits, whoever asks and whatever changes meanwhile that the count
// does not cover. A spawn or a placement that would leave no room is refused.
//
// Pure apart from the table it reads; any thread may call these with the
// session table's lock held where a `SessionTable` is passed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/sessions.h"
#include "host/wire/placement.h"
#include "host/wire/spawn_options.h"

namespace velto::host {

// Longest client name the host keeps from a hello; the name is shown to other
// clients in their session lists.
inline constexpr size_t max_client_name_bytes = 256;

// The name cut to its first `max_client_name_bytes` bytes, at a character
// boundary.
std::optional<std::string> bounded_client_name(std::optional<std::string> name);

// What one terminal may take of the session list reply at most.
size_t session_list_share(std::string_view terminal_id, const wire::ShellProfile& profile,
                          const wire::SessionPlacement& placement);

// The bytes of a session list reply that terminals may share.
size_t session_list_room();

// Whether a terminal of `share` bytes fits beside the others of the table;
// `replacing` names a terminal of the table whose share it would replace.
bool session_list_has_room(const SessionTable& table, size_t share, std::string_view replacing = {});

}  // namespace velto::host
