/*
 * Checks how notification arguments are cleaned up, and how the thread that shows a notification
 * behaves from the call to its end. The fixture runs that thread against a private bus, where a
 * mock service records the calls and sends signals on request. A test usually starts the mock,
 * shows a notification, waits for the Notify call, emits signals and waits for the thread to end.
 * Only then does it read the keys that the thread's callback collected under the fixture's mutex.
 */
#include "src/desktop/notifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "src/tests/private_bus.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

namespace velto::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(NotificationArguments, TrimsAndRefusesAnEmptyTitle) {
  // The body has nothing left after trimming, so it becomes no body at all rather than an empty
  // one. Its escaped bytes are not ASCII, so trimming has to cover more than ASCII blanks.
  auto shown = make_notification("  Build done \n", std::string_view{" \xC2\xA0 "},
                                 json{{"workspaceId", "w1"}}, "main");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Build done");
  EXPECT_EQ(shown->body, std::nullopt);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(shown->target, (json{{"workspaceId", "w1"}}));
  EXPECT_EQ(shown->sender_label, "main");

  auto with_body = make_notification("Tests", std::string_view{"\t12 passed "}, std::nullopt, "win-1");
  ASSERT_TRUE(with_body);
  EXPECT_EQ(with_body->body, "12 passed");

  for (const char* title : {"", "   ", "\xE2\x80\x83\n"}) {
    auto refused = make_notification(title, std::nullopt, std::nullopt, "main");
    ASSERT_FALSE(refused) << title;
    EXPECT_EQ(refused.error(), "Notification title must not be empty");
  }
}

// A notification thread against the notification service of a private bus.
class NotificationThread : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::dbusmock_available()) GTEST_SKIP() << "python3-dbusmock is not installed";
    ASSERT_TRUE(m_bus.running());
    // Points the code under test at the private bus, so nothing shows up on the desktop of whoever
    // runs the tests.
    m_service.bus = dbus::BusLocation{dbus::BusKind::session, m_bus.address()};
    m_service.app_name = "velto";
    m_service.desktop_entry = "dev.velto.app";
  }
  void TearDown() override {
    // Nothing to join when the test was skipped or failed before show().
    if (!m_thread.joinable()) return;
    // A thread still waiting is let go by the end of its bus.
    if (!wait_for_end()) m_bus.stop();
    // The join cannot be left out: the thread uses the fixture's members, and destroying a
    // std::thread that is still joinable ends the program.
    m_thread.join();
  }

  // Not part of SetUp(), so that a test can also run with no service on the bus.
  bool start_service() { return m_bus.start_mock("notification_daemon", "org.freedesktop.Notifications"); }

  void show(Notification notification) {
    // The lambda is mutable because the captured notification is moved on once more, into
    // notification_thread().
    m_thread = std::thread{[this, notification = std::move(notification)]() mutable {
      notification_thread(m_service, std::move(notification),
                          [this](std::string_view key, const Notification&) {
                            std::scoped_lock lock{m_mutex};
                            m_keys.emplace_back(key);
                            m_reacted.notify_all();
                          });
      std::scoped_lock lock{m_mutex};
      // Set after notification_thread() has returned and under the mutex that guards the keys, so
      // once wait_for_end() succeeds, keys() is complete.
      m_ended = true;
      m_reacted.notify_all();
    }};
  }

  std::vector<std::string> notify_calls() {
    return m_bus.method_calls("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "Notify");
  }
  bool wait_for_notify() {
    // Tests wait for this call before they emit anything, as a signal about a notification means
    // nothing until it has been shown.
    return test::wait_until([&] { return !notify_calls().empty(); }, 20s);
  }
  bool emit(const char* signal, const char* signature, GVariant* args) {
    return m_bus.emit_signal("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", signal, signature, args);
  }
  // The thread's end, with what it reported.
  bool wait_for_end() {
    std::unique_lock lock{m_mutex};
    // The predicate also covers a thread that ended before the wait began. False means that 20
    // seconds passed without an end.
    return m_reacted.wait_for(lock, 20s, [&] { return m_ended; });
  }
  std::vector<std::string> keys() {
    std::scoped_lock lock{m_mutex};
    return m_keys;
  }

  test::PrivateBus m_bus;
  NotificationService m_service;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_reacted;
  std::vector<std::string> m_keys;
  bool m_ended = false;
};

// Builds the arguments for the signature "us": an array of variants, one per argument. The array
// takes over the floating references of its items, so there is nothing to free here.
GVariant* action_invoked(guint32 id, const char* key) {
  GVariant* items[] = {g_variant_new_variant(g_variant_new_uint32(id)),
                       g_variant_new_variant(g_variant_new_string(key))};
  return g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 2);
}

// The same form for the signature "uu", with the second argument fixed.
GVariant* notification_closed(guint32 id) {
  GVariant* items[] = {g_variant_new_variant(g_variant_new_uint32(id)),
                       g_variant_new_variant(g_variant_new_uint32(2))};
  return g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 2);
}

TEST_F(NotificationThread, ShowsWithTheOpenActionAndHandsOnItsOwnActionOnly) {
  ASSERT_TRUE(start_service());
  show(make_notification(" Build done ", std::string_view{"all green"}, std::nullopt, "main").value());
  ASSERT_TRUE(wait_for_notify());
  const std::string call = notify_calls().front();
  EXPECT_NE(call.find("'velto'"), std::string::npos) << call;
  // The quotes are part of the search, so a title sent with its outer spaces would not match.
  EXPECT_NE(call.find("'Build done'"), std::string::npos) << call;
  EXPECT_NE(call.find("'all green'"), std::string::npos) << call;
  // Actions travel as pairs of key and label; the key "default" is what comes back in
  // ActionInvoked.
  EXPECT_NE(call.find("['default', 'Open']"), std::string::npos) << call;
  // The desktop finds the icon and the name through the entry that also names the window.
  EXPECT_NE(call.find("'desktop-entry': <'dev.velto.app'>"), std::string::npos) << call;

  // The mock numbers its notifications from 1: a signal about another one leaves this thread waiting.
  ASSERT_TRUE(emit("ActionInvoked", "us", action_invoked(7, "default")));
  // Had the thread taken this one as its own, it would have reported "__closed" instead of
  // "default".
  ASSERT_TRUE(emit("NotificationClosed", "uu", notification_closed(7)));
  ASSERT_TRUE(emit("ActionInvoked", "us", action_invoked(1, "default")));
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(keys(), std::vector<std::string>{"default"});
}

TEST_F(NotificationThread, SignalsOfAnyoneButTheServiceAreIgnored) {
  ASSERT_TRUE(start_service());
  show(make_notification("Deploy", std::nullopt, std::nullopt, "main").value());
  ASSERT_TRUE(wait_for_notify());
  // Another program on the bus sends the service's signals about this notification.
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      m_bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  // This connection has a unique name of its own on the bus, different from the service's, and
  // that sender name is what sets its signals apart.
  ASSERT_NE(other, nullptr);
  // Sent to every connection by name, which no match rule of the bus filters, and to all.
  GVariant* names = g_dbus_connection_call_sync(
      other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  ASSERT_NE(names, nullptr);
  GVariantIter* iter = nullptr;
  g_variant_get(names, "(as)", &iter);
  const gchar* name = nullptr;
  std::vector<std::string> unique_names;
  while (g_variant_iter_loop(iter, "&s", &name)) {
    // Only unique names, which begin with a colon, are kept: ":1.5" stays,
    // "org.freedesktop.Notifications" does not. Each connection has one, so well-known names would
    // only reach the same connections again. The name is copied because it points into `names`,
    // released below.
    if (name[0] == ':') unique_names.emplace_back(name);
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  // The empty entry stands for the broadcast: the loop turns it into a null destination.
  unique_names.emplace_back();
  for (const std::string& destination : unique_names) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(other, destination.empty() ? nullptr : destination.c_str(),
                                              "/org/freedesktop/Notifications",
                                              "org.freedesktop.Notifications", "ActionInvoked",
                                              g_variant_new("(us)", guint32{1}, "spoofed"), nullptr));
  }
  // Emitting only queues the signals, so they are flushed before the connection is given up.
  ASSERT_TRUE(g_dbus_connection_flush_sync(other, nullptr, nullptr));
  g_object_unref(other);
  // The real signal comes last. Had a false one been accepted, the thread would have reported
  // "spoofed".
  ASSERT_TRUE(emit("ActionInvoked", "us", action_invoked(1, "default")));
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(keys(), std::vector<std::string>{"default"});
}

TEST_F(NotificationThread, ADismissedNotificationEndsItsThreadAsClosed) {
  ASSERT_TRUE(start_service());
  show(make_notification("Tests", std::nullopt, std::nullopt, "main").value());
  ASSERT_TRUE(wait_for_notify());
  // A notification without a body is sent with an empty string in its place.
  EXPECT_NE(notify_calls().front().find("<'Tests'>, <''>"), std::string::npos) << notify_calls().front();
  // 1 is the number the mock gave this test's only notification, as each test has its own bus and
  // mock.
  ASSERT_TRUE(emit("NotificationClosed", "uu", notification_closed(1)));
  ASSERT_TRUE(wait_for_end());
  // A close reaches the callback as a key too, so whoever handles keys must tell "__closed" from
  // an action.
  EXPECT_EQ(keys(), std::vector<std::string>{"__closed"});
}

TEST_F(NotificationThread, WithoutAServiceItLogsAndEnds) {
  // Created before the thread starts, so that its error cannot be logged ahead of the capture.
  test::LogCapture logs;
  show(make_notification("Tests", std::nullopt, std::nullopt, "main").value());
  ASSERT_TRUE(wait_for_end());
  // With no service to show it, the callback must not run at all, not even with "__closed".
  EXPECT_TRUE(keys().empty());
  bool logged = false;
  for (const auto& record : logs.records()) {
    // Target, level and the start of the text must all match in one record; what follows the
    // prefix is left open.
    if (record.target == "velto_lib::commands::notification" && record.level == spdlog::level::err &&
        record.text.starts_with("Failed to show notification: ")) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace velto::desktop
