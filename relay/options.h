// The relay's settings and its command line: every limit has an option, so
// that an operator can size a relay and a test can lower them.
//
// Pure: no I/O beyond what `parse_command_line` is given.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "src/p2p/relay_protocol.h"

namespace velto::relay_server {

struct Options {
  std::string listen_host = "::";
  uint16_t listen_port = p2p::relay::k_default_port;
  uint16_t discovery_port = p2p::relay::k_discovery_port;
  std::string certificate_file;
  std::string key_file;
  std::string allow_file;  // empty: every endpoint that proves its id

  // Authenticated endpoints, in all and from one source (an IPv4 address, or
  // an IPv6 /64, which one machine usually has whole).
  size_t max_endpoints = 1024;
  size_t max_endpoints_per_source = 32;
  // Connections still in their greeting (TLS handshake, challenge, proof).
  size_t max_greetings = 256;
  size_t max_greetings_per_source = 16;
  std::chrono::milliseconds greeting_limit{10'000};

  // Bytes waiting to be sent: to one endpoint, to the endpoints of one
  // source together, and in all. Beyond them packets are dropped (QUIC sends
  // what is lost again, slower).
  size_t queue_limit = 2 * 1024 * 1024;
  size_t source_queue_limit = 8 * 1024 * 1024;
  size_t total_queue_limit = 256 * 1024 * 1024;
  // The kernel's send buffer of an endpoint's socket, fixed: left to grow, it
  // would hold megabytes for a receiver that never reads, outside every count above.
  size_t socket_buffer = 512 * 1024;
  uint64_t rate_limit = 64ull * 1024 * 1024;  // bytes per second one endpoint may send
  uint64_t burst = 8ull * 1024 * 1024;
};

// What the command line asks for: serve with these options, or end at once
// with this exit code after printing `text` (to standard output for
// exit code 0, to standard error otherwise).
struct Exit {
  int code = 0;
  std::string text;
};
using CommandLine = std::variant<Options, Exit>;

CommandLine parse_command_line(int argc, const char* const* argv);

// Lowers the connection caps so that endpoints and greetings together fit in
// `descriptors` (the soft limit of open files), less what the relay keeps for
// itself; true when they were lowered.
bool fit_to_descriptors(Options& options, uint64_t descriptors);

const char* version_text();

}  // namespace velto::relay_server
