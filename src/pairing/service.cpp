/*
 * Keeps this machine's single pairing endpoint in step with the configuration and carries out the
 * commands that use it. `enable` stores a configuration and calls `reconcile`, which binds, keeps
 * or stops the endpoint; `open_window` binds it too, even while no machine is paired. A bound
 * endpoint feeds a loop for incoming connections and, with local discovery, a second one for
 * discovery events. These loops, the window timer and the commands share `m_running`, read and
 * changed only under `m_running_mutex`. Steps that may take away the endpoint's reason to run end
 * in `spawn_endpoint_follow`, which reconciles later on a task of its own.
 */
#include "src/pairing/service.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>

#include "host/base/log.h"
#include "host/base/text.h"
#include "src/p2p/endpoint.h"

namespace velto::pairing {
namespace {

auto logger() {
  return host::base::log::target("velto_lib::pairing");
}

// The authorities' file counts only with a relay: if neither side has one, going from file A to
// file B is no change and the endpoint stays up.
bool same_relay(const PairingConfig& config, const std::optional<std::string>& relay,
                const std::optional<std::string>& relay_ca_file) {
  return config.relay == relay && (!relay || config.relay_ca_file == relay_ca_file);
}

// This machine's name as local discovery publishes it; none when it does not fit the record.
std::optional<std::string> published_name() {
  std::string name = this_machine_name();
  // The limit is in bytes: a name of 245 is published whole, one of 246 not at all. It is not cut,
  // as a cut could split a multi-byte character.
  if (name.size() > max_user_data_bytes) return std::nullopt;
  return name;
}

}  // namespace

bool is_absolute_url(std::string_view text) {
  // A scheme (a letter, then letters, digits, "+", "-", "."), a colon, and no white space or control
  // characters; the schemes with an authority need a host after "//".
  const size_t colon = text.find(':');
  // A colon at position 0 would leave an empty scheme, and `scheme[0]` below needs one character.
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  // Without the cast, bytes from 0x80 up could be negative and count as control characters; with
  // it they pass.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  const std::string lower = host::base::ascii_lower(scheme);
  if (lower == "http" || lower == "https" || lower == "ws" || lower == "wss" || lower == "ftp") {
    std::string_view rest = text.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // The last "@" ends the user part: "u@v@h:1" leaves "h:1". What is left must start with a
    // host, so ":443" alone fails.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() == ':') return false;
  }
  // For other schemes nothing is asked of the part after the colon, so "x:" passes; `enable` has
  // the networking layer check the address as well.
  return true;
}

// ---------------------------------------------------------------------------
// Abortable tasks

struct PairingService::TaskHandle {
  std::mutex mutex;
  std::condition_variable changed;
  bool aborted = false;

  void abort() {
    {
      std::scoped_lock lock{mutex};
      // Set under the mutex, so that a sleeper between its test of the flag and its wait cannot
      // miss the notification.
      aborted = true;
    }
    changed.notify_all();
  }
  bool is_aborted() {
    std::scoped_lock lock{mutex};
    return aborted;
  }
  // True when the deadline passed without an abort.
  bool sleep_until(Clock::time_point deadline) {
    std::unique_lock lock{mutex};
    // The wait returns the flag's last value. An abort from before the sleep therefore ends it at
    // once with false, and an abort wins over a deadline that has passed too.
    return !changed.wait_until(lock, deadline, [&] { return aborted; });
  }
};

// ---------------------------------------------------------------------------
// Construction and reading the state

std::shared_ptr<PairingService> PairingService::create(std::filesystem::path dir,
                                                       std::shared_ptr<host::HostCore> host,
                                                       std::shared_ptr<PairingListener> listener,
                                                       EndpointBinder bind, Spawn spawn, Options options) {
  // The constructor is private, out of reach for `std::make_shared`. The object must be owned by a
  // shared pointer before any method that calls `shared_from_this` runs.
  return std::shared_ptr<PairingService>{new PairingService{
      std::move(dir), std::move(host), std::move(listener), std::move(bind), std::move(spawn), options}};
}

PairingService::PairingService(std::filesystem::path dir, std::shared_ptr<host::HostCore> host,
                               std::shared_ptr<PairingListener> listener, EndpointBinder bind, Spawn spawn,
                               Options options)
    : m_core{std::move(dir), std::move(host), std::move(listener), options.timeouts},
      m_bind{std::move(bind)},
      m_spawn{std::move(spawn)},
      m_options{options} {}

// The returned pointer keeps the endpoint object alive, not open: `stop_endpoint` may close it
// while the caller still holds it.
std::shared_ptr<PeerEndpoint> PairingService::current_endpoint() {
  std::scoped_lock lock{m_running_mutex};
  return m_running ? m_running->endpoint : nullptr;
}

std::optional<std::string> PairingService::current_relay() {
  std::scoped_lock lock{m_running_mutex};
  return m_running ? m_running->relay : std::nullopt;
}

std::shared_ptr<PeerEndpoint> PairingService::endpoint_if_open() {
  std::scoped_lock lock{m_running_mutex};
  return m_running && m_running->open_until ? m_running->endpoint : nullptr;
}

// ---------------------------------------------------------------------------
// Lifecycle

void PairingService::spawn_endpoint_follow() {
  // A task of its own, because the exclusive gate waits for every exchange that holds it shared.
  // The responder gets this method as a callback while its own task holds the gate, so waiting in
  // place would never end.
  m_spawn([self = shared_from_this()] {
    std::unique_lock gate{self->m_endpoint_gate};
    std::scoped_lock lifecycle{self->m_lifecycle_lock};
    if (auto followed = self->reconcile(); !followed)
      logger()->warn("the endpoint did not follow: {}", followed.error().debug());
  });
}

// A disabled or changed configuration stops the endpoint first; then an open window keeps it, and
// otherwise a paired machine decides. With a new relay and no paired machine, the endpoint stops
// and is not bound again.
PairingStatus PairingService::reconcile() {
  const std::optional<PairingConfig> config = m_config.with([](const auto& c) { return c; });
  bool running = false, open = false;
  std::optional<std::string> relay, relay_ca_file;
  {
    // The fields are copied out because `stop_endpoint` and `bind_pairing_endpoint` lock this
    // mutex themselves, and it is not recursive.
    std::scoped_lock lock{m_running_mutex};
    running = m_running.has_value();
    if (running) {
      relay = m_running->relay;
      relay_ca_file = m_running->relay_ca_file;
      open = m_running->open_until.has_value();
    }
  }
  if (running && (!config || !same_relay(*config, relay, relay_ca_file))) {
    stop_endpoint();
    running = open = false;
    // The windows showed that endpoint (its invitation, an open window): they read the state again.
    m_core.listener().changed();
  }
  if (!config) return pairing_ok();
  if (open) return pairing_ok();
  auto machines = m_core.paired_machines_snapshot();
  // A list that cannot be read counts as an empty one here.
  if (!machines || machines->empty()) {
    if (running) stop_endpoint();
    return pairing_ok();
  }
  if (!running) return bind_pairing_endpoint(*config);
  return pairing_ok();
}

PairingStatus PairingService::bind_pairing_endpoint(const PairingConfig& config) {
  const SecretKey key = VELTO_TRY(load_or_create_secret_key(m_core.dir()));
  EndpointSettings settings;
  settings.secret_key = key;
  // `handle_incoming_connection` tells the two protocols apart once a connection is complete.
  settings.protocols = {std::string{pair_protocol}, std::string{host_protocol}};
  settings.relay = config.relay;
  settings.relay_ca_file = config.relay_ca_file;
  settings.local_discovery = config.nearby;
  settings.discovery_service = std::string{discovery_service_name};
  auto bound = m_bind(settings);
  sodium_memzero(settings.secret_key.bytes.data(), settings.secret_key.bytes.size());
  if (!bound) return PairingError::unreachable(std::move(bound).error());
  std::shared_ptr<PeerEndpoint> endpoint = std::move(bound).value();
  // What the page shows of the relay (the invitation's use, why it does not connect) follows it.
  endpoint->on_relay_change([weak = weak_from_this()] {
    // The service owns the endpoint and the endpoint holds this callback; a strong pointer would
    // close a cycle that keeps both alive.
    if (auto self = weak.lock()) self->m_core.listener().changed();
  });

  // The task holds the service and the endpoint until `accept` returns nothing, which the close in
  // `stop_endpoint` brings about.
  m_spawn([self = shared_from_this(), endpoint] { self->accept_connections(endpoint); });
  {
    // Held until `m_running` is set: `run_nearby` leaves when it does not find its endpoint there,
    // so an early event would end it for good. `m_spawn` must therefore not run the task on the
    // calling thread.
    std::scoped_lock lock{m_running_mutex};
    std::shared_ptr<TaskHandle> nearby;
    if (config.nearby) {
      nearby = std::make_shared<TaskHandle>();
      m_spawn([self = shared_from_this(), endpoint, nearby] { self->run_nearby(endpoint, nearby); });
    }
    m_running =
        RunningEndpoint{config.relay, {}, nearby, nullptr, endpoint, std::nullopt, config.relay_ca_file};
  }
  m_core.listener().changed();
  return pairing_ok();
}

PairingStatus PairingService::open_window() {
  const std::optional<PairingConfig> config = m_config.with([](const auto& c) { return c; });
  if (!config) return PairingError::off();
  bool running = false;
  {
    std::scoped_lock lock{m_running_mutex};
    running = m_running.has_value();
  }
  // `reconcile` would not bind without a paired machine, and the first pairing needs an endpoint
  // before there is one.
  if (!running) VELTO_TRY_VOID(bind_pairing_endpoint(*config));

  // Taken after the bind, so that a slow bind does not shorten the window.
  const Clock::time_point deadline = Clock::now() + m_options.window;
  auto timer = std::make_shared<TaskHandle>();
  std::shared_ptr<TaskHandle> previous;
  {
    std::scoped_lock lock{m_running_mutex};
    if (!m_running) return PairingError::off();
    // Opening an open window only moves its deadline: with 300 seconds, one opened at 0 and again
    // at 100 closes at 400. The name is already published then.
    const bool was_closed = !m_running->open_until;
    m_running->open_until = deadline;
    if (was_closed) m_running->endpoint->set_user_data(published_name());
    previous = std::exchange(m_running->window_timer, timer);
    // The timer holds the service only weakly while it sleeps.
    m_spawn([weak = weak_from_this(), deadline, timer] {
      if (!timer->sleep_until(deadline)) return;
      if (auto self = weak.lock()) self->run_window_timer(deadline, timer);
    });
  }
  if (previous) previous->abort();
  m_core.listener().changed();
  return pairing_ok();
}

void PairingService::run_window_timer(Clock::time_point deadline, std::shared_ptr<TaskHandle> task) {
  {
    // A window that expires during an exchange closes when the exchange ends.
    std::scoped_lock exchange{m_core.pairing_lock()};
    // While this task waited for the exchange, the window may have been opened again or closed,
    // which aborts this timer.
    if (task->is_aborted()) return;
    // The deadline covers a reopening just after the check above: the new window has another
    // deadline and stays open.
    close_window(deadline);
  }
  spawn_endpoint_follow();
}

void PairingService::close_window(std::optional<Clock::time_point> deadline) {
  std::shared_ptr<TaskHandle> timer;
  {
    std::scoped_lock lock{m_running_mutex};
    if (!m_running || !m_running->open_until) return;
    if (deadline && *deadline != *m_running->open_until) return;
    m_running->open_until.reset();
    m_running->endpoint->set_user_data(std::nullopt);
    timer = std::move(m_running->window_timer);
  }
  // With a deadline the caller is the timer itself, already past its sleep; only a close from
  // elsewhere has to wake it.
  if (timer && !deadline) timer->abort();
  m_core.empty_pending_answers();
  m_core.listener().changed();
}

void PairingService::stop_endpoint() {
  std::optional<RunningEndpoint> stopped;
  {
    std::scoped_lock lock{m_running_mutex};
    // Taken out under the mutex and ended without it, since `run_nearby` locks it after each
    // event. A second call finds nothing and returns.
    stopped = std::exchange(m_running, std::nullopt);
  }
  if (!stopped) return;
  if (stopped->nearby_task) stopped->nearby_task->abort();
  if (stopped->window_timer) stopped->window_timer->abort();
  m_core.empty_pending_answers();
  // Closing ends the accept loop and the nearby task, which wait on the endpoint.
  stopped->endpoint->close();
}

void PairingService::pairing_shutdown() {
  std::scoped_lock lifecycle{m_lifecycle_lock};
  // Cleared before the stop: a follow task that waits for the lifecycle lock then finds no
  // configuration and binds nothing.
  m_config.with([](auto& config) { config.reset(); });
  stop_endpoint();
}

// ---------------------------------------------------------------------------
// Tasks of the running endpoint

void PairingService::accept_connections(std::shared_ptr<PeerEndpoint> endpoint) {
  const EndpointId own = endpoint->id();
  while (auto incoming = endpoint->accept()) {
    logger()->debug("an incoming connection");
    // `Spawn` takes a `std::function`, whose callable must be copyable, so the unique pointer
    // travels in a shared box. The task empties the box and can run only once.
    auto boxed = std::make_shared<std::unique_ptr<IncomingConnection>>(std::move(incoming));
    m_spawn([self = shared_from_this(), boxed, own] {
      self->handle_incoming_connection(std::move(*boxed), own);
    });
  }
}

void PairingService::run_nearby(std::shared_ptr<PeerEndpoint> endpoint, std::shared_ptr<TaskHandle> task) {
  const EndpointId own = endpoint->id();
  while (auto event = endpoint->next_discovery_event()) {
    if (task->is_aborted()) return;
    bool changed = false, open = false;
    std::optional<EndpointId> heard;
    {
      std::scoped_lock lock{m_running_mutex};
      // A late event of a replaced endpoint must not enter its successor's map.
      if (!m_running || m_running->endpoint != endpoint) return;
      auto& nearby = m_running->nearby;
      if (const auto* found = std::get_if<Discovered>(&*event)) {
        if (found->id != own) heard = found->id;
        // A record without a name comes from a machine that is not open for pairing, so its entry
        // goes: "desk" followed by a nameless record removes "desk".
        if (found->user_data && !found->user_data->empty() && found->id != own) {
          nearby.insert_or_assign(found->id, *found->user_data);
          changed = true;
        } else {
          changed = nearby.erase(found->id) > 0;
        }
      } else {
        changed = nearby.erase(std::get<Expired>(*event).id) > 0;
      }
      open = m_running->open_until.has_value();
    }
    // The map is kept up while the window is closed too, but `state` lists it only while open, so
    // only then is there something new to show.
    if (changed && open) m_core.listener().changed();
    // Hearing a paired machine is reported whether or not the window is open and whether or not it
    // sent a name.
    if (heard) {
      auto machines = m_core.paired_machines_snapshot();
      if (machines && std::any_of(machines->begin(), machines->end(),
                                  [&](const PairedMachine& m) { return m.endpoint_id == *heard; }))
        m_core.listener().machine_found(endpoint_id_to_string(*heard));
    }
  }
}

void PairingService::handle_incoming_connection(std::unique_ptr<IncomingConnection> incoming,
                                                const EndpointId& own) {
  auto completed = incoming->complete();
  if (!completed) return;
  std::shared_ptr<AcceptedConnection> connection = std::move(completed).value();
  // Served without the gate: a client may stay for long, and holding the gate would block each
  // follow task until it left.
  if (connection->protocol() == host_protocol) return serve_host_connection(connection);

  // The endpoint is not rebuilt under a running exchange.
  std::shared_lock gate{m_endpoint_gate};
  // The limit also bounds how long a peer that opens no stream can hold the gate.
  auto link = connection->accept_stream(m_core.timeouts().accept_stream);
  if (!link) return;
  // The first callback looks at the window when it is called, so a window that closed meanwhile
  // counts as closed. Bare `this` is enough, as the calling task holds the service.
  ResponderSide side{own, [this] { return endpoint_if_open() != nullptr; },
                     [this] { spawn_endpoint_follow(); }};
  run_responder(m_core, **link, side);
}

void PairingService::serve_host_connection(const std::shared_ptr<AcceptedConnection>& connection) {
  const EndpointId peer = connection->peer_id();
  auto is_paired = [&] {
    auto machines = m_core.paired_machines_snapshot();
    return machines && std::any_of(machines->begin(), machines->end(),
                                   [&](const PairedMachine& m) { return m.endpoint_id == peer; });
  };
  // Added before the check, because `remove` changes the list first and calls `forget_machine`
  // after it: either the check sees the removal, or the link is already registered by then.
  m_core.add_host_link(peer, connection);
  if (!is_paired()) {
    connection->close(close_refused_code, close_refused_reason);
  } else {
    (void)connection->serve_host();
    connection->close(close_done_code, close_done_reason);
    // Asked again because the machine may have been removed while it was served.
    if (!is_paired()) m_core.drop_machine_clients(peer);
  }
  m_core.remove_host_link(connection.get());
}

// ---------------------------------------------------------------------------
// Commands

PairingResult<PairingView> PairingService::state() {
  PairingView view;
  view.machines = VELTO_TRY(m_core.paired_machines_snapshot());
  std::scoped_lock lock{m_running_mutex};
  if (!m_running) return view;
  // Without a relay no invitation is shown, although the endpoint runs and has an id.
  if (m_running->relay) {
    view.invitation = m_running->endpoint->id();
    view.relay_problem = m_running->endpoint->relay_problem();
  }
  if (m_running->open_until) {
    const auto left = *m_running->open_until - Clock::now();
    // An expired window stays open while its timer waits for an exchange. The time left is then
    // negative and would turn into a huge unsigned number, so it shows as 0.
    view.closes_in_ms =
        left.count() <= 0
            ? 0
            : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    for (const auto& [id, name] : m_running->nearby) view.nearby.push_back(NearbyMachine{id, name});
  }
  return view;
}

PairingStatus PairingService::enable(std::optional<std::string> relay,
                                     std::optional<std::string> relay_ca_file) {
  if (relay && !is_absolute_url(*relay))
    return PairingError::unreachable(fmt::format("{} is not the address of a relay", *relay));
  if (relay) {
    if (auto usable = p2p::check_relay_url(*relay); !usable)
      return PairingError::unreachable(usable.error().message);
  }
  if (relay_ca_file && relay_ca_file->empty()) relay_ca_file.reset();
  // The address is checked before this point, so a refused one leaves the earlier configuration in
  // force.
  std::scoped_lock lifecycle{m_lifecycle_lock};
  m_config.with([&](auto& config) {
    config = PairingConfig{std::move(relay), true, std::move(relay_ca_file)};
  });
  // When the bind fails the configuration stays stored, and a later follow task or `open_window`
  // tries again.
  return reconcile();
}

void PairingService::answer(uint64_t id, bool confirmed) {
  // An id that has no waiting slot is ignored.
  if (auto slot = m_core.take_answer(id)) slot->give(confirmed);
}

PairingStatus PairingService::rename(std::string_view id, std::string_view name) {
  const std::string trimmed{host::base::trim(name)};
  if (trimmed.empty()) return PairingError::name_missing();
  const std::optional<EndpointId> parsed = parse_endpoint_id(id);
  auto matched = m_core.paired().change([&](PairedList& list) {
    if (!parsed) return false;
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const PairedMachine& m) { return m.endpoint_id == *parsed; });
    if (found == list.end()) return false;
    found->name = trimmed;
    return true;
  });
  // Three outcomes: an error means that the list could not be changed, false that the id is
  // malformed or unknown, true that the name was set.
  if (!matched) return PairingError::storage(std::move(matched).error());
  if (!*matched) return PairingError::not_paired();
  m_core.listener().changed();
  return pairing_ok();
}

PairingResult<PairedMachine> PairingService::pair(std::string_view id,
                                                  std::function<void(const PairRequest&)> on_request) {
  const std::optional<EndpointId> peer = parse_endpoint_id(host::base::trim(id));
  if (!peer) return PairingError::no_invitation();
  const std::optional<std::string> relay = current_relay();
  std::shared_ptr<PeerEndpoint> endpoint = current_endpoint();
  if (!endpoint) return PairingError::off();
  // A second exchange is refused at once instead of queued. The lock is held until the return,
  // which also keeps the window timer from closing the window meanwhile.
  std::unique_lock exchange{m_core.pairing_lock(), std::try_to_lock};
  if (!exchange.owns_lock()) return PairingError::busy();
  const std::string name = this_machine_name();

  // The dial follows the notice too: a user who closed the pairing window does not wait out its limit.
  CancelWatch cancel{m_core.cancel_notice()};
  auto dialled = endpoint->dial(*peer, relay, pair_protocol, m_core.timeouts().dial, cancel.stop_token());
  // Looked at before the dial's result, so that a cancelled dial reports declined and not
  // unreachable. A link that was made all the same is closed.
  if (cancel.fired()) {
    if (dialled) (*dialled)->close(close_done_code, close_done_reason);
    return PairingError::declined();
  }
  if (!dialled) {
    const auto& error = dialled.error();
    if (error.kind == host::base::IoErrorKind::timed_out)
      return PairingError::unreachable("the other machine was not reached");
    return PairingError::unreachable(error.text());
  }
  std::shared_ptr<PairingLink> link = std::move(dialled).value();
  // The code binds the id that the connection authenticated; it must be the one the user gave.
  if (link->peer_id() != *peer) {
    link->close(close_done_code, close_done_reason);
    return PairingError::unreachable("the other machine was not reached");
  }
  // The stop token served the dial alone; from here on the watch has the link itself.
  cancel.attach(link);
  return run_initiator(m_core, *link, InitiatorSide{endpoint->id(), name, std::move(on_request)}, cancel);
}

PairingResult<bool> PairingService::remove(std::string_view id) {
  const std::optional<EndpointId> parsed = parse_endpoint_id(id);
  auto removed = m_core.paired().change([&](PairedList& list) {
    if (!parsed) return false;
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const PairedMachine& m) { return m.endpoint_id == *parsed; });
    if (found == list.end()) return false;
    list.erase(found);
    return true;
  });
  if (!removed) return PairingError::storage(std::move(removed).error());
  // True also when there was nothing to remove; false is kept for a removed machine that was not
  // told.
  if (!*removed) return true;

  m_core.forget_machine(*parsed);
  m_core.listener().changed();
  std::shared_ptr<PeerEndpoint> endpoint = current_endpoint();
  // With no endpoint running there is nothing to stop either, so no follow task is needed.
  if (!endpoint) return false;
  bool told = false;
  if (auto link = endpoint->dial(*parsed, current_relay(), pair_protocol, m_core.timeouts().dial, {})) {
    // The notice goes out only if the peer that answered has the removed machine's id.
    told = (*link)->peer_id() == *parsed && tell_unpaired(m_core, **link);
    (*link)->close(close_done_code, close_done_reason);
  }
  // Comes after the notice: if this was the last machine, the follow task may stop the endpoint
  // that the dial needs.
  spawn_endpoint_follow();
  return told;
}

// ---------------------------------------------------------------------------
// PairingState

PairingStatus PairingState::set_pairing_open(const std::string& label, bool open) {
  if (!m_service) return pairing_ok();
  // Held through the whole change, so that a close cannot slip in between a label's insertion and
  // the opening of its window.
  std::scoped_lock windows{m_opening_mutex};
  if (!open) {
    // With "a" and "b" registered, closing "a" changes nothing and closing "b" closes the window;
    // closing "b" again finds no label and does nothing.
    if (m_opening_windows.erase(label) == 0 || !m_opening_windows.empty()) return pairing_ok();
    m_service->close_window(std::nullopt);
    m_service->spawn_endpoint_follow();
    return pairing_ok();
  }
  m_opening_windows.insert(label);
  PairingStatus opened = [&] {
    std::scoped_lock lifecycle{m_service->lifecycle_lock()};
    return m_service->open_window();
  }();
  // A failed opening leaves no label behind, which would otherwise count as a window that still
  // wants pairing open.
  if (!opened) m_opening_windows.erase(label);
  return opened;
}

}  // namespace velto::pairing
