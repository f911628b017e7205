// Who a client of the host is: its registered entry, and the key under which
// the host remembers one window of one client.
//
// Plain values, copied freely between threads (the handled count is shared by
// the copies).
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/client_sink.h"
#include "host/wire/session_view.h"

namespace velto::host {

// The host's record of one registered client. A client of a paired machine
// carries the machine's endpoint id in text form; a local client has none.
struct ClientEntry {
  std::optional<std::string> name;  // the "name" of its hello
  uint64_t client_id = 0;
  std::shared_ptr<ClientSink> sink;
  std::optional<std::string> machine;
  bool velto = false;  // the client is a Velto application, which answers questions
  // The port the client's TCP connection comes from, for a client on this machine's loopback; a client in the
  // host's own process finds its direct lane by it.
  std::optional<uint16_t> loopback_port;
  // How many of the messages the client sent after its hello the host has read and handled (or handed to a
  // request thread). A direct lane takes a post only when nothing the client sent is still on its way.
  std::shared_ptr<std::atomic<uint64_t>> handled = std::make_shared<std::atomic<uint64_t>>(0);

  bool is_local() const { return !machine.has_value(); }
  // How other windows see this client.
  wire::OtherVelto other_velto() const { return wire::OtherVelto{name, machine}; }
};

// One window of one client connection.
struct ClientWindow {
  std::string window;
  uint64_t client = 0;
  auto operator<=>(const ClientWindow&) const = default;
};

}  // namespace velto::host
