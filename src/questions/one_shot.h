// A one-shot answer slot: one side waits (with a time limit) for a value, the other hands it over once.
// Handing it over succeeds only while the waiting side still waits; otherwise the value comes back, so that
// the sender learns that nobody took it.
//
// Either end may be on any thread; the slot's state is behind its own lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velto {

namespace one_shot_detail {

template <class T>
struct Slot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool waiting = true;  // the receiver still waits
  bool sent = false;
  bool sender_gone = false;
};

}  // namespace one_shot_detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<one_shot_detail::Slot<T>> slot) : m_slot{std::move(slot)} {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      m_slot = std::move(other.m_slot);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { drop(); }

  // Hands `value` over; none when the waiting side took it, else the value back (the waiter has given up,
  // or a value was sent already).
  std::optional<T> send(T value) {
    if (!m_slot) return value;
    {
      std::scoped_lock lock{m_slot->mutex};
      if (!m_slot->waiting || m_slot->sent) return value;
      m_slot->value = std::move(value);
      m_slot->sent = true;
    }
    m_slot->ready.notify_all();
    return std::nullopt;
  }

 private:
  void drop() {
    if (!m_slot) return;
    {
      std::scoped_lock lock{m_slot->mutex};
      m_slot->sender_gone = true;
    }
    m_slot->ready.notify_all();
    m_slot.reset();
  }

  std::shared_ptr<one_shot_detail::Slot<T>> m_slot;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<one_shot_detail::Slot<T>> slot) : m_slot{std::move(slot)} {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) = delete;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { give_up(); }

  // Waits at most `limit` for the value. None when the time ran out or the sending end went without a
  // value; either way the receiver stops waiting, and a later send gets its value back.
  template <class Rep, class Period>
  std::optional<T> wait_for(std::chrono::duration<Rep, Period> limit) {
    if (!m_slot) return std::nullopt;
    std::unique_lock lock{m_slot->mutex};
    m_slot->ready.wait_for(lock, limit, [&] { return m_slot->sent || m_slot->sender_gone; });
    m_slot->waiting = false;
    if (!m_slot->sent) return std::nullopt;
    return std::exchange(m_slot->value, std::nullopt);
  }

  // Stops waiting without a value.
  void give_up() {
    if (!m_slot) return;
    std::scoped_lock lock{m_slot->mutex};
    m_slot->waiting = false;
  }

 private:
  std::shared_ptr<one_shot_detail::Slot<T>> m_slot;
};

template <class T>
struct OneShot {
  OneShotSender<T> sender;
  OneShotReceiver<T> receiver;
};

template <class T>
OneShot<T> one_shot() {
  auto slot = std::make_shared<one_shot_detail::Slot<T>>();
  return OneShot<T>{OneShotSender<T>{slot}, OneShotReceiver<T>{slot}};
}

}  // namespace velto
