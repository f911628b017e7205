/*
 * Turns news from the services into named window events with JSON payloads. Pairing questions go
 * to one window through `to_last_active`, while notices of a change go to every window. Closing an
 * unpaired machine's connection is the exception: it emits nothing and is handed to `m_spawn`.
 */
#include "src/app/forwarders.h"

namespace velto::app {

void emit_to_all_windows(Windows& windows, std::string_view event) {
  windows.emit_to_all(event, nullptr);
}

void forward_host_connections_changed(Windows& windows) {
  emit_to_all_windows(windows, "host-connections-changed");
}

host::base::Result<std::string, ErrorText> serialize_sign_in_list(
    std::span<const sign_ins::SignInStatus> list) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& status : list) {
    nlohmann::ordered_json entry;
    entry["origin"] = status.origin;
    // A sign-in without a username keeps the key with a null value, so every entry has the same
    // three keys.
    entry["username"] =
        status.username ? nlohmann::ordered_json(*status.username) : nlohmann::ordered_json(nullptr);
    entry["persistent"] = status.persistent;
    array.push_back(std::move(entry));
  }
  // `dump` throws when a string is not valid UTF-8; the exception becomes an error result here.
  try {
    return array.dump();
  } catch (const nlohmann::json::exception& error) {
    return ErrorText{error.what()};
  }
}

void PairingListener::to_last_active(std::string_view event, const nlohmann::ordered_json& payload) {
  if (auto last = m_windows.last_active_window()) {
    (void)m_windows.emit_to(*last, event, payload);
    return;
  }
  m_windows.emit_to_all(event, payload);
}

void PairingListener::asked(const AskedRequest& request) {
  to_last_active("pairing-asked", nlohmann::ordered_json{{"id", request.id}, {"name", request.name}});
}

void PairingListener::request(const PairRequest& request) {
  to_last_active(
      "pairing-request",
      nlohmann::ordered_json{{"id", request.id}, {"name", request.name}, {"check", request.check}});
}

void PairingListener::request_ended(uint64_t request_id) {
  m_windows.emit_to_all("pairing-request-ended", request_id);
}

void PairingListener::machine_unpaired(const std::string& machine) {
  // Captures copies, not `this` or the reference, so the task needs neither the listener nor the
  // caller's string to still exist.
  m_spawn([disconnect = m_disconnect_host, machine] { disconnect(machine); });
}

void PairingListener::changed() {
  emit_to_all_windows(m_windows, "pairing-changed");
}

void PairingListener::machine_found(const std::string& machine) {
  m_windows.emit_to_all("pairing-machine-found", machine);
}

}  // namespace velto::app
