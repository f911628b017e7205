// This machine's host start: the listener on 127.0.0.1, a fresh token, the
// endpoint file "host.json" by which local clients find the host, the host's
// shared state with its accept and keeper threads, and the starter script
// "bin/velto" through which shells and other programs run this executable.
//
// Runs once, on the main thread, during start-up. The returned StartedHost
// keeps the host's threads alive for as long as it lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/base/result.h"
#include "src/app/text.h"
#include "src/host_links/host_state.h"

namespace velto::host {
class HostCore;
class HostServer;
}  // namespace velto::host

namespace velto::app {

struct StartedHost {
  std::filesystem::path endpoint_path;  // "host.json" in the Velto home
  std::string token;
  std::shared_ptr<host::HostCore> core;
  // The accept and keeper threads; shared so that StartedHost can be handed
  // around like the core.
  std::shared_ptr<host::HostServer> server;
  uint16_t port = 0;  // the listener's, on 127.0.0.1
};

// Opens the host and publishes it. A failure leaves the endpoint file as it
// was and starts no thread; a failure to write the starter script is only
// logged.
host::base::Result<StartedHost, ErrorText> start_host(
    std::optional<std::filesystem::path> shell_bootstrap_log_dir);

// How the windows' connection to this host finds its direct lane
// (host/direct_lane.h): by the ports of the connection, in this host only.
host_links::HostState::LaneFinder direct_lanes(const StartedHost& host);

// A fresh token: a random version-4 UUID as 32 lowercase hexadecimal digits.
std::string make_host_token();

// The endpoint file's content: compact JSON, "port" first.
std::string endpoint_text(uint16_t port, const std::string& token);

}  // namespace velto::app
