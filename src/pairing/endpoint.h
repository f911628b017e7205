// What the pairing service needs of this machine's peer-to-peer endpoint, as narrow interfaces: the
// networking layer's endpoint is adapted to them (peer_endpoint.h), and the service's tests put fakes in
// their place.
//
// Every operation may block (accepting, dialling, waiting for discovery events) and is called from the
// service's tasks; `close` may be called from any thread and ends the blocking calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "host/base/io_error.h"
#include "src/pairing/endpoint_id.h"
#include "src/pairing/link.h"
#include "src/pairing/pairing_key.h"

namespace velto::p2p {
class Endpoint;
}

namespace velto::pairing {

// How the endpoint is built.
struct EndpointSettings {
  SecretKey secret_key{};
  std::vector<std::string> protocols;        // in the order offered
  std::optional<std::string> relay;          // none: no relay at all
  std::optional<std::string> relay_ca_file;  // authorities for the relay's certificate besides the system's
  bool local_discovery = false;              // multicast DNS under `discovery_service`
  std::string discovery_service;
};

// Local discovery: a machine heard, with the user data of its record, or one whose record expired.
struct Discovered {
  EndpointId id{};
  std::optional<std::string> user_data;
};
struct Expired {
  EndpointId id{};
};
using DiscoveryEvent = std::variant<Discovered, Expired>;

// An incoming connection once its handshake completed.
class AcceptedConnection : public Closable {
 public:
  virtual std::string protocol() const = 0;
  // The peer's endpoint id, as the TLS handshake authenticated it.
  virtual EndpointId peer_id() const = 0;
  // Accepts the bidirectional stream that the peer opens, within `limit`.
  virtual host::base::IoResult<std::shared_ptr<PairingLink>> accept_stream(Clock::duration limit) = 0;
  // Opens a bidirectional stream and serves this machine's host on it until the client leaves.
  virtual host::base::IoStatus serve_host() = 0;
};

class IncomingConnection {
 public:
  virtual ~IncomingConnection() = default;
  // Completes the connection's handshake.
  virtual host::base::IoResult<std::shared_ptr<AcceptedConnection>> complete() = 0;
};

class PeerEndpoint {
 public:
  virtual ~PeerEndpoint() = default;
  virtual EndpointId id() const = 0;
  // The next incoming connection; none once the endpoint is closed.
  virtual std::unique_ptr<IncomingConnection> accept() = 0;
  // Connects to `peer` (through `relay` when given) with `protocol` and opens one bidirectional stream,
  // both within `limit`. A stop requested on `stop` ends the dial at once, with an error.
  virtual host::base::IoResult<std::shared_ptr<PairingLink>> dial(const EndpointId& peer,
                                                                  const std::optional<std::string>& relay,
                                                                  std::string_view protocol,
                                                                  Clock::duration limit,
                                                                  std::stop_token stop) = 0;
  // The user data that local discovery publishes with this endpoint's record; none: no user data.
  virtual void set_user_data(std::optional<std::string> user_data) = 0;
  // The next discovery event; none once discovery ended (the endpoint closed, or it has none).
  virtual std::optional<DiscoveryEvent> next_discovery_event() = 0;
  // Graceful close: connections are closed and drained within the layer's own limit. Idempotent.
  virtual void close() = 0;
  // Why the relay does not connect, as the user reads it; none while it does or without one.
  virtual std::optional<std::string> relay_problem() const { return std::nullopt; }
  // Runs `fn` whenever the relay connects, is lost, or why it does not connect changes.
  virtual void on_relay_change(std::function<void()> fn) { (void)fn; }
  // The networking layer's endpoint underneath, for dialling paired machines' hosts; none in fakes.
  virtual std::shared_ptr<p2p::Endpoint> network_endpoint() const { return nullptr; }
};

// Builds and binds an endpoint; a failure's text is what the user sees after "Could not reach the other
// machine: ".
using EndpointBinder =
    std::function<host::base::Result<std::shared_ptr<PeerEndpoint>, std::string>(const EndpointSettings&)>;

}  // namespace velto::pairing
