// An in-process stand-in for the peer-to-peer network, for the pairing service's tests: endpoints that
// find each other by id, connections made of socket pairs, local discovery fed by the test, and a task
// runner whose threads the test joins.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "src/pairing/endpoint.h"
#include "src/tests/pairing/socket_link.h"

namespace velto::pairing::testing {

// A blocking queue that wakes its takers with none once closed.
template <class T>
class Queue {
 public:
  // A value pushed after close() is dropped without notice to the caller.
  void push(T value) {
    {
      std::scoped_lock lock{m_mutex};
      if (m_closed) return;
      m_items.push_back(std::move(value));
    }
    m_changed.notify_all();
  }
  std::optional<T> take() {
    std::unique_lock lock{m_mutex};
    m_changed.wait(lock, [&] { return m_closed || !m_items.empty(); });
    // The wait ends with an empty queue only when it is closed. Items queued before close() are
    // still handed out first, and none follows once they are gone.
    if (m_items.empty()) return std::nullopt;
    T value = std::move(m_items.front());
    m_items.pop_front();
    return value;
  }
  void close() {
    {
      std::scoped_lock lock{m_mutex};
      m_closed = true;
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<T> m_items;
  bool m_closed = false;
};

// Runs every task on a thread of its own and joins them all when it goes.
class TaskThreads {
 public:
  ~TaskThreads() { join(); }
  void spawn(std::function<void()> task) {
    std::scoped_lock lock{m_mutex};
    m_threads.emplace_back(std::move(task));
  }
  // Repeats until a round finds no threads, because a task may spawn another while it is being
  // joined. It must not be called from one of the tasks, whose thread would then wait for itself.
  void join() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        // The threads are swapped out under the lock but joined without it; otherwise a running
        // task that calls spawn() would block on the mutex and the join would not end.
        std::scoped_lock lock{m_mutex};
        threads.swap(m_threads);
      }
      if (threads.empty()) return;
      for (auto& thread : threads) thread.join();
    }
  }

 private:
  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
};

// Declared ahead because FakeNetwork and FakeEndpoint refer to each other; the network needs only
// pointers to it.
class FakeEndpoint;

// Who is reachable, by id.
class FakeNetwork {
 public:
  // A later endpoint with the same id takes the place of the earlier one.
  void add(const EndpointId& id, std::shared_ptr<FakeEndpoint> endpoint) {
    std::scoped_lock lock{m_mutex};
    m_endpoints[id] = endpoint;
  }
  std::shared_ptr<FakeEndpoint> find(const EndpointId& id) {
    std::scoped_lock lock{m_mutex};
    auto found = m_endpoints.find(id);
    // Null for an unknown id and for an endpoint that nobody owns any more. An endpoint that is
    // closed but still owned is returned, so callers check is_closed() themselves.
    return found == m_endpoints.end() ? nullptr : found->second.lock();
  }
  // Every endpoint ever bound here, in order.
  std::vector<std::shared_ptr<FakeEndpoint>> bound() {
    std::scoped_lock lock{m_mutex};
    return m_bound;
  }
  void note_bound(std::shared_ptr<FakeEndpoint> endpoint) {
    std::scoped_lock lock{m_mutex};
    m_bound.push_back(std::move(endpoint));
  }

  // A machine that is there but never completes a connection: a dial of it waits out its limit, or its stop.
  void add_silent(const EndpointId& id) {
    std::scoped_lock lock{m_mutex};
    m_silent.push_back(id);
  }
  host::base::IoResult<std::shared_ptr<PairingLink>> dial_silent(const EndpointId& id, Clock::duration limit,
                                                                 std::stop_token stop) {
    std::unique_lock lock{m_mutex};
    // An id not listed as silent fails at once, with the same error as a wait that ran out.
    if (std::find(m_silent.begin(), m_silent.end(), id) == m_silent.end()) {
      return host::base::IoError::timed_out("no answer");
    }
    // The count is raised and announced before the wait, which releases the mutex, so
    // wait_for_silent_dial() can see the dial while it is blocked. The wait's condition is
    // constantly false: notifications do not end it, only the limit or a stop does.
    ++m_silent_dials;
    m_changed.notify_all();
    (void)m_changed.wait_for(lock, stop, limit, [] { return false; });
    --m_silent_dials;
    // Tells a dial that was called off from one that ran out of time; the wait's own result is
    // false for both.
    if (stop.stop_requested())
      return host::base::IoError{host::base::IoErrorKind::other, 0, "the dial was called off"};
    return host::base::IoError::timed_out("no answer");
  }
  // Waits until a dial of a silent machine is under way.
  bool wait_for_silent_dial(std::chrono::milliseconds limit) {
    // Counts only dials that are blocked right now, so one that has already ended does not satisfy
    // it. False means that the limit passed first.
    std::unique_lock lock{m_mutex};
    return m_changed.wait_for(lock, limit, [&] { return m_silent_dials > 0; });
  }

 private:
  std::mutex m_mutex;
  // The _any variant is needed for the wait that takes a stop token; plain std::condition_variable
  // has none.
  std::condition_variable_any m_changed;
  std::vector<EndpointId> m_silent;
  int m_silent_dials = 0;
  // Weak, so being reachable here does not by itself keep an endpoint alive.
  std::map<EndpointId, std::weak_ptr<FakeEndpoint>> m_endpoints;
  // Owning, so a test can still look at an endpoint after the code under test has let go of it.
  std::vector<std::shared_ptr<FakeEndpoint>> m_bound;
};

// The accepting side's view of a connection. The whole connection is a single link, so
// accept_stream() hands out that same link on every call and ignores the time limit.
class FakeAccepted final : public AcceptedConnection {
 public:
  FakeAccepted(std::string protocol, std::shared_ptr<SocketLink> link, std::function<void()> serve)
      : m_protocol{std::move(protocol)}, m_link{std::move(link)}, m_serve{std::move(serve)} {}
  std::string protocol() const override { return m_protocol; }
  EndpointId peer_id() const override { return m_link->peer_id(); }
  void close(uint64_t code, std::string_view reason) override { m_link->close(code, reason); }
  host::base::IoResult<std::shared_ptr<PairingLink>> accept_stream(Clock::duration) override {
    return std::shared_ptr<PairingLink>{m_link};
  }
  host::base::IoStatus serve_host() override {
    // Runs on the caller's thread and returns when the function does. With no function set,
    // serving ends at once.
    if (m_serve) m_serve();
    return host::base::io_ok();
  }

 private:
  std::string m_protocol;
  std::shared_ptr<SocketLink> m_link;
  std::function<void()> m_serve;
};

// There is no handshake to fail or wait for: complete() returns the connection that was queued by
// the dialling side.
class FakeIncoming final : public IncomingConnection {
 public:
  explicit FakeIncoming(std::shared_ptr<AcceptedConnection> accepted) : m_accepted{std::move(accepted)} {}
  host::base::IoResult<std::shared_ptr<AcceptedConnection>> complete() override { return m_accepted; }

 private:
  std::shared_ptr<AcceptedConnection> m_accepted;
};

class FakeEndpoint final : public PeerEndpoint, public std::enable_shared_from_this<FakeEndpoint> {
 public:
  // The id follows from the secret key, so endpoints bound with the same key share an id. The
  // network is held by reference and must outlive the endpoint.
  FakeEndpoint(FakeNetwork& network, EndpointSettings settings)
      : m_network{network},
        m_settings{std::move(settings)},
        m_id{p2p::public_key_of(m_settings.secret_key)} {}

  const EndpointSettings& settings() const { return m_settings; }
  EndpointId id() const override { return m_id; }

  // Blocks until a connection is queued or the endpoint is closed. Null tells the accept loop that
  // no more will come.
  std::unique_ptr<IncomingConnection> accept() override {
    auto next = m_incoming.take();
    if (!next) return nullptr;
    return std::make_unique<FakeIncoming>(std::move(*next));
  }

  host::base::IoResult<std::shared_ptr<PairingLink>> dial(const EndpointId& peer,
                                                          const std::optional<std::string>&,
                                                          std::string_view protocol, Clock::duration limit,
                                                          std::stop_token stop) override {
    auto other = m_network.find(peer);
    // An absent or closed peer is left to dial_silent(), which either fails at once or blocks,
    // depending on whether the test listed the id as silent.
    if (!other || other->is_closed()) return m_network.dial_silent(peer, limit, std::move(stop));
    auto [mine, theirs] = SocketLink::pair(m_id, peer);
    // The dial succeeds without waiting for the peer to accept. The peer's m_serve_host is copied
    // here, so a test must set it before the dial for it to take effect.
    other->m_incoming.push(
        std::make_shared<FakeAccepted>(std::string{protocol}, theirs, other->m_serve_host));
    return std::shared_ptr<PairingLink>{mine};
  }

  // A host connection of `from` arrives here; the returned link is the dialling side's.
  std::shared_ptr<SocketLink> receive_host_connection(const EndpointId& from) {
    // The first end of a pair belongs to the first id, so here the remote machine is the dialler
    // and this endpoint keeps the second end.
    auto [mine, theirs] = SocketLink::pair(from, m_id);
    m_incoming.push(std::make_shared<FakeAccepted>(std::string{host_protocol}, theirs, m_serve_host));
    return mine;
  }

  void set_user_data(std::optional<std::string> user_data) override {
    std::scoped_lock lock{m_mutex};
    m_user_data = std::move(user_data);
  }
  std::optional<std::string> user_data() {
    std::scoped_lock lock{m_mutex};
    return m_user_data;
  }

  // Blocks until the test calls discover(), and gives none once the endpoint is closed and its
  // queue is empty.
  std::optional<DiscoveryEvent> next_discovery_event() override { return m_discovery.take(); }
  void discover(DiscoveryEvent event) { m_discovery.push(std::move(event)); }

  void close() override {
    // Set before the queues close, so whoever is woken with none already finds is_closed() true.
    m_closed = true;
    m_incoming.close();
    m_discovery.close();
  }
  bool is_closed() const { return m_closed; }

  // What a served host connection does (blocks until the test lets it go).
  std::function<void()> m_serve_host;

 private:
  FakeNetwork& m_network;
  EndpointSettings m_settings;
  // Must stay below m_settings: members are initialised in declaration order, and the id is
  // computed from the stored key.
  EndpointId m_id;
  std::atomic<bool> m_closed{false};
  Queue<std::shared_ptr<AcceptedConnection>> m_incoming;
  Queue<DiscoveryEvent> m_discovery;
  std::mutex m_mutex;
  std::optional<std::string> m_user_data;
};

// The returned binder keeps a reference to `network`, which must outlive it. Binding here does not
// report an error; a second bind with the same key takes over the id in find(), while bound()
// lists both endpoints.
inline EndpointBinder fake_binder(FakeNetwork& network) {
  return [&network](const EndpointSettings& settings)
             -> host::base::Result<std::shared_ptr<PeerEndpoint>, std::string> {
    auto endpoint = std::make_shared<FakeEndpoint>(network, settings);
    network.add(endpoint->id(), endpoint);
    network.note_bound(endpoint);
    return std::shared_ptr<PeerEndpoint>{endpoint};
  };
}

}  // namespace velto::pairing::testing
