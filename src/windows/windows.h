// Windows: the application's windows as its lifecycle code sees them (the quit
// handshake, second launches, background mode, the event forwarders). The
// window shell implements it over its real windows; tests implement it with
// windows of their own.
//
// Every operation may be called from any thread: an implementation that owns
// its windows on the event-loop thread sends the request there and waits for
// it where the operation has a result.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"

namespace velto {

class Windows {
 public:
  virtual ~Windows() = default;

  // The labels of the open web-view windows, in the window shell's order.
  virtual std::vector<std::string> labels() = 0;
  // The window that was focused last and is still known to the window
  // registry; none when no window has been focused since it opened.
  virtual std::optional<std::string> last_active_window() = 0;

  // Sends `event` with `payload` to the window under `label` (and to the
  // listeners that listen without a target). The failure text tells why it
  // could not be delivered, for instance that no such window is open.
  virtual host::base::Result<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                        const nlohmann::ordered_json& payload) = 0;
  virtual void emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // False also when the window cannot be asked.
  virtual bool is_visible(std::string_view label) = 0;
  virtual host::base::Result<void, std::string> hide(std::string_view label) = 0;
  // Shows every hidden window and brings the last active one to the front,
  // or opens a new window when none is open.
  virtual void show_main_window() = 0;

  // Asks the event loop to end with `code`.
  virtual void exit(int code) = 0;
};

bool has_window(Windows& windows, std::string_view label);

// Emits to the last active window when it is still open, else to every
// window. For what the user started somewhere else and should see in the
// window they used last (an action of the command line, a notice).
void emit_to_last_active(Windows& windows, std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace velto
