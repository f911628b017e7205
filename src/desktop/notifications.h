// Desktop notifications: one notification shown through the desktop's notification service
// (org.freedesktop.Notifications on the session bus) with the one action "Open", and a thread of its own that
// waits for the user's reaction and hands it on. The core remembers no notification: it neither replaces nor
// closes one.
//
// `send_notification` may be called from any thread; each notification's thread owns its own bus connection
// and is detached. It waits without a time limit: a notification that the service never reports back keeps
// its thread until the process ends.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "src/dbus/bus_waiter.h"

namespace velto::desktop {

// The key of the action the notification offers, and the key handed on when it was closed without one.
inline constexpr std::string_view default_action_key = "default";
inline constexpr std::string_view closed_action_key = "__closed";

// What a notification's thread owns.
struct Notification {
  std::string title;                // trimmed, never empty
  std::optional<std::string> body;  // trimmed, none when empty
  std::optional<nlohmann::json> target;
  std::string sender_label;  // the window that sent it
};

// The notification from the command's arguments: title and body trimmed of Unicode white space; rejected
// with "Notification title must not be empty" when nothing of the title is left.
host::base::Result<Notification, std::string> make_notification(std::string_view title,
                                                                std::optional<std::string_view> body,
                                                                std::optional<nlohmann::json> target,
                                                                std::string sender_label);

// Called once on the notification's thread with the key of the action the user took, or "__closed".
using NotificationReaction =
    std::function<void(std::string_view action_key, const Notification& notification)>;

struct NotificationService {
  // The session bus, or another one (tests).
  dbus::BusLocation bus{dbus::BusKind::session, std::nullopt};
  // The application name the desktop shows: the running executable's file name.
  std::string app_name;
  // The desktop entry the notification belongs to (its file name without ".desktop"), so that the desktop
  // shows the application's icon and groups its notifications; none leaves the hint out.
  std::string desktop_entry;
};

// Shows the notification and waits for its action or its closing, on the calling thread; `react` is called
// for the first signal that names this notification. A notification that cannot be shown is logged
// ("Failed to show notification: {}") and nothing is called.
void notification_thread(const NotificationService& service, Notification notification,
                         const NotificationReaction& react);

// Logs "OS notification: {}" and starts `notification_thread` detached. False when no thread could be
// started (the notification is then dropped).
bool send_notification(NotificationService service, Notification notification, NotificationReaction react);

}  // namespace velto::desktop
