// A single-use signal that ends a waiting sign-in: the sender fires it when it is sent on or dropped, and the
// waiting side sees it as a readable file descriptor (so that it can wait for it beside sockets) or asks
// whether it fired.
//
// Any thread may fire; firing twice is harmless.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "host/base/result.h"
#include "host/base/unique_fd.h"

namespace velto::sign_ins {

class CancelSignal {
 public:
  static host::base::Result<std::shared_ptr<CancelSignal>, std::string> create();
  explicit CancelSignal(host::base::UniqueFd event) : m_event{std::move(event)} {}

  void fire();
  bool fired() const { return m_fired.load(); }
  // Readable once fired.
  int fd() const { return m_event.get(); }

 private:
  host::base::UniqueFd m_event;
  std::atomic<bool> m_fired{false};
};

// The sending half: sending and dropping both fire the signal.
class CancelSender {
 public:
  explicit CancelSender(std::shared_ptr<CancelSignal> signal) : m_signal{std::move(signal)} {}
  CancelSender(CancelSender&& other) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept {
    if (this != &other) {
      send();
      m_signal = std::move(other.m_signal);
    }
    return *this;
  }
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  ~CancelSender() { send(); }

  void send() {
    if (m_signal) m_signal->fire();
    m_signal.reset();
  }

 private:
  std::shared_ptr<CancelSignal> m_signal;
};

}  // namespace velto::sign_ins
