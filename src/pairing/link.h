// What the pairing exchanges need of a peer-to-peer connection: one bidirectional stream as a reader that can
// give up at a deadline and a writer, finishing the send half, closing the connection with an application
// code and reason, waiting for the peer to close it, and the peer's endpoint id as the connection's TLS
// handshake authenticated it. The networking layer's connections are adapted to this; tests use socket pairs.
//
// `close` may be called from any thread while a read or a write is in progress, and makes it fail at once;
// everything else belongs to the exchange's thread (one reader and one writer at a time).
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "host/base/io_error.h"
#include "host/base/socket.h"
#include "src/pairing/endpoint_id.h"
#include "src/pairing/messages.h"

namespace velto::pairing {

// A connection that can be closed from another thread.
class Closable {
 public:
  virtual ~Closable() = default;
  // Closes the whole connection with an application code and a short reason; later calls do nothing.
  virtual void close(uint64_t code, std::string_view reason) = 0;
};

class PairingLink : public Closable {
 public:
  virtual TimedReader& reader() = 0;
  virtual host::base::ByteWriter& writer() = 0;
  // Finishes the send half: the peer reads the end of the stream after what was written.
  virtual host::base::IoStatus finish() = 0;
  // Waits until the connection is closed (by the peer or by `close`), the deadline passes, or `stop` is
  // requested; true when it is closed.
  virtual bool wait_closed(Clock::time_point deadline, std::stop_token stop = {}) = 0;
  // The peer's endpoint id, as the connection authenticated it.
  virtual EndpointId peer_id() const = 0;
};

}  // namespace velto::pairing
