/*
 * Shows a desktop notification over D-Bus and reports how the user answered it.
 * `send_notification` starts a detached thread per notification; it opens its own bus connection,
 * subscribes, sends, then sleeps until a signal with its id arrives from the service. It calls the
 * reaction at most once, with the action's key or the closed key. Failures on that thread are only
 * logged, as the caller has already returned.
 */
#include "src/desktop/notifications.h"

#include <gio/gio.h>

#include <system_error>
#include <thread>

#include "host/base/log.h"
#include "src/desktop/unicode_trim.h"

namespace velto::desktop {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* service_interface = "org.freedesktop.Notifications";
// Limits each of the two method calls to 25 seconds; the wait for the user's answer has no limit.
constexpr int notify_timeout_ms = 25000;

// Sends the notification; the id the service gave it, or the error's text.
host::base::Result<guint32, std::string> show(GDBusConnection* connection, const NotificationService& service,
                                              const Notification& notification) {
  // The service reads the actions as a flat list of pairs, a key followed by its label. The key
  // comes back in ActionInvoked.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", std::string{default_action_key}.c_str());
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The hint names the application's desktop file; without an entry it is left out, not sent
  // empty.
  if (!service.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(service.desktop_entry.c_str()));
  }
  const std::string body = notification.body.value_or("");
  GError* error = nullptr;
  // The id 0 asks for a new notification and not the replacement of an old one, "" names no icon,
  // and -1 leaves the display time to the service. The arguments are variadic, so their types must
  // match the format exactly. `g_variant_new` uses up both builders, which therefore need no
  // clearing. A reply of another type than "(u)" comes back as an error.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, service_name, service_path, service_interface, "Notify",
      g_variant_new("(susssasa{sv}i)", service.app_name.c_str(), guint32{0}, "", notification.title.c_str(),
                    body.c_str(), &actions, &hints, gint32{-1}),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, notify_timeout_ms, nullptr, &error);
  if (reply == nullptr) return dbus::take_error_text(error);
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return id;
}

// The unique name of the connection that owns the service's name now: the one whose signals count.
host::base::Result<std::string, GError*> service_owner(GDBusConnection* connection) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", service_name), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, notify_timeout_ms, nullptr, &error);
  // The caller takes over the error and must free it, as `take_error_text` does.
  if (reply == nullptr) return error;
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  // "&s" lends a pointer into the reply, so the name is copied before the reply is released.
  std::string name{owner};
  g_variant_unref(reply);
  return name;
}

}  // namespace

// Checks and trims the texts: a title of blanks alone is refused, while a body of blanks alone
// counts as no body. The target and label are taken as they come.
host::base::Result<Notification, std::string> make_notification(std::string_view title,
                                                                std::optional<std::string_view> body,
                                                                std::optional<nlohmann::json> target,
                                                                std::string sender_label) {
  const std::string_view trimmed_title = trim_unicode(title);
  if (trimmed_title.empty()) return std::string{"Notification title must not be empty"};
  Notification notification;
  notification.title = std::string{trimmed_title};
  if (body) {
    const std::string_view trimmed_body = trim_unicode(*body);
    if (!trimmed_body.empty()) notification.body = std::string{trimmed_body};
  }
  notification.target = std::move(target);
  notification.sender_label = std::move(sender_label);
  return notification;
}

void notification_thread(const NotificationService& service, Notification notification,
                         const NotificationReaction& react) {
  const auto failed = [](const std::string& text) {
    host::base::log::target("velto_lib::commands::notification")
        ->error("Failed to show notification: {}", text);
  };
  // Opened here and not by the caller of `send_notification`, because a waiter belongs to the
  // thread that made it.
  auto waiter = dbus::BusWaiter::connect(service.bus);
  if (!waiter) return failed(waiter.error());
  // Subscribed before the notification goes out, so that an answer that comes at once is not missed.
  (*waiter)->subscribe(service_name, service_interface, "ActionInvoked", service_path);
  (*waiter)->subscribe(service_name, service_interface, "NotificationClosed", service_path);
  // The id tells this notification's signals from those of others, which reach the same
  // subscriptions.
  auto id = show((*waiter)->connection(), service, notification);
  if (!id) return failed(id.error());
  // Any program on the session bus may send a signal under the service's interface; only those of the
  // service itself count.
  auto owner = service_owner((*waiter)->connection());
  // Asked after the notification was sent, since that call can make the bus start the service;
  // before it, the name might have no owner.
  if (!owner) return failed(dbus::take_error_text(owner.error()));

  // When the connection closes, the loop ends and `react` is not called.
  while (auto signal = (*waiter)->next_signal()) {
    if (signal->sender() != *owner) continue;
    guint32 signal_id = 0;
    // The body's type tells the two signals apart: "(us)" carries an id and an action key, "(uu)"
    // an id and a reason. Checking it also keeps `g_variant_get` from reading a body of another
    // shape.
    if (signal->is("(us)")) {
      const gchar* key = nullptr;
      g_variant_get(signal->get(), "(u&s)", &signal_id, &key);
      if (signal_id != *id) continue;
      // Copied, because the key points into the signal's body.
      const std::string action{key};
      react(action, notification);
      // Ends the thread and its connection, so a NotificationClosed that follows the action causes
      // no second reaction.
      return;
    }
    if (signal->is("(uu)")) {
      guint32 reason = 0;
      g_variant_get(signal->get(), "(uu)", &signal_id, &reason);
      if (signal_id != *id) continue;
      // The reason is read but not passed on: expiry, dismissal and closing by a call look the
      // same to `react`.
      react(closed_action_key, notification);
      return;
    }
  }
}

bool send_notification(NotificationService service, Notification notification, NotificationReaction react) {
  // Logged before the notification is moved into the thread.
  host::base::log::target("notification")->info("OS notification: {}", notification.title);
  try {
    // The closure owns copies of everything the thread refers to, as it outlives this call. It is
    // mutable so that the notification can be moved out.
    std::thread{[service = std::move(service), notification = std::move(notification),
                 react = std::move(react)]() mutable {
      notification_thread(service, std::move(notification), react);
    }}.detach();
    // Means only that the thread was started; the notification may still fail to show.
    return true;
  } catch (const std::system_error& error) {
    host::base::log::target("velto_lib::commands::notification")
        ->error("Failed to show notification: {}", error.what());
    return false;
  }
}

}  // namespace velto::desktop
