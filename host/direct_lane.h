// The direct lane of a client that runs in the host's own process (the
// application whose host this is): its terminal input is handled on the thread
// that sends it, instead of being written to the client's socket for the
// client's reader thread to wake, read and decode, and the echo comes back to
// it on the thread that read it from the terminal. A key's way to its shell
// and back is two threads shorter.
//
// The lane takes only what the reader would handle at once (a terminal's input
// and size), and only while nothing that the client sent before is still on
// its way through the socket: the sender compares the count of its messages
// with the count the host has handled (ClientEntry::handled), so a post never
// overtakes one sent earlier.
#pragma once

#include <cstdint>
#include <memory>

#include "host/client_entry.h"
#include "host/wire/requests.h"

namespace velto::host {

class HostCore;

class DirectLane {
 public:
  DirectLane(std::weak_ptr<HostCore> core, ClientEntry client);

  // Whether a request may take the lane.
  static bool takes(const wire::Request& request);
  // How many of the client's socket messages the host has handled.
  uint64_t handled() const;
  // Handles a post as the client's reader would have; nothing once the host or
  // the client is gone.
  void post(wire::Request request) const;
  // The other way: the output of terminals the client shows goes to
  // `receiver` on the thread that reads it, whenever the client has handled
  // everything its socket carried before.
  void receive_output(std::shared_ptr<FrameReceiver> receiver) const;

 private:
  std::weak_ptr<HostCore> m_core;
  ClientEntry m_client;
};

// The lane of the registered client whose loopback connection comes from
// `port`; none when no such client is registered (yet).
std::shared_ptr<DirectLane> find_direct_lane(const std::shared_ptr<HostCore>& core, uint16_t port);

}  // namespace velto::host
