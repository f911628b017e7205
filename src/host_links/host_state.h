// HostState: the application's registry of host connections and of what ties
// a terminal to a window. It holds the connection to this machine's host, the
// connections to paired machines' hosts, the route of every terminal that a
// window shows, the read-only streams that windows watch, the output channel
// of every stream and the path watches. Nothing of it is stored: a restart
// begins with empty tables.
//
// Thread-safe. Every table has its own lock, held briefly and never across
// I/O. Lock order: routes before taken-over and displaced routes; the connect
// lock before the local slot; the output channels, the watch routes, the path
// watches and the paired machines each alone. Events are emitted and channel
// messages sent only after the locks are released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/base/guarded.h"
#include "src/host_links/app_handle.h"
#include "src/host_links/command_error.h"
#include "src/host_links/connection_threads.h"
#include "src/host_links/host_connection.h"
#include "src/host_links/output_channel.h"

namespace velto::host_links {

// A terminal that a window shows and owns (spawned or attached by it).
struct TerminalRoute {
  std::string window;
  std::optional<std::string> host;  // none: this machine
  uint64_t serial = 0;              // the connection that carries the terminal
  uint64_t stream = 0;              // the output stream opened for it
  bool operator==(const TerminalRoute&) const = default;
};

// A read-only stream (a watch) of a terminal.
struct WatchRoute {
  std::string terminal_id;
  std::string window;
  std::optional<std::string> host;
  uint64_t serial = 0;
  uint64_t stream = 0;
  bool operator==(const WatchRoute&) const = default;
};

// A watched path of a terminal's machine.
struct PathWatch {
  std::string terminal_id;
  std::optional<std::string> host;
  ChannelPtr on_change;
  uint64_t serial = 0;
  std::string window;  // the window that asked for it; its watches go when it closes
};

struct RouteTables {
  host::base::Guarded<std::map<std::string, TerminalRoute, std::less<>>> routes;
  // Terminals whose route was given up because another client took them,
  // with the window that still gets their events.
  host::base::Guarded<std::map<std::string, std::string, std::less<>>> taken_over;
  // Routes pushed aside by a registration not yet committed, by its stream.
  host::base::Guarded<std::map<uint64_t, std::optional<TerminalRoute>>> displaced;
  host::base::Guarded<std::map<uint64_t, WatchRoute>> watches;
};

// The part of the host state that every event sink holds too: it outlives
// the connections that refer to it.
struct HostShared {
  explicit HostShared(std::shared_ptr<AppHandle> handle) : app{std::move(handle)} {}

  std::shared_ptr<AppHandle> app;
  RouteTables tables;
  std::atomic<uint64_t> next_stream{1};
  host::base::Guarded<std::map<uint64_t, OutputChannel>> channels;
  std::atomic<uint64_t> next_watch{1};
  host::base::Guarded<std::map<uint64_t, PathWatch>> path_watches;

  // Removes the stream's output channel; later output of it is dropped.
  void forget_terminal(uint64_t stream);
};

// The route of a registration that the host has not accepted yet. Dropped
// without `commit`, it puts back the route it displaced.
class TerminalRegistration {
 public:
  TerminalRegistration(std::shared_ptr<HostShared> shared, std::string terminal_id, uint64_t stream)
      : m_shared{std::move(shared)}, m_terminal_id{std::move(terminal_id)}, m_stream{stream} {}
  TerminalRegistration(TerminalRegistration&& other) noexcept
      : m_shared{std::move(other.m_shared)},
        m_terminal_id{std::move(other.m_terminal_id)},
        m_stream{other.m_stream} {}
  TerminalRegistration& operator=(TerminalRegistration&&) = delete;
  TerminalRegistration(const TerminalRegistration&) = delete;
  TerminalRegistration& operator=(const TerminalRegistration&) = delete;
  ~TerminalRegistration() { rollback(); }

  // The host accepted: the new route stays.
  void commit();

 private:
  void rollback();

  std::shared_ptr<HostShared> m_shared;
  std::string m_terminal_id;
  uint64_t m_stream = 0;
};

// How a paired machine is reached.
enum class Way : uint8_t { direct, relay };

// What a dial of a paired machine leaves behind besides the connection (the
// peer-to-peer connection that carries its stream).
class PeerHold {
 public:
  virtual ~PeerHold() = default;
  virtual void hang_up() = 0;
};

struct RemoteEntry {
  HostConnectionPtr connection;
  uint32_t dialing = 0;  // dials under way
  uint64_t attempt = 0;  // raised by a disconnect, so that a dial under way enters nothing
  std::shared_ptr<PeerHold> peer;
  std::optional<bool> status_shared;  // unknown until the machine says
  std::vector<std::string> profiles;  // offered profile names, sorted
  std::optional<std::string> default_profile;
  std::optional<Way> way;
  // Dials of the machine take turns on it, each for its whole attempt.
  std::shared_ptr<std::mutex> dial_lock = std::make_shared<std::mutex>();
  // The system its host named in its hello.
  std::string os;
};

// A paired machine's entry as windows see it (`host_connections`).
struct RemoteState {
  bool connected = false;  // else connecting
  std::optional<bool> status_shared;
  std::vector<std::string> profiles;
  std::optional<Way> way;

  nlohmann::ordered_json to_json() const;
};

// Connected when the entry holds a connection, connecting while a dial is
// under way, else nothing.
std::optional<RemoteState> summarize(const RemoteEntry& entry);

bool connections_differ(const std::optional<RemoteState>& before, const std::optional<RemoteState>& after);

using PairedMachines = std::map<std::string, RemoteEntry, std::less<>>;

// A live connection with its host (none: this machine).
struct ConnectedHost {
  std::optional<std::string> host;
  HostConnectionPtr connection;
};

class HostState : public std::enable_shared_from_this<HostState> {
 public:
  // `local_failure` is why this machine's host could not be opened at start,
  // none when it started. Without a notifier, "host-connections-changed" goes
  // to every window with a null payload.
  static std::shared_ptr<HostState> create(std::shared_ptr<AppHandle> app,
                                           std::optional<std::string> local_failure,
                                           std::function<void()> connections_changed = {});

  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;
  // Ends every connection still served and joins its threads.
  ~HostState();

  const std::shared_ptr<HostShared>& shared() const noexcept { return m_shared; }
  AppHandle& app() const noexcept { return *m_shared->app; }
  ConnectionThreads& threads() noexcept { return m_threads; }
  const std::optional<std::string>& local_failure() const noexcept { return m_local_failure; }

  // The local connection when it exists and is not closed.
  HostConnectionPtr live_local_connection() const;
  // The paired machine's open connection, else "notConnected".
  CommandResult<HostConnectionPtr> remote_connection(std::string_view machine) const;
  // The live connection of that host with that serial, else "connectionLost".
  CommandResult<HostConnectionPtr> connection_for(const std::optional<std::string>& host,
                                                  uint64_t serial) const;

  // Routes the terminal, displacing the route it had on the same host. A
  // terminal routed to another host gives "unexpectedReply".
  CommandResult<TerminalRegistration> register_terminal(const std::string& terminal_id, TerminalRoute route);
  void forget_terminal(uint64_t stream) { m_shared->forget_terminal(stream); }
  // A new output channel for output of `host`; its stream id.
  uint64_t add_output_channel(std::optional<std::string> host, ChannelPtr channel);

  // The terminal's route when the calling window owns it, else the host error
  // "sessionNotFound".
  CommandResult<TerminalRoute> terminal_route(std::string_view terminal_id, std::string_view window) const;
  // The calling window's watch route of the terminal.
  std::optional<WatchRoute> watch_route(std::string_view terminal_id, std::string_view window) const;
  // terminal_route, then connection_for with the route's host and serial.
  CommandResult<std::pair<TerminalRoute, HostConnectionPtr>> route_connection(std::string_view terminal_id,
                                                                              std::string_view window) const;
  std::optional<WatchRoute> remove_watch_route(uint64_t stream);
  // Removes and gives the calling window's watch route of the terminal.
  std::optional<WatchRoute> take_watch_route(std::string_view terminal_id, std::string_view window);

  // Runs `fn` on the paired machines' table under its lock.
  template <class F>
  decltype(auto) with_paired_machines(F&& fn) {
    return m_paired.with(std::forward<F>(fn));
  }
  template <class F>
  decltype(auto) with_paired_machines(F&& fn) const {
    return m_paired.with(std::forward<F>(fn));
  }
  // The entry of a paired machine, made empty when there is none.
  static RemoteEntry& insert_remote_entry(PairedMachines& machines, std::string_view machine);

  // Every paired machine whose entry holds a connection, in the table's
  // order, then this machine's connection; nothing is opened.
  std::vector<ConnectedHost> connected_hosts() const;

  void notify_connections_changed() const;

  // Finds, in the host that runs in this process, the direct lane of the
  // connection between these two loopback ports (host/direct_lane.h); none
  // when that host has no such client.
  using LaneFinder =
      std::function<std::shared_ptr<host::DirectLane>(uint16_t local_port, uint16_t host_port)>;
  // Set once, before this machine's connection is first made.
  void set_lane_finder(LaneFinder finder);

  // The loss callback of a connection of `host`: the end of the connection
  // with `serial`. Does nothing once the state is gone.
  static LossCallback loss_callback(std::weak_ptr<HostState> state, std::optional<std::string> host);
  void on_connection_closed(const std::optional<std::string>& host, uint64_t serial, bool lost);

 private:
  friend CommandResult<HostConnectionPtr> connect_local_host(HostState& state);

  HostState(std::shared_ptr<AppHandle> app, std::optional<std::string> local_failure,
            std::function<void()> connections_changed);

  std::optional<std::string> m_local_failure;
  host::base::Guarded<HostConnectionPtr> m_local;
  std::mutex m_connect_mutex;
  LaneFinder m_lane_finder;  // under m_connect_mutex
  host::base::Guarded<PairedMachines> m_paired;
  std::function<void()> m_connections_changed;
  std::shared_ptr<HostShared> m_shared;
  // Last, so that it goes first: the threads are joined before the tables
  // that they reach are taken down.
  ConnectionThreads m_threads;
};

// The connection to this machine's host, opened when there is none or the
// one there is closed. A host that does not greet within a few seconds fails
// the attempt with connectFailed.
CommandResult<HostConnectionPtr> connect_local_host(HostState& state);

// None: this machine's connection (opened when needed); a machine id: that
// paired machine's open connection.
CommandResult<HostConnectionPtr> connection_for_host(HostState& state,
                                                     const std::optional<std::string>& host);

}  // namespace velto::host_links
