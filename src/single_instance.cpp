/*
 * Claims a bus name for this process, or hands its launch to the process that holds the name.
 * `claim` goes through address, connection, object and name, then calls the owner's `Launch` if
 * the name is taken; a failure on the way returns the instance at once with the reason. In the
 * owner, `on_method_call` unpacks what `launch_parameters` packed and passes it to the handler.
 * Object path and interface are both derived from the bus name, so the two sides agree on them
 * without an exchange.
 */
#include "src/single_instance.h"

#include <gio/gio.h>

#include "src/system_quit/bus.h"

namespace velto {

namespace {

// Applies to the name request and to the hand-over separately: an owner that does not answer in
// ten seconds makes the role `forward_failed`.
constexpr int k_call_timeout_ms = 10000;
// Without this flag a process that finds the name taken would wait in the bus's queue and could
// become the owner later, after its launch was handed over.
constexpr guint32 k_request_name_do_not_queue = 4;
constexpr guint32 k_primary_owner = 1;

// "dev.velto.app" gives "/dev/velto/app". Other characters are copied as they are, so the name
// must not hold one that an object path forbids, such as a hyphen.
std::string object_path(std::string_view name) {
  std::string path = "/";
  for (const char c : name) path += c == '.' ? '/' : c;
  return path;
}

std::string interface_name(std::string_view name) {
  return std::string{name} + ".SingleInstance";
}

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  // The body comes from another process, and `g_variant_get` needs a format that matches the
  // value's type, so the type is checked before unpacking.
  if (std::string_view{method} != "Launch" || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "no such method");
    return;
  }
  Launch launch;
  GVariantIter* args = nullptr;
  const char* working_dir = nullptr;
  // The `&s` strings are borrowed from `parameters`, which the invocation owns, so they are copied
  // into `launch` before the reply consumes the invocation. The iterator is allocated here and
  // must be freed.
  g_variant_get(parameters, "(as&s)", &args, &working_dir);
  const char* arg = nullptr;
  while (g_variant_iter_next(args, "&s", &arg)) launch.args.emplace_back(arg);
  g_variant_iter_free(args);
  launch.working_dir = working_dir;
  // Answered first: the new process ends as soon as its launch has arrived.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  (*static_cast<LaunchHandler*>(data))(std::move(launch));
}

const GDBusInterfaceVTable k_vtable = {on_method_call, nullptr, nullptr, {}};

// The caller owns the returned node and releases it with `g_dbus_node_info_unref`.
GDBusNodeInfo* interface_info(std::string_view name) {
  const std::string xml = "<node><interface name='" + interface_name(name) +
                          "'><method name='Launch'><arg type='as' name='args' direction='in'/>"
                          "<arg type='s' name='workingDir' direction='in'/></method></interface></node>";
  return g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
}

// Gives a floating reference that the bus call takes over, so the caller frees nothing. The
// builder has its type from the start, which lets an empty argument list still form a valid `as`.
GVariant* launch_parameters(const Launch& launch) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const auto& arg : launch.args) g_variant_builder_add(&args, "s", arg.c_str());
  return g_variant_new("(ass)", &args, launch.working_dir.c_str());
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(std::string_view name, const Launch& launch,
                                                      LaunchHandler on_launch,
                                                      std::optional<std::string> bus_address) {
  // The role starts as `alone`, so the early returns below need to set only the reason.
  std::unique_ptr<SingleInstance> instance{new SingleInstance{}};
  GError* error = nullptr;
  std::string address;
  if (bus_address) {
    address = *bus_address;
  } else if (gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    address = found;
    g_free(found);
  } else {
    instance->m_reason = system_quit::take_error_text(error);
    return instance;
  }
  // A connection of its own: losing the bus must not end the process.
  instance->m_connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (instance->m_connection == nullptr) {
    instance->m_reason = system_quit::take_error_text(error);
    return instance;
  }

  // Served before the name is owned, so that no launch finds the name without
  // the object behind it.
  instance->m_handler = std::make_unique<LaunchHandler>(std::move(on_launch));
  GDBusNodeInfo* info = interface_info(name);
  // GLib keeps the bare handler pointer and is given no function to free it. The handler lives on
  // the heap behind `m_handler`, so its address stays the same, and it must outlive the
  // registration.
  instance->m_registration = g_dbus_connection_register_object(
      instance->m_connection, object_path(name).c_str(), info->interfaces[0], &k_vtable,
      instance->m_handler.get(), nullptr, &error);
  g_dbus_node_info_unref(info);
  if (instance->m_registration == 0) {
    instance->m_reason = system_quit::take_error_text(error);
    return instance;
  }

  const std::string bus_name{name};
  GVariant* reply = g_dbus_connection_call_sync(
      instance->m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", bus_name.c_str(), k_request_name_do_not_queue),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, &error);
  if (reply == nullptr) {
    instance->m_reason = system_quit::take_error_text(error);
    return instance;
  }
  guint32 outcome = 0;
  g_variant_get(reply, "(u)", &outcome);
  g_variant_unref(reply);
  // Since queueing is ruled out, another outcome here means that the name already has an owner.
  if (outcome == k_primary_owner) {
    instance->m_role = Role::primary;
    return instance;
  }

  // This process will not serve launches, so its object is withdrawn. The zero keeps the
  // destructor from unregistering it a second time.
  g_dbus_connection_unregister_object(instance->m_connection, instance->m_registration);
  instance->m_registration = 0;
  // If the owner quits between the two calls, the bus answers with an error instead of starting a
  // service for the name, and the role becomes `forward_failed`.
  reply =
      g_dbus_connection_call_sync(instance->m_connection, bus_name.c_str(), object_path(name).c_str(),
                                  interface_name(name).c_str(), "Launch", launch_parameters(launch), nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, k_call_timeout_ms, nullptr, &error);
  if (reply == nullptr) {
    instance->m_role = Role::forward_failed;
    instance->m_reason = system_quit::take_error_text(error);
    return instance;
  }
  g_variant_unref(reply);
  instance->m_role = Role::forwarded;
  return instance;
}

// The connection is null when `claim` found no bus. The handler is a member and so is destroyed
// after this body, once the object that points to it is unregistered.
SingleInstance::~SingleInstance() {
  if (m_connection == nullptr) return;
  if (m_registration != 0) g_dbus_connection_unregister_object(m_connection, m_registration);
  // Closing gives the name up at once.
  g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
  g_object_unref(m_connection);
}

}  // namespace velto
