// Sleep prevention: a thread of its own holds the system's idle inhibitor while
// the web interface asks for it (paired machines may need this one), and lets
// it go when asked or when the channel to it closes.
//
// `KeepAwakeState` is the sending end and may be used from any thread; it never
// blocks. Everything else runs on the sleep-prevention thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/base/result.h"
#include "host/base/unique_fd.h"

namespace velto {

// The sleep-inhibition layer: asks the system not to sleep while idle (the
// display may still turn off, explicit sleep is not prevented). The returned
// descriptor is the inhibitor; closing it releases it.
class IdleInhibitors {
 public:
  virtual ~IdleInhibitors() = default;
  virtual host::base::Result<host::base::UniqueFd, std::string> request() = 0;
};

// The inhibitor of logind on the system bus ("idle", mode "block").
std::unique_ptr<IdleInhibitors> logind_idle_inhibitors();

struct KeepAwakeChannel;

// The receiving end of the channel of on/off wishes.
class KeepAwakeReceiver {
 public:
  explicit KeepAwakeReceiver(std::shared_ptr<KeepAwakeChannel> channel) : m_channel{std::move(channel)} {}
  // Waits for the next wish; none once the sending end is gone and every
  // wish before has been taken.
  std::optional<bool> next();

 private:
  std::shared_ptr<KeepAwakeChannel> m_channel;
};

// The sending end. Dropping it closes the channel.
class KeepAwakeState {
 public:
  explicit KeepAwakeState(std::shared_ptr<KeepAwakeChannel> channel) : m_channel{std::move(channel)} {}
  KeepAwakeState(KeepAwakeState&&) noexcept = default;
  KeepAwakeState& operator=(KeepAwakeState&& other) noexcept;
  KeepAwakeState(const KeepAwakeState&) = delete;
  KeepAwakeState& operator=(const KeepAwakeState&) = delete;
  ~KeepAwakeState();

  // Hands `on` to the sleep-prevention thread; returns at once.
  void set(bool on);

 private:
  void close();
  std::shared_ptr<KeepAwakeChannel> m_channel;
};

struct KeepAwakeEnds {
  KeepAwakeState sender;
  KeepAwakeReceiver receiver;
};
KeepAwakeEnds keep_awake_channel();

// The thread's body: holds an inhibitor from a true until the next false, and
// releases it when the channel closes. A failed request is logged and retried
// at the next true.
void keep_awake_thread(KeepAwakeReceiver receiver, IdleInhibitors& inhibitors);

// Starts the sleep-prevention thread (detached: it ends when the returned
// state is dropped) and returns the state that feeds it.
KeepAwakeState start_keep_awake(std::unique_ptr<IdleInhibitors> inhibitors);

}  // namespace velto
