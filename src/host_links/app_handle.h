// What the host connections need of the rest of the application: emitting
// events to the windows, the windows in their activation order, the channels
// that a window passed with its commands, and the question dispatch that
// answers what programs in a terminal ask. The window shell and the question
// service implement these; the host connections know nothing else of them.
//
// Payloads are ordered JSON, so that the keys of every record reach the
// window in their documented order. Every operation may be called from any
// thread (reader threads of host connections, command tasks) and must not
// block on a host.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/wire/addressee.h"

namespace velto::host_links {

class HostConnection;

// A channel that a window passed to a command (`onData`, `onChange`).
class WindowChannel {
 public:
  virtual ~WindowChannel() = default;
  // The number by which the window knows the channel.
  virtual uint32_t id() const = 0;
  // One binary message; false when the window is gone.
  virtual bool send_bytes(std::span<const uint8_t> bytes) = 0;
  // One JSON message; false when the window is gone.
  virtual bool send_json(const nlohmann::ordered_json& value) = 0;
};

using ChannelPtr = std::shared_ptr<WindowChannel>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The event to every window.
  virtual void emit_all(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // The event to the window with this label; false when it could not be sent (no window has the label).
  virtual bool emit_to(std::string_view window, std::string_view event,
                       const nlohmann::ordered_json& payload) = 0;

  // The labels of the open windows.
  virtual std::vector<std::string> open_windows() const = 0;
  // The most recently active window, when one is known.
  virtual std::optional<std::string> last_active_window() const = 0;

  // A question that this machine's host relayed under `relay`. Runs on the
  // connection's reader thread: it must hand the work on and return; the
  // answer goes back with `answer_host_question` on `connection`.
  virtual void route_question(const std::shared_ptr<HostConnection>& connection, uint64_t relay,
                              const host::wire::Addressee& to, std::string question) = 0;
};

}  // namespace velto::host_links
