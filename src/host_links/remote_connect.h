// Dialling a paired machine's host: reaching the machine through this
// machine's peer-to-peer endpoint with the protocol "velto/host/1",
// accepting the stream that its host opens, greeting the host over it exactly
// as over the local socket, and registering the connection in HostState
// under the machine's id, where every host and terminal command that names
// the machine finds it.
//
// `connect_remote_host` blocks for the whole attempt (at most 20 seconds of
// network work); run it on the blocking pool. Attempts for one machine take
// turns on its dial lock; `disconnect_host` cancels the one under way.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/host_links/command_error.h"
#include "src/host_links/host_state.h"
#include "src/p2p/endpoint.h"

namespace velto::host_links {

inline constexpr std::string_view host_protocol = "velto/host/1";

// The other machine closes a host connection of a machine it does not count
// as paired with this code; this side hangs up with code 0 "hung up".
inline constexpr uint64_t close_refused_code = 1;
inline constexpr uint64_t close_hung_up_code = 0;
inline constexpr std::string_view close_hung_up_reason = "hung up";

struct PairedMachineRecord {
  std::string name;
  p2p::EndpointId id;
};

// What a dial needs of the pairing service.
class PairingAccess {
 public:
  struct Running {
    std::shared_ptr<p2p::Endpoint> endpoint;
    std::optional<std::string> relay;  // the relay the endpoint was built with
  };
  virtual ~PairingAccess() = default;
  // The running endpoint; none while pairing is off.
  virtual std::optional<Running> running_endpoint() = 0;
  // The paired machines in file order; a file that cannot be read is an
  // "internal" error with its text.
  virtual CommandResult<std::vector<PairedMachineRecord>> paired_machines() = 0;
};

struct HostInfo {
  std::string os;
};

struct RemoteDialOptions {
  // For the connection and the host's stream together.
  std::chrono::milliseconds limit{20000};
};

// The connection to the paired machine `id` (its endpoint id text: 64
// hexadecimal digits or base32), opened unless it is there already; the
// system its host runs.
CommandResult<HostInfo> connect_remote_host(HostState& state, PairingAccess& pairing, std::string_view id,
                                            const RemoteDialOptions& options = {});

}  // namespace velto::host_links
