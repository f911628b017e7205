// The host's side of a paired machine's connection, over whatever stream
// carries it (a QUIC stream of the pairing service; a socket pair in tests).
// The machine was checked by the pairing service before: there is no token
// line, the host's preamble comes first, and from there on the client is
// served like a local one, under the rules for other machines.
//
// `serve_paired_machine` runs on the caller's thread (a blocking thread of the
// transport, never an asynchronous task) for as long as the client stays.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/base/io_error.h"
#include "host/base/socket.h"
#include "host/client_writer.h"
#include "host/host_core.h"

namespace velto::host {

// The send half of a paired machine's stream, as the client's writer uses it.
class StreamClientOutput final : public ClientOutput {
 public:
  // What the transport does besides writing: `flush` after every item (its
  // outcome does not matter; a failed write shows the failure), `close` once,
  // when the writer is done with the stream (to finish or reset the half).
  struct Hooks {
    std::function<void()> flush;
    std::function<void()> close;
  };
  explicit StreamClientOutput(std::unique_ptr<base::ByteWriter> writer, Hooks hooks = {})
      : m_writer{std::move(writer)}, m_hooks{std::move(hooks)} {}
  ~StreamClientOutput() override { close(); }

  base::IoStatus write_all(std::string_view bytes) override;
  void close() override;

 private:
  std::unique_ptr<base::ByteWriter> m_writer;
  Hooks m_hooks;
};

// Serves one connection of the paired machine `machine` (its endpoint id as
// text) under a client id of its own; returns when the stream ends or the
// client is dropped. `link_lost` tells, once the stream has ended, whether the
// connection broke (a timeout, a vanished path) rather than was closed by
// either side: then what the client showed waits for its machine's return.
void serve_paired_machine(const std::shared_ptr<HostCore>& core, std::string machine,
                          base::ByteReader& reader, std::unique_ptr<ClientOutput> output,
                          std::function<bool()> link_lost = {});

}  // namespace velto::host
