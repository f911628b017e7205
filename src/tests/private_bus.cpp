/*
 * Runs a D-Bus daemon of its own in a test directory, connects a client to it and starts
 * python-dbusmock templates on it as child processes. Requests go through call(), which gives null
 * on failure; the helpers built on it turn that into false or an empty list. The constructor
 * reports no failure: if the daemon does not answer in time there is no client, and the methods
 * that need the bus check running() first. stop() takes mocks, client and daemon down in that
 * order.
 */
#include "src/tests/private_bus.h"

#include <signal.h>

#include <fstream>

namespace velto::test {

using namespace std::chrono_literals;

namespace {

// A session-type bus that starts nothing on demand, so that a missing mock is
// missing and no desktop service of the machine stands in for it.
constexpr const char* k_config =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

bool dbusmock_available() {
  ChildSpec spec{k_system_python, {"-c", "import dbusmock"}, clean_environment(), ""};
  // The daemon's file is looked for first, so Python is not started where the bus could not run
  // anyway. Exit code 0 means that the import worked.
  return std::filesystem::exists("/usr/bin/dbus-daemon") && run_child(spec, 30s).exit_code == 0;
}

PrivateBus::PrivateBus() {
  const auto socket = m_dir / "bus";
  std::string config = k_config;
  // 8 is the length of the placeholder, so exactly that text gives way to the socket's path.
  config.replace(config.find("@SOCKET@"), 8, socket.string());
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // daemon starts and reads it.
  std::ofstream{m_dir / "bus.conf"} << config;
  std::filesystem::create_directories(m_dir / "daemon");
  // With --nofork the daemon stays in the process started here, so the child held is the daemon
  // itself and not a parent that has already left.
  m_daemon =
      std::make_unique<RunningChild>(ChildSpec{"/usr/bin/dbus-daemon",
                                               {"--nofork", "--config-file=" + (m_dir / "bus.conf").string()},
                                               clean_environment(),
                                               ""},
                                     m_dir / "daemon");
  m_address = "unix:path=" + socket.string();
  // The socket may appear a moment before the daemon takes connections, and a
  // loaded machine starts the daemon slowly: try until it answers.
  wait_until(
      [&] {
        if (!std::filesystem::exists(socket)) return false;
        // As a message bus connection it also says Hello to the daemon, so a non-null result means
        // that the daemon has answered. Errors are dropped because failed tries are expected.
        m_client = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        return m_client != nullptr;
      },
      30s);
}

PrivateBus::~PrivateBus() {
  stop();
}

void PrivateBus::stop() {
  m_mocks.clear();
  // The check and the reset to null let stop() run twice: the destructor calls it again after an
  // explicit stop.
  if (m_client != nullptr) {
    g_dbus_connection_close_sync(m_client, nullptr, nullptr);
    g_object_unref(m_client);
    m_client = nullptr;
  }
  m_daemon.reset();
}

bool PrivateBus::start_mock(const std::string& name, const std::string& bus_name) {
  if (!running()) return false;
  auto env = clean_environment();
  // Both addresses lead to the private bus, so templates of system services such as logind land
  // here too.
  env["DBUS_SESSION_BUS_ADDRESS"] = m_address;
  env["DBUS_SYSTEM_BUS_ADDRESS"] = m_address;
  // Numbered by the mocks now held: with one running, the next gets mock1. After stop_mock() a
  // number comes up again, and create_directories() accepts the existing directory.
  const auto dir = m_dir / ("mock" + std::to_string(m_mocks.size()));
  std::filesystem::create_directories(dir);
  m_mocks.push_back(std::make_unique<RunningChild>(
      ChildSpec{k_system_python, {"-m", "dbusmock", "--template", name}, env, ""}, dir));
  // A started process is not enough: the mock counts as up once its name is owned. On a timeout it
  // stays in the list and goes with stop().
  return wait_until([&] { return has_owner(bus_name); }, 20s);
}

bool PrivateBus::stop_mock(const std::string& bus_name) {
  if (m_mocks.empty()) return false;
  // The newest mock is the one stopped, whatever name is given; the name only serves to confirm
  // that it has left the bus. So stop mocks in the reverse order of starting them.
  m_mocks.back()->send_signal(SIGTERM);
  m_mocks.back()->wait(10s);
  m_mocks.pop_back();
  return wait_until([&] { return !has_owner(bus_name); }, 10s);
}

// Null when the bus is not running, and on an error reply, a timeout or a reply of another type
// than asked for. Otherwise the caller owns the reply and must unref it.
GVariant* PrivateBus::call(const std::string& bus_name, const std::string& path, const std::string& interface,
                           const std::string& method, GVariant* args, const char* reply_type) {
  if (!running()) {
    // A sent call consumes a floating argument variant. Sinking and releasing it here does the
    // same when nothing is sent, so callers hand over a fresh one without caring which happens.
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  return g_dbus_connection_call_sync(m_client, bus_name.c_str(), path.c_str(), interface.c_str(),
                                     method.c_str(), args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, nullptr);
}

bool PrivateBus::has_owner(const std::string& bus_name) {
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", bus_name.c_str()), "(b)");
  if (reply == nullptr) return false;
  // A gboolean is an int, and g_variant_get() writes one for "b"; a C++ bool would be too small to
  // take it.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool PrivateBus::emit_signal(const std::string& bus_name, const std::string& path,
                             const std::string& interface, const std::string& signal,
                             const std::string& signature, GVariant* args) {
  // The arguments go in as a ready array of variants, which "@av" takes whole, so their type must
  // be exactly "av".
  GVariant* reply =
      call(bus_name, path, "org.freedesktop.DBus.Mock", "EmitSignal",
           g_variant_new("(sss@av)", interface.c_str(), signal.c_str(), signature.c_str(), args), "()");
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

std::vector<std::string> PrivateBus::method_calls(const std::string& bus_name, const std::string& path,
                                                  const std::string& method) {
  std::vector<std::string> calls;
  GVariant* reply = call(bus_name, path, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                         g_variant_new("(s)", method.c_str()), "(a(tav))");
  if (reply == nullptr) return calls;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(tav))", &iter);
  guint64 stamp = 0;
  GVariant* args = nullptr;
  // The time stamp is read only to get past it. "@av" hands out a new reference in each round,
  // released at the end of the body.
  while (g_variant_iter_next(iter, "(t@av)", &stamp, &args)) {
    // Printed without type annotations: a call with 'x' and the uint32 5 becomes [<'x'>, <5>].
    gchar* text = g_variant_print(args, FALSE);
    calls.emplace_back(text);
    g_free(text);
    g_variant_unref(args);
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return calls;
}

std::vector<std::string> PrivateBus::logind_inhibitors() {
  std::vector<std::string> whats;
  GVariant* reply = call("org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, "(a(ssssuu))");
  if (reply == nullptr) return whats;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(ssssuu))", &iter);
  const char* what = nullptr;
  // "&s" lends a pointer into the reply instead of a copy, so the text must be copied into the
  // list before the reply is released. The null places skip the fields not wanted.
  while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, nullptr, nullptr, nullptr, nullptr, nullptr))
    whats.emplace_back(what);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return whats;
}

}  // namespace velto::test
