#include "src/dbus/bus_waiter.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <atomic>

namespace velto::dbus {

using host::base::Result;
using host::base::UniqueFd;

namespace {

constexpr int call_timeout_ms = 10000;

}  // namespace

std::string take_error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown D-Bus failure";
  g_clear_error(&error);
  return text;
}

SignalBody::SignalBody(GVariant* body, std::string sender)
    : m_body{g_variant_ref(body)}, m_sender{std::move(sender)} {}

SignalBody::~SignalBody() {
  if (m_body != nullptr) g_variant_unref(m_body);
}

bool SignalBody::is(const char* type) const {
  return g_variant_is_of_type(m_body, G_VARIANT_TYPE(type));
}

// What the signal callbacks reach: the queue lives on the owning thread, but
// the "closed" signal of a shared connection is emitted on the thread that made
// the connection, so the flag and the context it wakes are shared.
struct WaiterShared {
  GMainContext* context = nullptr;
  std::atomic<bool> closed{false};
  std::deque<SignalBody> signals;  // owning thread only
};

namespace {

void on_signal(GDBusConnection*, const char* sender, const char*, const char*, const char*, GVariant* body,
               gpointer data) {
  static_cast<WaiterShared*>(data)->signals.emplace_back(body, sender != nullptr ? sender : "");
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto* shared = static_cast<std::shared_ptr<WaiterShared>*>(data);
  (*shared)->closed = true;
  g_main_context_wakeup((*shared)->context);
}

void free_shared(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<WaiterShared>*>(data);
}

}  // namespace

BusWaiter::BusWaiter(GDBusConnection* connection, GMainContext* context)
    : m_connection{connection}, m_context{context}, m_shared{std::make_shared<WaiterShared>()} {
  m_shared->context = m_context;
  m_closed_handler =
      g_signal_connect_data(m_connection, "closed", G_CALLBACK(on_closed),
                            new std::shared_ptr<WaiterShared>{m_shared}, free_shared, GConnectFlags{});
  if (g_dbus_connection_is_closed(m_connection)) m_shared->closed = true;
}

Result<std::unique_ptr<BusWaiter>, std::string> BusWaiter::connect(const BusLocation& location) {
  GMainContext* context = g_main_context_new();
  // The connection emits "closed" in the context it was made in: ours.
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  std::string address;
  if (location.address) {
    address = *location.address;
  } else {
    gchar* found = g_dbus_address_get_for_bus_sync(
        location.kind == BusKind::system ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, &error);
    if (found == nullptr) {
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      return take_error_text(error);
    }
    address = found;
    g_free(found);
  }
  // A connection of our own rather than the process's shared one: closing it
  // does not end the process, and nothing else dispatches on it.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return take_error_text(error);
  }
  return std::unique_ptr<BusWaiter>{new BusWaiter{connection, context}};
}

std::unique_ptr<BusWaiter> BusWaiter::share(GDBusConnection* connection) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // The connection tells of its end in the context of the thread that made
  // it, which may no longer run it; a regular wake lets this thread see the
  // end by itself.
  std::unique_ptr<BusWaiter> waiter{new BusWaiter{G_DBUS_CONNECTION(g_object_ref(connection)), context}};
  waiter->m_tick = g_timeout_source_new_seconds(1);
  g_source_set_callback(
      waiter->m_tick, [](gpointer) { return gboolean{G_SOURCE_CONTINUE}; }, nullptr, nullptr);
  g_source_attach(waiter->m_tick, context);
  return waiter;
}

BusWaiter::~BusWaiter() {
  for (const unsigned id : m_subscriptions) g_dbus_connection_signal_unsubscribe(m_connection, id);
  g_signal_handler_disconnect(m_connection, m_closed_handler);
  g_object_unref(m_connection);
  if (m_tick != nullptr) {
    g_source_destroy(m_tick);
    g_source_unref(m_tick);
  }
  // Whatever the unsubscriptions left to run in our context is run and freed.
  while (g_main_context_iteration(m_context, FALSE)) {
  }
  g_main_context_pop_thread_default(m_context);
  g_main_context_unref(m_context);
}

void BusWaiter::subscribe(const char* sender, const char* interface, const char* member, const char* path,
                          const char* arg0) {
  m_subscriptions.push_back(g_dbus_connection_signal_subscribe(m_connection, sender, interface, member, path,
                                                               arg0, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                                                               m_shared.get(), nullptr));
}

std::optional<SignalBody> BusWaiter::next_signal() {
  while (m_shared->signals.empty()) {
    if (m_shared->closed || g_dbus_connection_is_closed(m_connection)) return std::nullopt;
    g_main_context_iteration(m_context, TRUE);
  }
  SignalBody body = std::move(m_shared->signals.front());
  m_shared->signals.pop_front();
  return body;
}

Result<UniqueFd, std::string> logind_inhibit(GDBusConnection* connection, const char* what, const char* who,
                                             const char* why, const char* mode) {
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", what, who, why, mode), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      call_timeout_ms, nullptr, &fds, nullptr, &error);
  if (reply == nullptr) return take_error_text(error);
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  if (fds == nullptr) return std::string{"logind sent no inhibitor"};
  // g_unix_fd_list_get hands out a duplicate that is ours to close.
  const int fd = g_unix_fd_list_get(fds, index, &error);
  g_object_unref(fds);
  if (fd < 0) return take_error_text(error);
  return UniqueFd::adopt(fd);
}

}  // namespace velto::dbus
