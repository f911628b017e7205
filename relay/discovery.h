// Address discovery: a UDP probe is answered with the address and port it
// came from, from the address it was sent to.
//
// The relay's one thread; never waits.
#pragma once

#include <cstddef>

namespace velto::relay_server {

// Enables the packet information the answers need on `udp_fd`.
void prepare_discovery_socket(int udp_fd);
// Answers up to `max` waiting probes; returns when the socket is empty.
void answer_probes(int udp_fd, size_t max);

}  // namespace velto::relay_server
