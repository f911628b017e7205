// The quit handshake: before the application ends on request every open window
// may refuse (phase "confirm", one window at a time), then all windows store
// what they keep (phase "persist"); at the end of the desktop session all
// windows are asked at once to save (phase "save"). Each window gets the event
// "velto-prepare-quit" {"requestId", "phase"}, confirms receipt with
// `window_receive_quit` and answers with `window_answer_quit`.
//
// Threads: a handshake runs on the thread of the task that started it (the
// `window_prepare_quit` command, the tray's quit item, the updater's install,
// the session-end watchers, an ending signal's save) and blocks it while it
// waits. Answers arrive on the event-loop thread and never wait. `QuitState`
// may be used from any thread; its two locks are never held together, and
// none is held while waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/guarded.h"
#include "src/windows/windows.h"

namespace velto::quit {

enum class QuitPhase { confirm, persist, save };
std::string_view quit_phase_name(QuitPhase phase);

// What a window says about one request.
enum class QuitAnswer : uint8_t { refused = 0, accepted = 1, received = 2 };

struct QuitLimits {
  // For the receipt, in every phase, from the moment the request went out.
  std::chrono::milliseconds receipt{5000};
  // For the answer in phases "persist" and "save", from the same moment; the
  // answer in phase "confirm" is the user's decision and has no limit.
  std::chrono::milliseconds answer{10000};
};

struct QuitAnswerChannel;

// The waiting side's end of one request's answers. Dropping it closes the
// channel, so answers sent later are dropped.
class QuitAnswerReceiver {
 public:
  explicit QuitAnswerReceiver(std::shared_ptr<QuitAnswerChannel> channel) : m_channel{std::move(channel)} {}
  QuitAnswerReceiver(QuitAnswerReceiver&&) noexcept = default;
  QuitAnswerReceiver& operator=(QuitAnswerReceiver&&) noexcept = default;
  ~QuitAnswerReceiver();

  enum class Wait { answer, closed, timed_out };
  struct Next {
    Wait wait;
    QuitAnswer answer = QuitAnswer::accepted;
  };
  // The next answer in arrival order; `closed` once the sending end is gone
  // and nothing is left, `timed_out` when `deadline` passes first.
  Next next(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::shared_ptr<QuitAnswerChannel> m_channel;
};

// The sending end, kept in the table of pending answers. Dropping it closes
// the channel: the waiter then sees it closed.
class QuitAnswerSender {
 public:
  explicit QuitAnswerSender(std::shared_ptr<QuitAnswerChannel> channel) : m_channel{std::move(channel)} {}
  QuitAnswerSender(QuitAnswerSender&&) noexcept = default;
  QuitAnswerSender& operator=(QuitAnswerSender&&) noexcept;
  ~QuitAnswerSender();

  // Never waits; dropped when the waiter has gone.
  void send(QuitAnswer answer);

 private:
  void close();
  std::shared_ptr<QuitAnswerChannel> m_channel;
};

struct PendingQuitAnswer {
  std::string window_label;  // the window that was asked
  QuitAnswerSender answers;
};

class QuitGuard;

// One per application.
class QuitState {
 public:
  explicit QuitState(QuitLimits limits = {}) : m_limits{limits} {}
  QuitState(const QuitState&) = delete;
  QuitState& operator=(const QuitState&) = delete;

  const QuitLimits& limits() const { return m_limits; }

  // True while a quit handshake runs, and after an accepted one until the
  // process ends (or until its exit is turned down). Any thread.
  bool quitting() const;

  // Marks a handshake as running; none when one runs already.
  std::optional<QuitGuard> begin_quit();

  // Keeps `guard` until the process ends, so that the flag stays set while the
  // application exits.
  void hold_until_exit(QuitGuard guard);
  // The exit that an accepted quit asked for did not happen: the held guard is
  // dropped and windows may be opened again.
  void exit_abandoned();

  // The table of pending answers, by request id.
  host::base::Guarded<std::map<std::string, PendingQuitAnswer, std::less<>>>& pending() { return m_pending; }

 private:
  friend class QuitGuard;
  void end_quit();

  const QuitLimits m_limits;
  host::base::Guarded<bool> m_quitting;
  host::base::Guarded<std::map<std::string, PendingQuitAnswer, std::less<>>> m_pending;
  std::mutex m_held_mutex;
  std::unique_ptr<QuitGuard> m_held;
};

// A quit handshake under way. Dropping it clears the quitting flag.
class QuitGuard {
 public:
  QuitGuard(QuitGuard&& other) noexcept : m_state{std::exchange(other.m_state, nullptr)} {}
  QuitGuard& operator=(QuitGuard&&) = delete;
  QuitGuard(const QuitGuard&) = delete;
  ~QuitGuard();

 private:
  friend class QuitState;
  explicit QuitGuard(QuitState& state) : m_state{&state} {}
  QuitState* m_state;
};

// One request sent to one window, held by the side that waits for its answer.
// Dropping it removes the request from the pending table (when still there)
// and closes its channel.
class QuitAsk {
 public:
  QuitAsk(QuitState& state, std::string request_id, std::chrono::steady_clock::time_point sent_at,
          QuitAnswerReceiver receiver)
      : m_state{&state},
        m_request_id{std::move(request_id)},
        m_sent_at{sent_at},
        m_receiver{std::move(receiver)} {}
  QuitAsk(QuitAsk&& other) noexcept
      : m_state{std::exchange(other.m_state, nullptr)},
        m_request_id{std::move(other.m_request_id)},
        m_sent_at{other.m_sent_at},
        m_receiver{std::move(other.m_receiver)} {}
  QuitAsk& operator=(QuitAsk&&) = delete;
  ~QuitAsk();

  const std::string& request_id() const { return m_request_id; }
  std::chrono::steady_clock::time_point sent_at() const { return m_sent_at; }
  QuitAnswerReceiver& receiver() { return m_receiver; }
  const QuitLimits& limits() const { return m_state->limits(); }

 private:
  QuitState* m_state;
  std::string m_request_id;
  std::chrono::steady_clock::time_point m_sent_at;
  QuitAnswerReceiver m_receiver;
};

// Runs the handshake: "confirm" to each window in turn, then "persist" to all.
// The guard when the quit may go on; none when another quit runs or a window
// refused (the flag is then clear again).
std::optional<QuitGuard> run_quit_handshake(QuitState& state, Windows& windows);

// Sends one request to one window; none when the window is not open or the
// event could not be delivered.
std::optional<QuitAsk> ask_window(QuitState& state, Windows& windows, const std::string& label,
                                  QuitPhase phase);

// Waits for the window's answer and releases the request. True when the window
// agreed, or counts as agreeing: no receipt within the receipt limit, the
// window gone, or no answer within `answer_limit` after the receipt (no limit
// when none is given).
bool await_quit_answer(QuitAsk ask, std::optional<std::chrono::milliseconds> answer_limit);

// Sends `phase` to every open window, then waits for every answer under the
// answer limit; the answers are not looked at.
void ask_all_windows(QuitState& state, Windows& windows, QuitPhase phase);

// An answer command of the window `caller_label`: ignored unless the request is
// pending and was sent to that window. Never waits.
void deliver_quit_answer(QuitState& state, std::string_view caller_label, std::string_view request_id,
                         QuitAnswer answer);

// The window has gone, or its page has (the web process ended, or the page was
// replaced): its pending requests count as answered.
void release_window_quit_answers(QuitState& state, std::string_view label);

// The body of `window_prepare_quit` and of the tray's "Quit Velto": runs the
// handshake and, when it may go on, asks the event loop to end with code 0.
bool quit_and_exit(QuitState& state, Windows& windows);

// The IPC commands of the handshake; `caller_label` names the calling window.
bool window_prepare_quit(QuitState& state, Windows& windows);
void window_receive_quit(QuitState& state, std::string_view caller_label, std::string_view request_id);
void window_answer_quit(QuitState& state, std::string_view caller_label, std::string_view request_id,
                        bool accepted);

}  // namespace velto::quit
