// The pairing service: the one object through which the application takes part in the peer-to-peer
// network. It owns the desired configuration, the running endpoint with its nearby machines and its
// open-for-pairing window, the exchanges' shared core (answers, paired machines, served host connections,
// listener), and the rule that makes the endpoint run exactly while pairing is enabled and either a machine
// is paired or the window is open. `PairingState` is the managed state around it, with the windows that
// keep this machine open for pairing.
//
// Threads: every operation runs on the caller's task; the follow-up task, the window timer, the accept loop,
// the nearby task and one task per incoming connection run through the `spawn` function the service is given
// (the blocking pool: they wait on the network or on users). Locks, in this order: `PairingState`'s window
// labels, `endpoint_gate`, `lifecycle_lock`, `pairing_lock`, then the short locks (configuration, running
// endpoint, paired machines, pending answers, host links), which are never held across a wait.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "src/pairing/core.h"
#include "src/pairing/endpoint.h"
#include "src/pairing/handshake.h"
#include "src/pairing/pairing_error.h"

namespace velto::pairing {

inline constexpr std::string_view discovery_service_name = "velto";
inline constexpr size_t max_user_data_bytes = 245;

struct PairingConfig {
  std::optional<std::string> relay;
  bool nearby = true;
  // Certificate authorities (a PEM file) that the relay's certificate may come from besides the system's.
  std::optional<std::string> relay_ca_file;
};

struct NearbyMachine {
  EndpointId id{};
  std::string name;
  bool operator==(const NearbyMachine&) const = default;
};

// What `pairing_state` shows.
struct PairingView {
  std::optional<EndpointId> invitation;      // while running with a relay
  std::optional<std::string> relay_problem;  // while running with a relay that does not connect: why
  PairedList machines;
  std::optional<uint64_t> closes_in_ms;  // while open for pairing
  std::vector<NearbyMachine> nearby;     // while open for pairing, by id
};

// Whether `text` is an absolute URL, as a relay address must be.
bool is_absolute_url(std::string_view text);

class PairingService : public std::enable_shared_from_this<PairingService> {
 public:
  using Spawn = std::function<void(std::function<void()>)>;

  struct Options {
    PairingTimeouts timeouts{};
    std::chrono::steady_clock::duration window = std::chrono::seconds{300};
  };

  static std::shared_ptr<PairingService> create(std::filesystem::path dir,
                                                std::shared_ptr<host::HostCore> host,
                                                std::shared_ptr<PairingListener> listener,
                                                EndpointBinder bind, Spawn spawn, Options options);
  static std::shared_ptr<PairingService> create(std::filesystem::path dir,
                                                std::shared_ptr<host::HostCore> host,
                                                std::shared_ptr<PairingListener> listener,
                                                EndpointBinder bind, Spawn spawn) {
    return create(std::move(dir), std::move(host), std::move(listener), std::move(bind), std::move(spawn),
                  {});
  }

  PairingCore& core() { return m_core; }
  PairingResult<PairedList> paired_machines_snapshot() { return m_core.paired_machines_snapshot(); }

  // The running endpoint, and the relay it was built with; none while it does not run.
  std::shared_ptr<PeerEndpoint> current_endpoint();
  std::optional<std::string> current_relay();
  // The running endpoint only while this machine is open for pairing.
  std::shared_ptr<PeerEndpoint> endpoint_if_open();

  // Starts the task that makes the endpoint follow the configuration; returns at once.
  void spawn_endpoint_follow();
  // With `lifecycle_lock` held.
  PairingStatus reconcile();
  PairingStatus open_window();
  // Closes the window; with a deadline only the window of that deadline.
  void close_window(std::optional<Clock::time_point> deadline);
  void stop_endpoint();
  // Disables pairing and stops the endpoint; on exit and for `pairing_disable`.
  void pairing_shutdown();

  std::mutex& lifecycle_lock() { return m_lifecycle_lock; }

  // The commands.
  PairingResult<PairingView> state();
  PairingStatus enable(std::optional<std::string> relay,
                       std::optional<std::string> relay_ca_file = std::nullopt);
  void answer(uint64_t id, bool confirmed);
  PairingStatus rename(std::string_view id, std::string_view name);
  PairingResult<PairedMachine> pair(std::string_view id, std::function<void(const PairRequest&)> on_request);
  PairingResult<bool> remove(std::string_view id);

  // Runs the responder or serves a host connection for one incoming connection of the endpoint `own`.
  void handle_incoming_connection(std::unique_ptr<IncomingConnection> incoming, const EndpointId& own);

 private:
  struct TaskHandle;  // an abortable task's shared flag
  struct RunningEndpoint {
    std::optional<std::string> relay;
    std::map<EndpointId, std::string> nearby;
    std::shared_ptr<TaskHandle> nearby_task;
    std::shared_ptr<TaskHandle> window_timer;
    std::shared_ptr<PeerEndpoint> endpoint;
    std::optional<Clock::time_point> open_until;
    std::optional<std::string> relay_ca_file;
  };

  PairingService(std::filesystem::path dir, std::shared_ptr<host::HostCore> host,
                 std::shared_ptr<PairingListener> listener, EndpointBinder bind, Spawn spawn,
                 Options options);

  PairingStatus bind_pairing_endpoint(const PairingConfig& config);
  void accept_connections(std::shared_ptr<PeerEndpoint> endpoint);
  void run_nearby(std::shared_ptr<PeerEndpoint> endpoint, std::shared_ptr<TaskHandle> task);
  void run_window_timer(Clock::time_point deadline, std::shared_ptr<TaskHandle> task);
  void serve_host_connection(const std::shared_ptr<AcceptedConnection>& connection);

  PairingCore m_core;
  EndpointBinder m_bind;
  Spawn m_spawn;
  Options m_options;
  std::shared_mutex m_endpoint_gate;
  std::mutex m_lifecycle_lock;
  host::base::Guarded<std::optional<PairingConfig>> m_config;
  std::mutex m_running_mutex;
  std::optional<RunningEndpoint> m_running;
};

// The managed state: the window labels that keep this machine open for pairing, and the service, absent for
// the whole run when this machine's host could not be opened.
class PairingState {
 public:
  explicit PairingState(std::shared_ptr<PairingService> service) : m_service{std::move(service)} {}

  const std::shared_ptr<PairingService>& service() const { return m_service; }

  // The window `label` asks for this machine to be open for pairing, or no longer does.
  PairingStatus set_pairing_open(const std::string& label, bool open);

 private:
  std::mutex m_opening_mutex;
  std::set<std::string> m_opening_windows;
  std::shared_ptr<PairingService> m_service;
};

}  // namespace velto::pairing
