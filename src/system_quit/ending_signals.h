// Ending signals: SIGINT, SIGTERM and SIGHUP (`kill`, `timeout`, a service
// manager that stops the user's session) end the application, but the first
// one gives the windows their say first, as a session end does: every window
// is asked to save (the quit handshake's phase "save") and waited for within
// the handshake's limits, then the event loop is asked to end with code 0. A
// second ending signal while the windows save ends it at once, and so does a
// signal while no window is open.
//
// Threads: `watch`, `on_signal` and the destructor run on the event-loop
// thread, and `on_signal` never waits there; the save runs on a thread of its
// own, which the destructor joins. Destroy it once the windows are gone (their
// pending answers are then released), so that the join does not wait for
// their time limits.
#pragma once

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "src/quit/handshake.h"
#include "src/windows/windows.h"

namespace velto::system_quit {

class EndingSignals {
 public:
  EndingSignals(std::shared_ptr<quit::QuitState> state, std::shared_ptr<Windows> windows);
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;
  ~EndingSignals();

  // Event-loop thread: handles SIGINT, SIGTERM and SIGHUP from here on, on the
  // default main context, until destroyed.
  void watch();

  // One ending signal, named for the log (e.g. "SIGTERM").
  void on_signal(const char* name);

 private:
  struct Watch {
    EndingSignals* owner;
    const char* name;
  };

  // Asks the event loop to end, once.
  void exit_once();

  std::shared_ptr<quit::QuitState> m_state;
  std::shared_ptr<Windows> m_windows;
  std::atomic<bool> m_exit_asked{false};
  std::thread m_saving;
  std::vector<std::unique_ptr<Watch>> m_watches;
  std::vector<guint> m_sources;
};

}  // namespace velto::system_quit
