#include "src/host_links/remote_connect.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "host/base/log.h"
#include "src/host_links/connection_threads.h"
#include "src/host_links/host_events.h"

namespace velto::host_links {

namespace wire = host::wire;

namespace {

constexpr std::string_view not_paired_text = "This machine is not paired with that machine (any more)";
constexpr std::string_view hung_up_text = "The connection was hung up";

CommandError hung_up_error() {
  return CommandError::make(AppCode::hung_up, std::string{hung_up_text});
}

CommandError unreachable(const std::string& name, std::string_view why) {
  return CommandError::make(
      AppCode::connect_failed,
      fmt::format("Could not reach {}: Velto must run there and be reachable ({})", name, why));
}

// The connection of one attempt, shared by the attempt and its guards.
struct DialSlot {
  std::mutex mutex;
  p2p::ConnectionPtr connection;
  bool hung_up = false;
};

// The attempt's hold on its dial: hanging up cancels the dial and closes a
// connection that came up with code 0 "hung up"; merely dropping the guard
// leaves both alone (the connection closes when its last handle goes).
class DialGuard final : public PeerHold {
 public:
  explicit DialGuard(std::shared_ptr<DialSlot> slot) : m_slot{std::move(slot)} {}
  void hang_up() override {
    p2p::ConnectionPtr connection;
    {
      std::scoped_lock lock{m_slot->mutex};
      m_slot->hung_up = true;
      connection = std::move(m_slot->connection);
    }
    if (connection) connection->close(close_hung_up_code, close_hung_up_reason);
  }

 private:
  std::shared_ptr<DialSlot> m_slot;
};

// The QUIC send half as the connection's writer: every write is on its way
// before the next one is taken.
class FlushingWriter final : public host::base::ByteWriter {
 public:
  explicit FlushingWriter(std::unique_ptr<p2p::SendStream> send) : m_send{std::move(send)} {}
  host::base::IoResult<size_t> write_some(std::span<const char> bytes) override {
    auto written = VELTO_TRY(m_send->write_some(bytes));
    VELTO_TRY_VOID(m_send->flush());
    return written;
  }

 private:
  std::unique_ptr<p2p::SendStream> m_send;
};

// The network part of the attempt: the connection and the stream that the
// other machine's host opens, within the limit.
CommandResult<p2p::BiStream> dial(p2p::Endpoint& endpoint, const p2p::PeerAddress& address, DialSlot& slot,
                                  const std::string& name, std::chrono::milliseconds limit) {
  const p2p::Deadline deadline = p2p::Clock::now() + limit;
  auto hung_up = [&] {
    std::scoped_lock lock{slot.mutex};
    return slot.hung_up;
  };
  auto started = endpoint.connect_start(address, host_protocol);
  // Just after a start the machine may not have been found on the network
  // yet: the dial waits for its address within its limit, in short slices so
  // that a hang-up ends the wait.
  while (!started && started.error().kind == p2p::ErrorKind::no_address && p2p::Clock::now() < deadline) {
    if (hung_up()) return connection_lost_error();
    endpoint.wait_for_address(address.id,
                              std::min(deadline, p2p::Clock::now() + std::chrono::milliseconds{250}));
    started = endpoint.connect_start(address, host_protocol);
  }
  if (!started && started.error().kind == p2p::ErrorKind::no_address)
    return unreachable(name, "no answer in time");
  if (!started) return unreachable(name, started.error().message);
  p2p::ConnectionPtr connection = std::move(started).value();
  {
    std::scoped_lock lock{slot.mutex};
    if (slot.hung_up) {
      connection->close(close_hung_up_code, close_hung_up_reason);
      return connection_lost_error();
    }
    slot.connection = connection;
  }
  auto cancelled = [&] {
    std::scoped_lock lock{slot.mutex};
    return slot.hung_up;
  };
  auto failed = [&](const p2p::Error& error) -> CommandError {
    if (cancelled()) return connection_lost_error();
    if (error.kind == p2p::ErrorKind::timed_out) return unreachable(name, "no answer in time");
    // The fault is on this machine's side: the relay it needs would not connect.
    if (error.kind == p2p::ErrorKind::relay_unusable)
      return CommandError::make(AppCode::connect_failed,
                                fmt::format("Could not reach {}: {}", name, error.message));
    auto closed = connection->close_info();
    if (closed && closed->by_peer && closed->application && closed->code == close_refused_code)
      return CommandError::make(AppCode::not_paired,
                                fmt::format("{} is not paired with this machine any more", name));
    return unreachable(name, error.message);
  };
  if (auto established = connection->wait_established(deadline); !established) {
    connection->close(close_hung_up_code, close_hung_up_reason);
    return failed(established.error());
  }
  auto stream = connection->accept_bi(deadline);
  if (!stream) {
    CommandError error = failed(stream.error());
    connection->close(close_hung_up_code, close_hung_up_reason);
    return error;
  }
  return std::move(stream).value();
}

// Raises the machine's dialling count for the attempt and lowers it again at
// the end, unless a disconnect reset the entry meanwhile.
class DialCount {
 public:
  DialCount(HostState& state, std::string machine) : m_state{state}, m_machine{std::move(machine)} {
    bool changed = m_state.with_paired_machines([&](PairedMachines& machines) {
      RemoteEntry& entry = HostState::insert_remote_entry(machines, m_machine);
      auto before = summarize(entry);
      ++entry.dialing;
      m_generation = entry.attempt;
      m_dial_lock = entry.dial_lock;
      return connections_differ(before, summarize(entry));
    });
    if (changed) m_state.notify_connections_changed();
  }
  ~DialCount() {
    bool changed = m_state.with_paired_machines([&](PairedMachines& machines) {
      RemoteEntry& entry = HostState::insert_remote_entry(machines, m_machine);
      auto before = summarize(entry);
      if (entry.attempt == m_generation && entry.dialing > 0) --entry.dialing;
      return connections_differ(before, summarize(entry));
    });
    if (changed) m_state.notify_connections_changed();
  }
  DialCount(const DialCount&) = delete;
  DialCount& operator=(const DialCount&) = delete;

  uint64_t generation() const noexcept { return m_generation; }
  std::mutex& dial_lock() const noexcept { return *m_dial_lock; }

 private:
  HostState& m_state;
  std::string m_machine;
  uint64_t m_generation = 0;
  std::shared_ptr<std::mutex> m_dial_lock;
};

// Runs `fn` on the machine's entry and tells the windows when its summary changed.
template <class F>
auto update_entry(HostState& state, const std::string& machine, F&& fn) {
  bool changed = false;
  auto result = state.with_paired_machines([&](PairedMachines& machines) {
    RemoteEntry& entry = HostState::insert_remote_entry(machines, machine);
    auto before = summarize(entry);
    auto value = fn(entry);
    changed = connections_differ(before, summarize(entry));
    return value;
  });
  if (changed) state.notify_connections_changed();
  return result;
}

// Empties the entry's dial guard slot if it still holds the attempt's guard.
void drop_entry_guard(HostState& state, const std::string& machine, const std::shared_ptr<PeerHold>& guard) {
  std::shared_ptr<PeerHold> dropped;
  update_entry(state, machine, [&](RemoteEntry& entry) {
    if (entry.peer == guard) dropped = std::exchange(entry.peer, nullptr);
    return true;
  });
}

// Follows the connection's path and keeps the entry's `way` to it.
void watch_path(HostState& state, const std::string& machine, p2p::Connection& connection) {
  auto last = std::make_shared<std::optional<p2p::PathKind>>();
  connection.on_path_change([weak = state.weak_from_this(), machine, last](p2p::PathKind kind) {
    if (*last == kind) return;
    *last = kind;
    auto alive = weak.lock();
    if (!alive) return;
    update_entry(*alive, machine, [&](RemoteEntry& entry) {
      entry.way = kind == p2p::PathKind::direct ? Way::direct : Way::relay;
      return true;
    });
  });
}

CommandResult<HostInfo> attempt(HostState& state, PairingAccess& pairing, const std::string& machine,
                                const RemoteDialOptions& options, const DialCount& count) {
  auto current = [&](const RemoteEntry& entry) { return entry.attempt == count.generation(); };

  // A machine that is connected already costs no network traffic.
  auto existing = state.with_paired_machines([&](PairedMachines& machines) -> std::optional<HostInfo> {
    RemoteEntry& entry = HostState::insert_remote_entry(machines, machine);
    if (entry.connection && !entry.connection->is_closed()) return HostInfo{entry.os};
    return std::nullopt;
  });
  if (existing) return *existing;

  bool still_current = update_entry(state, machine, [&](RemoteEntry& entry) {
    if (!current(entry)) return false;
    entry.status_shared.reset();
    entry.profiles.clear();
    entry.way.reset();
    return true;
  });
  if (!still_current) return hung_up_error();

  auto running = pairing.running_endpoint();
  if (!running || !running->endpoint)
    return CommandError::make(AppCode::pairing_off, "Pairing is off: switch on the Remote feature");

  auto id = p2p::parse_endpoint_id(machine);
  auto paired = VELTO_TRY(pairing.paired_machines());
  const PairedMachineRecord* peer = nullptr;
  if (id) {
    for (const auto& record : paired) {
      if (record.id == *id) {
        peer = &record;
        break;
      }
    }
  }
  if (!peer) return CommandError::make(AppCode::not_paired, std::string{not_paired_text});
  const std::string name = peer->name;
  p2p::PeerAddress address{peer->id, running->relay, {}};

  auto slot = std::make_shared<DialSlot>();
  const std::shared_ptr<PeerHold> placed_guard = std::make_shared<DialGuard>(slot);
  std::shared_ptr<PeerHold> previous;  // let go after the lock
  bool placed = update_entry(state, machine, [&](RemoteEntry& entry) {
    if (!current(entry)) return false;
    previous = std::exchange(entry.peer, placed_guard);
    return true;
  });
  previous.reset();
  if (!placed) {
    placed_guard->hang_up();
    return hung_up_error();
  }
  auto own_guard = std::make_shared<DialGuard>(slot);

  auto stream = dial(*running->endpoint, address, *slot, name, options.limit);
  if (!stream) {
    drop_entry_guard(state, machine, placed_guard);
    // A dial that a disconnect cancelled says so.
    bool disconnected = state.with_paired_machines([&](PairedMachines& machines) {
      return !current(HostState::insert_remote_entry(machines, machine));
    });
    if (disconnected) return hung_up_error();
    return std::move(stream).error();
  }

  {
    std::scoped_lock lock{slot->mutex};
    if (slot->connection) watch_path(state, machine, *slot->connection);
  }

  // The greeting, as over the local socket.
  ConnectionIo io;
  io.reader = buffered_reader(std::move(stream->recv));
  io.writer = std::make_unique<FlushingWriter>(std::move(stream->send));
  io.close = [own_guard] { own_guard->hang_up(); };
  auto fail = [&](CommandError error) -> CommandResult<HostInfo> {
    io.close();
    drop_entry_guard(state, machine, placed_guard);
    return error;
  };
  if (auto marked = read_host_mark(*io.reader); !marked) return fail(std::move(marked).error());
  auto hello = read_and_check_host_hello(*io.reader, name);
  if (!hello) return fail(std::move(hello).error());
  if (auto sent = send_application_hello(*io.writer); !sent) return fail(connection_lost_error());

  const uint64_t serial = next_connection_serial();
  auto weak = state.weak_from_this();
  auto connection = state.threads().start(std::move(io), make_host_event_sink(weak, state.shared(), machine),
                                          HostState::loss_callback(weak, machine), serial);
  if (auto posted = connection->post(wire::Request{wire::request::FollowStatus{}}); !posted) {
    connection->close();
    drop_entry_guard(state, machine, placed_guard);
    return std::move(posted).error();
  }

  enum class Registered { yes, closed, hung_up };
  std::shared_ptr<PeerHold> released;
  Registered registered = update_entry(state, machine, [&](RemoteEntry& entry) {
    if (entry.peer == placed_guard) released = std::exchange(entry.peer, nullptr);
    if (connection->is_closed()) return Registered::closed;
    if (!current(entry)) return Registered::hung_up;
    entry.connection = connection;
    entry.os = hello->os;
    return Registered::yes;
  });
  switch (registered) {
    case Registered::yes:
      host::base::log::target("velto_lib::hosts")->info("connected to the host of {} ({})", name, machine);
      // Written out at once: a user who looks why a pane does not come back reads the log while Velto runs.
      host::base::log::flush();
      return HostInfo{hello->os};
    case Registered::closed:
      return connection_lost_error();
    case Registered::hung_up:
      connection->close();
      return hung_up_error();
  }
  return connection_lost_error();
}

}  // namespace

CommandResult<HostInfo> connect_remote_host(HostState& state, PairingAccess& pairing, std::string_view id,
                                            const RemoteDialOptions& options) {
  // One entry per machine, whichever form of its id the caller used.
  auto parsed = p2p::parse_endpoint_id(id);
  const std::string machine = parsed ? p2p::endpoint_id_to_string(*parsed) : std::string{id};
  DialCount count{state, machine};
  std::scoped_lock dialling{count.dial_lock()};
  auto result = attempt(state, pairing, machine, options, count);
  if (!result.ok())
    host::base::log::target("velto_lib::hosts")
        ->warn("could not connect to the host of paired machine {}: {} ({})", machine,
               result.error().message(), result.error().code());
  return result;
}

}  // namespace velto::host_links
