// The pairing service's view of the peer-to-peer networking layer (src/p2p): its endpoint, incoming
// connections and pairing streams adapted to the narrow interfaces of endpoint.h and link.h.
//
// The adapters add no policy: ids are the ones the TLS layer verified, limits are the callers', and a
// closed connection wakes every wait on it. Any thread, as the layer's blocking calls allow (never its
// event-loop thread).
#pragma once

#include <functional>
#include <memory>

#include "host/base/io_error.h"
#include "src/p2p/endpoint.h"
#include "src/pairing/endpoint.h"

namespace velto::host {
class HostCore;
}

namespace velto::pairing {

// Serves this machine's host on a "velto/host/1" connection of a paired machine until the client leaves.
using HostServing = std::function<host::base::IoStatus(p2p::Connection& connection, const EndpointId& peer)>;

// Opens the stream on the connection (the host speaks first) and serves `core` on it.
HostServing serve_host_on_stream(std::shared_ptr<host::HostCore> core);

// Builds endpoints of the networking layer; `serve_host` serves accepted host connections. The endpoints
// built one after another share one memory of other machines' addresses. `adjust` may change the layer's
// configuration before each bind (tests bind to loopback).
EndpointBinder p2p_endpoint_binder(HostServing serve_host,
                                   std::function<void(p2p::EndpointConfig&)> adjust = {});

// The authorities the relay's certificate may come from besides the system's: the setting's file, else the
// file that SSL_CERT_FILE names; none without either.
std::optional<std::string> relay_trust_file(const EndpointSettings& settings);

// A pairing connection over one bidirectional stream of `connection`.
std::shared_ptr<PairingLink> p2p_link(p2p::ConnectionPtr connection, p2p::BiStream stream);

// The layer's error as an input/output error (a passed deadline stays timed out).
host::base::IoError io_error_of(const p2p::Error& error);

}  // namespace velto::pairing
