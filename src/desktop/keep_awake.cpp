/*
 * Carries on/off wishes from any thread to one thread that holds the idle inhibitor. Both ends
 * share a `KeepAwakeChannel`; `set` queues a wish, `next` takes them in order, and
 * `keep_awake_thread` turns them into holding or releasing a descriptor. Dropping the sender
 * closes the channel, which ends the thread.
 */
#include "src/desktop/keep_awake.h"

#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host/base/log.h"
#include "src/dbus/bus_waiter.h"

namespace velto {

using host::base::Result;
using host::base::UniqueFd;

// Shared by both ends through a `shared_ptr`, so it outlives whichever goes first. The mutex
// guards `wishes` and `closed`.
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
    // Closes the old channel first, or its receiver would wait forever.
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
  // A moved-from state has no channel, so destroying it does not end the thread;
  // `start_keep_awake` relies on this when it moves the sender out.
  if (!m_channel) return;
  {
    std::scoped_lock lock{m_channel->mutex};
    // Set under the mutex, so that the change cannot slip between the receiver's check and its
    // sleep, where the wake would be lost.
    m_channel->closed = true;
  }
  m_channel->wake.notify_one();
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
  // Queued wishes come before the close: after true, false and a close, the calls give true,
  // false, none.
  if (m_channel->wishes.empty()) return std::nullopt;
  const bool on = m_channel->wishes.front();
  m_channel->wishes.pop_front();
  return on;
}

void keep_awake_thread(KeepAwakeReceiver receiver, IdleInhibitors& inhibitors) {
  const auto logger = host::base::log::target("keep_awake");
  UniqueFd held;
  // Tests whether there is a wish, not its value; a false still enters the loop.
  while (const auto on = receiver.next()) {
    if (!*on) {
      held.reset();
      continue;
    }
    // A repeated true keeps the inhibitor already held.
    if (held) continue;
    auto inhibitor = inhibitors.request();
    if (!inhibitor) {
      logger->warn("Sleep prevention failed: {}", inhibitor.error());
      continue;
    }
    held = std::move(inhibitor).value();
    logger->info("Sleep prevention active");
  }
}

KeepAwakeState start_keep_awake(std::unique_ptr<IdleInhibitors> inhibitors) {
  auto [sender, receiver] = keep_awake_channel();
  // The thread's closure owns the inhibitors, so the reference passed on stays valid until the
  // loop ends.
  std::thread{[receiver = std::move(receiver), inhibitors = std::move(inhibitors)]() mutable {
    keep_awake_thread(std::move(receiver), *inhibitors);
  }}.detach();
  // A structured binding is not moved implicitly on return, and the state cannot be copied.
  return std::move(sender);
}

// ---------------------------------------------------------------------------
// logind

namespace {

class LogindIdleInhibitors final : public IdleInhibitors {
 public:
  Result<UniqueFd, std::string> request() override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) return dbus::take_error_text(error);
    auto inhibitor =
        dbus::logind_inhibit(bus, "idle", "Velto", "Paired machines can reach this one", "block");
    // Drops only this call's reference to the shared bus connection; the lock lives in the
    // descriptor.
    g_object_unref(bus);
    return inhibitor;
  }
};

}  // namespace

std::unique_ptr<IdleInhibitors> logind_idle_inhibitors() {
  return std::make_unique<LogindIdleInhibitors>();
}

}  // namespace velto
