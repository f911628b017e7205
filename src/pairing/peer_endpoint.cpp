/*
 * Carries pairing and host connections over the p2p layer. An incoming attempt is completed into
 * an accepted connection, which then either yields a pairing stream or is served as a host; an
 * outgoing dial goes straight to a pairing stream. Both kinds of pairing stream end up in the same
 * link class, which adds read deadlines and a wait for the close. The binder at the end builds
 * endpoints from settings, and the endpoints it builds share one host-serving function and one
 * address memory.
 */
#include "src/pairing/peer_endpoint.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <utility>

#include "host/paired_clients.h"

namespace velto::pairing {
namespace {

using host::base::IoError;
using host::base::IoErrorKind;
using host::base::IoResult;
using host::base::IoStatus;

// Whether the connection closed, kept by the layer's close callback so that a wait can also be stopped.
struct Closed {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
};

// The send half shared between the host's writer and its flush and close hooks.
class SendWriter final : public host::base::ByteWriter {
 public:
  explicit SendWriter(std::shared_ptr<p2p::SendStream> send) : m_send{std::move(send)} {}
  IoResult<size_t> write_some(std::span<const char> bytes) override { return m_send->write_some(bytes); }

 private:
  // Shared ownership, so the stream lives until the writer and both hooks are gone, in whatever
  // order they are dropped.
  std::shared_ptr<p2p::SendStream> m_send;
};

// The link is its own reader and writer, so the references from `reader()` and `writer()` are good
// only while the link lives. The private bases leave those two calls as the way in.
class Link final : public PairingLink, private TimedReader, private host::base::ByteWriter {
 public:
  Link(p2p::ConnectionPtr connection, p2p::BiStream stream)
      : m_connection{std::move(connection)},
        m_stream{std::move(stream)},
        m_closed{std::make_shared<Closed>()} {
    // Captures the shared `Closed` and not `this`: a close reported after the link is gone still
    // finds live state.
    m_connection->on_closed([closed = m_closed](const p2p::CloseInfo&) {
      {
        std::scoped_lock lock{closed->mutex};
        closed->closed = true;
      }
      closed->changed.notify_all();
    });
  }

  TimedReader& reader() override { return *this; }
  host::base::ByteWriter& writer() override { return *this; }
  IoStatus finish() override { return m_stream.send->finish(); }
  void close(uint64_t code, std::string_view reason) override { m_connection->close(code, reason); }
  EndpointId peer_id() const override { return m_connection->remote_id(); }

  bool wait_closed(Clock::time_point deadline, std::stop_token stop) override {
    // Made before the lock is taken: a stop already requested runs the callback here and now.
    std::stop_callback wake{stop, [closed = m_closed] {
                              { std::scoped_lock woken{closed->mutex}; }
                              // The empty lock above orders this wake after the waiter's check.
                              // Without it a stop could fall between that check and the sleep, and
                              // the notification would be lost.
                              closed->changed.notify_all();
                            }};
    // Declared after `wake`, so it is released first on return. The destructor of `wake` waits for
    // a callback running on another thread, and that callback needs this mutex; the other order
    // could deadlock.
    std::unique_lock lock{m_closed->mutex};
    m_closed->changed.wait_until(lock, deadline, [&] { return m_closed->closed || stop.stop_requested(); });
    return m_closed->closed;
  }

 private:
  void set_deadline(std::optional<Clock::time_point> deadline) override { m_deadline = deadline; }
  IoResult<size_t> read_some(std::span<char> buffer) override {
    // The deadline is a point in time, not a limit for each read: with 10 s set at the start, a
    // header that takes 4 s leaves 6 s for the body. It stays in force until `set_deadline`
    // replaces or clears it.
    if (m_deadline) return m_stream.recv->read_some_until(buffer, *m_deadline);
    return m_stream.recv->read_some(buffer);
  }
  IoResult<size_t> write_some(std::span<const char> bytes) override {
    auto written = m_stream.send->write_some(bytes);
    // Pushes each piece out at once, as no separate flush is offered through this writer. The
    // count returned is that of the write alone.
    if (written) (void)m_stream.send->flush();
    return written;
  }

  p2p::ConnectionPtr m_connection;
  p2p::BiStream m_stream;
  std::shared_ptr<Closed> m_closed;
  std::optional<Clock::time_point> m_deadline;
};

class Accepted final : public AcceptedConnection {
 public:
  Accepted(p2p::ConnectionPtr connection, std::shared_ptr<const HostServing> serve_host)
      : m_connection{std::move(connection)}, m_serve_host{std::move(serve_host)} {}

  std::string protocol() const override { return m_connection->alpn(); }
  EndpointId peer_id() const override { return m_connection->remote_id(); }
  void close(uint64_t code, std::string_view reason) override { m_connection->close(code, reason); }

  IoResult<std::shared_ptr<PairingLink>> accept_stream(Clock::duration limit) override {
    auto stream = m_connection->accept_bi(Clock::now() + limit);
    if (!stream) return io_error_of(stream.error());
    // The link gets its own share of the connection and can outlive this object.
    return p2p_link(m_connection, std::move(stream).value());
  }

  IoStatus serve_host() override {
    // The pointer is set, but the function behind it may be empty.
    if (!*m_serve_host) return IoError{IoErrorKind::unsupported, 0, "this machine serves no host"};
    return (*m_serve_host)(*m_connection, m_connection->remote_id());
  }

 private:
  p2p::ConnectionPtr m_connection;
  std::shared_ptr<const HostServing> m_serve_host;
};

class Pending final : public IncomingConnection {
 public:
  Pending(p2p::Incoming incoming, std::shared_ptr<const HostServing> serve_host)
      : m_incoming{std::move(incoming)}, m_serve_host{std::move(serve_host)} {}

  IoResult<std::shared_ptr<AcceptedConnection>> complete() override {
    auto connection = m_incoming.accept();
    if (!connection) return io_error_of(connection.error());
    return std::shared_ptr<AcceptedConnection>{
        std::make_shared<Accepted>(std::move(connection).value(), m_serve_host)};
  }

 private:
  p2p::Incoming m_incoming;
  std::shared_ptr<const HostServing> m_serve_host;
};

class Endpoint final : public PeerEndpoint {
 public:
  Endpoint(p2p::EndpointPtr endpoint, std::shared_ptr<const HostServing> serve_host)
      : m_endpoint{std::move(endpoint)}, m_serve_host{std::move(serve_host)} {
    if (m_endpoint->has_discovery()) m_discovery = m_endpoint->subscribe_discovery();
  }
  // Runs even after an explicit `close()`, so closing twice must stay harmless.
  ~Endpoint() override { close(); }

  EndpointId id() const override { return m_endpoint->id(); }
  std::shared_ptr<p2p::Endpoint> network_endpoint() const override { return m_endpoint; }
  std::optional<std::string> relay_problem() const override { return m_endpoint->relay_problem(); }
  void on_relay_change(std::function<void()> fn) override { m_endpoint->on_relay_change(std::move(fn)); }

  std::unique_ptr<IncomingConnection> accept() override {
    auto incoming = m_endpoint->accept();
    if (!incoming) return nullptr;
    return std::make_unique<Pending>(std::move(*incoming), m_serve_host);
  }

  IoResult<std::shared_ptr<PairingLink>> dial(const EndpointId& peer, const std::optional<std::string>& relay,
                                              std::string_view protocol, Clock::duration limit,
                                              std::stop_token stop) override {
    const Clock::time_point deadline = Clock::now() + limit;
    auto connection = m_endpoint->connect_start(p2p::PeerAddress{peer, relay, {}}, protocol);
    if (!connection) return io_error_of(connection.error());
    {
      // Closing the connection is how a dial under way is called off.
      std::stop_callback call_off{stop, [dialling = *connection] { dialling->close(0, ""); }};
      // If stop was requested before the callback was made, the connection is already closed here
      // and the wait has nothing left to wait for.
      if (auto established = (*connection)->wait_established(deadline); !established) {
        (*connection)->close(0, "");
        // A stop shows up as a failed wait, so it is checked before the layer's own error is
        // reported.
        if (stop.stop_requested()) return IoError{IoErrorKind::other, 0, "the dial was called off"};
        return io_error_of(established.error());
      }
    }
    // Catches a stop that came just as the connection was established. Later stops do not affect
    // the link.
    if (stop.stop_requested()) {
      (*connection)->close(0, "");
      return IoError{IoErrorKind::other, 0, "the dial was called off"};
    }
    auto stream = (*connection)->open_bi();
    if (!stream) {
      (*connection)->close(0, "");
      return io_error_of(stream.error());
    }
    return p2p_link(std::move(connection).value(), std::move(stream).value());
  }

  void set_user_data(std::optional<std::string> user_data) override {
    (void)m_endpoint->set_user_data(std::move(user_data));
  }

  std::optional<DiscoveryEvent> next_discovery_event() override {
    if (!m_discovery) return std::nullopt;
    while (!m_discovery->ended()) {
      // The 24 hours are no limit for the caller: a wait that brings no event goes back to the
      // `ended()` check, which `close()` makes true through `end()`.
      auto event = m_discovery->next(Clock::now() + std::chrono::hours{24});
      if (!event) continue;
      if (event->kind == p2p::DiscoveryEvent::Kind::expired) return DiscoveryEvent{Expired{event->id}};
      return DiscoveryEvent{Discovered{event->id, std::move(event->user_data)}};
    }
    return std::nullopt;
  }

  void close() override {
    if (m_discovery) m_discovery->end();
    m_endpoint->close();
  }

 private:
  p2p::EndpointPtr m_endpoint;
  std::shared_ptr<const HostServing> m_serve_host;
  std::unique_ptr<p2p::DiscoveryEvents> m_discovery;
};

}  // namespace

IoError io_error_of(const p2p::Error& error) {
  // Only a time-out keeps its kind, so callers can tell it from other failures; those keep just
  // their message.
  if (error.kind == p2p::ErrorKind::timed_out) return IoError::timed_out(error.message);
  return IoError{IoErrorKind::other, 0, error.message};
}

std::shared_ptr<PairingLink> p2p_link(p2p::ConnectionPtr connection, p2p::BiStream stream) {
  return std::make_shared<Link>(std::move(connection), std::move(stream));
}

HostServing serve_host_on_stream(std::shared_ptr<host::HostCore> core) {
  return [core = std::move(core)](p2p::Connection& connection, const EndpointId& peer) -> IoStatus {
    auto stream = connection.open_bi();
    if (!stream) return io_error_of(stream.error());
    std::shared_ptr<p2p::SendStream> send = std::move(stream->send);
    auto writer = std::make_unique<SendWriter>(send);
    // Either side closing the connection (a hang-up, an exit, an unpairing)
    // is a goodbye; the transport ending it (silence, a vanished path) is not.
    auto link_lost = [&connection] {
      // Still open gives no info and so false; closed by an application gives false; closed by the
      // transport gives true.
      auto info = connection.close_info();
      return info && !info->application;
    };
    // The receive half and `link_lost` refer to this call's stream and connection, so they must
    // not be used once it returns. The writer and hooks own their share of the send half.
    host::serve_paired_machine(
        core, endpoint_id_to_string(peer), *stream->recv,
        std::make_unique<host::StreamClientOutput>(
            std::move(writer), host::StreamClientOutput::Hooks{[send] { (void)send->flush(); },
                                                               [send] { (void)send->finish(); }}),
        link_lost);
    return host::base::io_ok();
  };
}

std::optional<std::string> relay_trust_file(const EndpointSettings& settings) {
  // An empty setting counts as unset and falls through to the environment, where an empty value is
  // skipped as well.
  if (settings.relay_ca_file && !settings.relay_ca_file->empty()) return settings.relay_ca_file;
  // As programs that speak TLS are expected to: authorities a user named for every program.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) return std::string{file};
  return std::nullopt;
}

EndpointBinder p2p_endpoint_binder(HostServing serve_host, std::function<void(p2p::EndpointConfig&)> adjust) {
  auto serving = std::make_shared<const HostServing>(std::move(serve_host));
  // Where paired machines were reached outlives each endpoint: a rebuilt one
  // (another relay, pairing switched off and on) tries those addresses first.
  auto memory = std::make_shared<p2p::AddressMemory>();
  return [serving, memory, adjust = std::move(adjust)](const EndpointSettings& settings)
             -> host::base::Result<std::shared_ptr<PeerEndpoint>, std::string> {
    p2p::EndpointConfig config;
    config.secret_key = settings.secret_key;
    config.alpns = settings.protocols;
    config.relay_url = settings.relay;
    config.relay_trust_file = relay_trust_file(settings);
    config.address_memory = memory;
    if (settings.local_discovery) config.discovery_service = settings.discovery_service;
    // Runs last, so it can override anything set from the settings.
    if (adjust) adjust(config);
    auto bound = p2p::Endpoint::bind(std::move(config));
    if (!bound) return std::move(bound).error().message;
    return std::shared_ptr<PeerEndpoint>{std::make_shared<Endpoint>(std::move(bound).value(), serving)};
  };
}

}  // namespace velto::pairing
