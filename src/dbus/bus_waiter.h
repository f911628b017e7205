// A watcher's own connection to a message bus, on which its thread waits for
// signals in the blocking form: the subscriptions deliver into a main context
// that only that thread runs, and the thread sleeps in it until a signal
// arrives or the connection closes.
//
// A BusWaiter belongs to the thread that made it (its main context is that
// thread's default while it lives); `connection()` may be used from any thread,
// as GDBus connections are thread-safe.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/base/result.h"
#include "host/base/unique_fd.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GVariant GVariant;
typedef struct _GError GError;
typedef struct _GSource GSource;

namespace velto::dbus {

enum class BusKind { system, session };

// Where a watcher finds its bus: the desktop's own, or an address (tests).
struct BusLocation {
  BusKind kind = BusKind::system;
  std::optional<std::string> address;
};

// A signal's body, owned, with the unique bus name of the connection that sent it.
class SignalBody {
 public:
  explicit SignalBody(GVariant* body, std::string sender = {});  // takes a reference of its own
  SignalBody(SignalBody&& other) noexcept
      : m_body{std::exchange(other.m_body, nullptr)}, m_sender{std::move(other.m_sender)} {}
  SignalBody& operator=(SignalBody&&) = delete;
  SignalBody(const SignalBody&) = delete;
  ~SignalBody();
  GVariant* get() const { return m_body; }
  const std::string& sender() const { return m_sender; }
  // True when the body has exactly this D-Bus type, such as "(b)".
  bool is(const char* type) const;

 private:
  GVariant* m_body;
  std::string m_sender;
};

struct WaiterShared;

class BusWaiter {
 public:
  // Opens a connection of its own from the calling thread, which then owns the
  // waiter. The failure is the D-Bus error's text.
  static host::base::Result<std::unique_ptr<BusWaiter>, std::string> connect(const BusLocation& location);
  // A waiter on the same connection for the calling thread, with a main
  // context of its own.
  static std::unique_ptr<BusWaiter> share(GDBusConnection* connection);
  ~BusWaiter();
  BusWaiter(const BusWaiter&) = delete;
  BusWaiter& operator=(const BusWaiter&) = delete;

  GDBusConnection* connection() const { return m_connection; }

  // Subscribes to one signal (`arg0` matches the first argument when given);
  // its deliveries queue up for `next_signal`.
  void subscribe(const char* sender, const char* interface, const char* member, const char* path,
                 const char* arg0 = nullptr);
  // Waits for the next signal of this waiter's subscriptions; none once the
  // connection has closed, which ends them.
  std::optional<SignalBody> next_signal();

 private:
  BusWaiter(GDBusConnection* connection, GMainContext* context);

  GDBusConnection* m_connection;
  GMainContext* m_context;
  std::shared_ptr<WaiterShared> m_shared;
  std::deque<unsigned> m_subscriptions;
  unsigned long m_closed_handler = 0;
  GSource* m_tick = nullptr;  // a shared waiter's regular wake
};

// The error's message; frees the error.
std::string take_error_text(GError* error);

// logind's `Inhibit` on `connection`: the returned descriptor is the lock, and
// closing it lets the inhibited action go on.
host::base::Result<host::base::UniqueFd, std::string> logind_inhibit(GDBusConnection* connection,
                                                                     const char* what, const char* who,
                                                                     const char* why, const char* mode);

}  // namespace velto::dbus
