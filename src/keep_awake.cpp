/*
 * Holds a logind idle inhibitor while sleep prevention is wanted. Callers queue on and off wishes
 * through a KeepAwakeState; one detached thread takes them in order and opens or drops the
 * inhibitor, so callers do not wait for D-Bus. Sender and receiver share a channel guarded by a
 * mutex, and closing or destroying the sender ends the thread once the queued wishes are used up.
 */
#include "src/keep_awake.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host/base/log.h"

namespace velto {

using host::base::Result;
using host::base::UniqueFd;

struct KeepAwakeChannel {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<bool> wishes;
  bool closed = false;
};

// ---------------------------------------------------------------------------
// Any thread: the sending end

KeepAwakeState& KeepAwakeState::operator=(KeepAwakeState&& other) noexcept {
  if (this != &other) {
    close();
    m_channel = std::move(other.m_channel);
  }
  return *this;
}

KeepAwakeState::~KeepAwakeState() {
  close();
}

void KeepAwakeState::set(bool on) {
  if (!m_channel) return;
  {
    std::scoped_lock lock{m_channel->mutex};
    m_channel->wishes.push_back(on);
  }
  m_channel->wake.notify_one();
}

void KeepAwakeState::close() {
  if (!m_channel) return;
  {
    std::scoped_lock lock{m_channel->mutex};
    // Set under the mutex: otherwise the receiver could find its condition false, miss this change
    // and then sleep through the notification.
    m_channel->closed = true;
  }
  m_channel->wake.notify_one();
  // With the channel dropped, a later set or a second close does nothing.
  m_channel.reset();
}

KeepAwakeEnds keep_awake_channel() {
  auto channel = std::make_shared<KeepAwakeChannel>();
  return KeepAwakeEnds{KeepAwakeState{channel}, KeepAwakeReceiver{channel}};
}

// ---------------------------------------------------------------------------
// The sleep-prevention thread

std::optional<bool> KeepAwakeReceiver::next() {
  std::unique_lock lock{m_channel->mutex};
  m_channel->wake.wait(lock, [&] { return !m_channel->wishes.empty() || m_channel->closed; });
  // Queued wishes go out before the end is reported: set(true), set(false), close yields true,
  // false, then nullopt.
  if (m_channel->wishes.empty()) return std::nullopt;
  const bool on = m_channel->wishes.front();
  m_channel->wishes.pop_front();
  return on;
}

void keep_awake_thread(KeepAwakeReceiver receiver, IdleInhibitors& inhibitors) {
  const auto logger = host::base::log::target("keep_awake");
  UniqueFd held;
  // The loop tests whether a wish came, not its value: an "off" wish is still a present optional
  // and is handled inside.
  while (const auto on = receiver.next()) {
    if (!*on) {
      held.reset();
      continue;
    }
    // Repeated "on" wishes share one inhibitor: true, true, false makes one request and one
    // release.
    if (held) continue;
    auto inhibitor = inhibitors.request();
    if (!inhibitor) {
      logger->warn("Sleep prevention failed: {}", inhibitor.error());
      // Nothing is held after a failure, so the next "on" wish tries again; there is no retry
      // before that.
      continue;
    }
    held = std::move(inhibitor).value();
    logger->info("Sleep prevention active");
  }
}

KeepAwakeState start_keep_awake(std::unique_ptr<IdleInhibitors> inhibitors) {
  auto [sender, receiver] = keep_awake_channel();
  std::thread{[receiver = std::move(receiver), inhibitors = std::move(inhibitors)]() mutable {
    keep_awake_thread(std::move(receiver), *inhibitors);
  }}.detach();
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(sender);
}

// ---------------------------------------------------------------------------
// logind

namespace {

constexpr int inhibit_call_timeout_ms = 10000;

class LogindIdleInhibitors final : public IdleInhibitors {
 public:
  Result<UniqueFd, std::string> request() override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) return take_message(error);
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle", "Velto", "Paired machines can reach this one", "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, inhibit_call_timeout_ms, nullptr, &fds, nullptr,
        &error);
    g_object_unref(bus);
    if (reply == nullptr) return take_message(error);
    // The reply carries a position in the accompanying descriptor list, not a descriptor itself.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds == nullptr) return std::string{"logind sent no inhibitor"};
    // g_unix_fd_list_get hands out a duplicate that is ours to close.
    const int fd = g_unix_fd_list_get(fds, index, &error);
    g_object_unref(fds);
    if (fd < 0) return take_message(error);
    return UniqueFd::adopt(fd);
  }

 private:
  // Takes over the error and frees it, so callers must not touch it afterwards. A null error gives
  // the fallback text.
  static std::string take_message(GError* error) {
    std::string message = error != nullptr ? error->message : "unknown D-Bus failure";
    g_clear_error(&error);
    return message;
  }
};

}  // namespace

std::unique_ptr<IdleInhibitors> logind_idle_inhibitors() {
  return std::make_unique<LogindIdleInhibitors>();
}

}  // namespace velto
