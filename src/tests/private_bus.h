// A message bus of the test's own (a dbus-daemon on a socket in a temporary
// directory, with no services to start on demand), mock services on it from
// python3-dbusmock, and a client connection for the test to drive the mocks.
// Everything is ended when the objects go.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velto::test {

// The interpreter that has python3-dbusmock (Debian's, not one earlier on PATH).
inline constexpr const char* k_system_python = "/usr/bin/python3";
bool dbusmock_available();

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return m_client != nullptr; }
  const std::string& address() const { return m_address; }

  // Starts a dbusmock template (a name such as "logind", or a file) on this
  // bus and waits until its name is owned; false when it does not come up.
  bool start_mock(const std::string& name, const std::string& bus_name);
  // Ends the newest mock and waits until its name is free.
  bool stop_mock(const std::string& bus_name);
  // Ends the daemon: every connection to it closes.
  void stop();

  bool has_owner(const std::string& bus_name);
  // The mock interface of the object at `path`.
  bool emit_signal(const std::string& bus_name, const std::string& path, const std::string& interface,
                   const std::string& signal, const std::string& signature,
                   GVariant* args /* av, floating */);
  // The logged calls of `method`: the arguments of each, printed.
  std::vector<std::string> method_calls(const std::string& bus_name, const std::string& path,
                                        const std::string& method);
  // The inhibitors that the logind mock holds: their "what" texts.
  std::vector<std::string> logind_inhibitors();

 private:
  GVariant* call(const std::string& bus_name, const std::string& path, const std::string& interface,
                 const std::string& method, GVariant* args, const char* reply_type);

  TempDir m_dir;
  std::string m_address;
  std::unique_ptr<RunningChild> m_daemon;
  std::vector<std::unique_ptr<RunningChild>> m_mocks;
  GDBusConnection* m_client = nullptr;
};

}  // namespace velto::test
