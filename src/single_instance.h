// Single instance: one windowed application per desktop session. The first
// launch owns a well-known name on the session bus and serves launches made
// after it; a later launch finds the name taken, hands its arguments and
// working directory to the owner, and ends.
//
// Made on the event-loop thread before the loop runs: launches are handed to
// the handler in that thread's default main context.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace velto {

// The application identifier, also the name owned on the session bus.
inline constexpr std::string_view k_single_instance_name = "dev.velto.app";

struct Launch {
  std::vector<std::string> args;  // the program name first
  std::string working_dir;
};

using LaunchHandler = std::function<void(Launch)>;

class SingleInstance {
 public:
  enum class Role {
    primary,         // this process serves later launches
    forwarded,       // this launch went to the running instance: end the process
    forward_failed,  // an instance runs but did not take the launch
    alone,           // no session bus (or it refused the name): no single instance
  };

  // Claims `name` on the session bus, or on the bus at `bus_address` (tests).
  static std::unique_ptr<SingleInstance> claim(std::string_view name, const Launch& launch,
                                               LaunchHandler on_launch,
                                               std::optional<std::string> bus_address = std::nullopt);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return m_role; }
  // Why the role is `forward_failed` or `alone`.
  const std::string& reason() const { return m_reason; }

 private:
  SingleInstance() = default;

  Role m_role = Role::alone;
  std::string m_reason;
  GDBusConnection* m_connection = nullptr;
  unsigned m_registration = 0;
  std::unique_ptr<LaunchHandler> m_handler;
};

}  // namespace velto
