/*
 * Makes one process per identifier the first on the session bus and passes later starts on to it.
 * claim opens a private connection, registers an object and then requests the name. Whoever gets
 * the name keeps the instance; a start that finds it taken can call Launch on the owner with its
 * arguments and working directory. On the owner's side on_method_call unpacks them, replies and
 * runs the callback. Without a bus the start goes on alone.
 */
#include "src/shell/single_instance.h"

#include <gio/gio.h>

#include "host/base/log.h"

namespace velto::shell {
namespace {

constexpr const char* k_interface = "dev.velto.SingleInstance";
constexpr const char* k_ending_error = "dev.velto.SingleInstance.Error.Ending";
constexpr const char* k_introspection = R"XML(<node>
  <interface name="dev.velto.SingleInstance">
    <method name="Launch">
      <arg type="as" name="args" direction="in"/>
      <arg type="s" name="cwd" direction="in"/>
    </method>
  </interface>
</node>)XML";

auto logger() {
  return host::base::log::target("velto_shell::single_instance");
}

std::string object_path(const std::string& identifier) {
  std::string path = "/";
  // "dev.velto.app-x" gives "/dev/velto/app/x/SingleInstance", since a bus path may hold neither
  // dots nor dashes. Both starts derive it from the identifier, so the caller's path matches the
  // registered one.
  for (char c : identifier) path += (c == '.' || c == '-') ? '/' : c;
  return path + "/SingleInstance";
}

GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* s_node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
  return s_node ? s_node->interfaces[0] : nullptr;
}

GVariant* launch_arguments(const SecondLaunch& launch) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const std::string& arg : launch.args) g_variant_builder_add(&args, "s", arg.c_str());
  // g_variant_new ends the builder itself and returns a floating reference that the bus call takes
  // over, so nothing is freed here.
  return g_variant_new("(ass)", &args, launch.cwd.c_str());
}

}  // namespace

struct SingleInstanceCalls {
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    if (g_strcmp0(method, "Launch") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "no such method");
      return;
    }
    SecondLaunch launch;
    GVariantIter* args = nullptr;
    const gchar* cwd = nullptr;
    // The array comes as an iterator that has to be freed here. "&s" merely borrows the texts from
    // the parameters, so they are copied into launch before the reply gives up the invocation.
    g_variant_get(parameters, "(as&s)", &args, &cwd);
    const gchar* arg = nullptr;
    while (g_variant_iter_next(args, "&s", &arg)) launch.args.emplace_back(arg);
    g_variant_iter_free(args);
    launch.cwd = cwd ? cwd : "";
    // An instance that let go of its callback is ending: the later start must not count itself heard.
    if (!self->m_on_second_launch) {
      g_dbus_method_invocation_return_dbus_error(invocation, k_ending_error, "Velto is ending");
      return;
    }
    // The later start may end as soon as it knows it was heard.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Run after the reply, so that a slow callback does not use up the time the later start waits
    // for its answer.
    self->m_on_second_launch(launch);
  }
};

namespace {

// The bus connection for the name: a connection of its own, so that closing it gives the name up and losing
// the bus leaves the process running.
GDBusConnection* connect(const std::optional<std::string>& bus_address, GError** error) {
  std::string address;
  if (bus_address) {
    address = *bus_address;
  } else if (gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error)) {
    address = found;
    g_free(found);
  } else {
    return nullptr;
  }
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

// Takes the error over and frees it, so the caller must not use its pointer again.
std::string take_message(GError* error) {
  std::string text = error ? error->message : "";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

SingleInstance::Claimed SingleInstance::claim(const std::string& identifier, const SecondLaunch& self,
                                              OnSecondLaunch on_second_launch, const Options& options) {
  GError* error = nullptr;
  GDBusConnection* bus = connect(options.bus_address, &error);
  if (!bus) {
    std::string why = "no session D-Bus (" + take_message(error) + ")";
    logger()->debug("no single instance on the bus: {}", why);
    return {Claim::alone, nullptr, std::move(why)};
  }
  const std::string name = identifier + ".SingleInstance";
  // From here on the instance owns the connection: a return that does not hand the instance out
  // closes it through the destructor.
  std::unique_ptr<SingleInstance> instance{new SingleInstance{bus, name, std::move(on_second_launch)}};

  // The object is there before the name, so that no later start finds the name without it.
  static const GDBusInterfaceVTable s_vtable{SingleInstanceCalls::on_method_call, nullptr, nullptr, {}};
  instance->m_object = g_dbus_connection_register_object(
      bus, object_path(identifier).c_str(), interface_info(), &s_vtable, instance.get(), nullptr, &error);
  if (!instance->m_object) {
    std::string why = take_message(error);
    logger()->error("single instance on the bus is off: {}", why);
    return {Claim::alone, nullptr, std::move(why)};
  }

  // With this flag a taken name is answered at once; without it the process would wait in the
  // bus's queue and could become the owner later.
  constexpr guint32 do_not_queue = 4;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (!reply) {
    std::string why = take_message(error);
    logger()->error("single instance on the bus is off: {}", why);
    return {Claim::alone, nullptr, std::move(why)};
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  constexpr guint32 primary_owner = 1, already_owner = 4;
  if (answer == primary_owner || answer == already_owner) return {Claim::first, std::move(instance), {}};
  if (!options.hand_over) return {Claim::alone, nullptr, "another process owns " + name};

  // Waits at most 10000 milliseconds. The no-auto-start flag keeps the bus from launching a
  // service for the name if its owner has just gone.
  GVariant* handed = g_dbus_connection_call_sync(bus, name.c_str(), object_path(identifier).c_str(),
                                                 k_interface, "Launch", launch_arguments(self), nullptr,
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
  if (!handed) {
    gchar* remote = error ? g_dbus_error_get_remote_error(error) : nullptr;
    // The owner's ending error gets an outcome of its own, so that the caller can tell a process
    // that is closing from one that failed to take the start. g_strcmp0 accepts the null of an
    // error that did not come from the other side.
    const bool ending = g_strcmp0(remote, k_ending_error) == 0;
    g_free(remote);
    if (ending) {
      g_clear_error(&error);
      return {Claim::ending, nullptr, "Velto is ending"};
    }
    if (error) g_dbus_error_strip_remote_error(error);
    std::string why = take_message(error);
    logger()->error("the running Velto did not take this start: {}", why);
    return {Claim::unreached, nullptr, std::move(why)};
  }
  g_variant_unref(handed);
  return {Claim::handed, nullptr, {}};
}

SingleInstance::SingleInstance(GDBusConnection* bus, std::string name, OnSecondLaunch on_second_launch)
    : m_bus{bus}, m_name{std::move(name)}, m_on_second_launch{std::move(on_second_launch)} {}

SingleInstance::~SingleInstance() {
  // The object holds a raw pointer to this instance as its user data, so it has to go before the
  // instance does, and while the connection is still there to unregister it from.
  if (m_object) g_dbus_connection_unregister_object(m_bus, m_object);
  if (m_bus) {
    // Closing gives the name up at once.
    g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
    g_object_unref(m_bus);
  }
}

void SingleInstance::set_on_second_launch(OnSecondLaunch on_second_launch) {
  // Setting an empty function marks the instance as ending: from then on Launch is answered with
  // the ending error.
  m_on_second_launch = std::move(on_second_launch);
}

}  // namespace velto::shell
