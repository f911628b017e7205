// Event forwarders: the listeners that the pairing service, the host
// connections and the sign-ins are given; they know nothing of windows, and
// these turn their news into events for the windows. Emitting never fails
// towards the caller.
//
// Called on whatever thread the service works on; they hold no lock of their
// own.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "host/base/result.h"
#include "src/app/text.h"
#include "src/sign_ins/sign_in_status.h"
#include "src/windows/windows.h"

namespace velto::app {

// Another machine asks to pair with this one.
struct AskedRequest {
  uint64_t id = 0;
  std::string name;
};

// A pairing under way, with the six-digit code both users compare.
struct PairRequest {
  uint64_t id = 0;
  std::string name;
  std::string check;
};

// Emits `event` without payload (null) to every window.
void emit_to_all_windows(Windows& windows, std::string_view event);

void forward_host_connections_changed(Windows& windows);

// The sign-in list as a JSON array, in the given order.
host::base::Result<std::string, ErrorText> serialize_sign_in_list(
    std::span<const sign_ins::SignInStatus> list);

// What the pairing service calls.
class PairingListener {
 public:
  // `spawn` starts a task on the shared async runtime; `disconnect_host`
  // closes the host connection to a paired machine (blocking).
  PairingListener(Windows& windows, std::function<void(std::function<void()>)> spawn,
                  std::function<void(const std::string& machine)> disconnect_host)
      : m_windows{windows}, m_spawn{std::move(spawn)}, m_disconnect_host{std::move(disconnect_host)} {}

  void asked(const AskedRequest& request);            // "pairing-asked", to the last active window
  void request(const PairRequest& request);           // "pairing-request", to the last active window
  void request_ended(uint64_t request_id);            // "pairing-request-ended", to every window
  void machine_unpaired(const std::string& machine);  // its host connection closed, in a task
  void changed();                                     // "pairing-changed", to every window
  void machine_found(const std::string& machine);     // "pairing-machine-found", to every window

 private:
  // To the last active window only, even when it has gone since; to every
  // window when none has been active.
  void to_last_active(std::string_view event, const nlohmann::ordered_json& payload);

  Windows& m_windows;
  std::function<void(std::function<void()>)> m_spawn;
  std::function<void(const std::string&)> m_disconnect_host;
};

}  // namespace velto::app
