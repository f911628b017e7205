/*
 * Asks the open windows, through events and answers matched by a request id, whether the
 * application may quit, and gives them time to store their data. A request puts the sending end of
 * a channel into the table in QuitState and leaves the receiving end with the waiting task; an
 * answer command finds the entry by its id and pushes into the channel, which wakes the task.
 * Destructors do the tidying: a dropped QuitAsk takes its entry out, a dropped sender ends the
 * wait, and a dropped QuitGuard clears the quitting flag.
 */
#include "src/quit/handshake.h"

#include <utility>
#include <vector>

#include "host/base/log.h"
#include "host/base/random_id.h"

namespace velto::quit {

using Clock = std::chrono::steady_clock;

namespace {

const auto& logger() {
  static const auto log = host::base::log::target("window");
  return log;
}

// A random version-4 UUID in its hyphenated lowercase form.
std::string new_request_id() {
  // Cut at 8, 12, 16 and 20: 32 digits become groups of 8, 4, 4, 4 and 12, which is 36 characters
  // with the hyphens.
  const std::string hex = host::base::random_uuid_hex();
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

}  // namespace

std::string_view quit_phase_name(QuitPhase phase) {
  switch (phase) {
    case QuitPhase::confirm:
      return "confirm";
    case QuitPhase::persist:
      return "persist";
    case QuitPhase::save:
      return "save";
  }
  return "confirm";
}

// ---------------------------------------------------------------------------
// The answer channel

struct QuitAnswerChannel {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<QuitAnswer> answers;
  // Each end sets its own flag under the mutex when it goes. The channel itself lives until both
  // ends have let go of their shared pointers.
  bool sender_gone = false;
  bool receiver_gone = false;
};

QuitAnswerReceiver::~QuitAnswerReceiver() {
  if (!m_channel) return;
  std::scoped_lock lock{m_channel->mutex};
  m_channel->receiver_gone = true;
  m_channel->answers.clear();
}

QuitAnswerReceiver::Next QuitAnswerReceiver::next(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock{m_channel->mutex};
  auto ready = [&] { return !m_channel->answers.empty() || m_channel->sender_gone; };
  if (deadline) {
    // The condition is tested once more at the deadline, so an answer that is already queued then
    // is still returned instead of a time-out.
    if (!m_channel->wake.wait_until(lock, *deadline, ready)) return {Wait::timed_out};
  } else {
    m_channel->wake.wait(lock, ready);
  }
  // Queued answers come before the closing: an acceptance sent just before the sender was dropped
  // is still read, and only the next call reports closed.
  if (m_channel->answers.empty()) return {Wait::closed};
  const QuitAnswer answer = m_channel->answers.front();
  m_channel->answers.pop_front();
  return {Wait::answer, answer};
}

QuitAnswerSender& QuitAnswerSender::operator=(QuitAnswerSender&& other) noexcept {
  if (this != &other) {
    close();
    m_channel = std::move(other.m_channel);
  }
  return *this;
}

QuitAnswerSender::~QuitAnswerSender() {
  close();
}

void QuitAnswerSender::send(QuitAnswer answer) {
  if (!m_channel) return;
  {
    std::scoped_lock lock{m_channel->mutex};
    if (m_channel->receiver_gone) return;
    m_channel->answers.push_back(answer);
  }
  m_channel->wake.notify_all();
}

void QuitAnswerSender::close() {
  if (!m_channel) return;
  {
    std::scoped_lock lock{m_channel->mutex};
    m_channel->sender_gone = true;
  }
  m_channel->wake.notify_all();
  m_channel.reset();
}

// ---------------------------------------------------------------------------
// QuitState, its guard and its requests (any thread)

bool QuitState::quitting() const {
  return m_quitting.with([](bool quitting) { return quitting; });
}

std::optional<QuitGuard> QuitState::begin_quit() {
  // The exchange tests and sets the flag in one locked step. Of two tasks that start together, one
  // sees the old value false and gets the guard; the other sees true and gets none.
  const bool started = m_quitting.with([](bool& quitting) { return !std::exchange(quitting, true); });
  if (!started) return std::nullopt;
  return QuitGuard{*this};
}

void QuitState::end_quit() {
  m_quitting.with([](bool& quitting) { quitting = false; });
}

void QuitState::hold_until_exit(QuitGuard guard) {
  std::scoped_lock lock{m_held_mutex};
  m_held = std::make_unique<QuitGuard>(std::move(guard));
}

void QuitState::exit_abandoned() {
  std::unique_ptr<QuitGuard> held;
  {
    std::scoped_lock lock{m_held_mutex};
    held = std::move(m_held);
  }
  // Dropped outside the lock: the guard takes the flag's lock.
}

QuitGuard::~QuitGuard() {
  // A moved-from guard has no state and clears nothing, so passing the guard along keeps the flag
  // set until its last holder goes.
  if (m_state) m_state->end_quit();
}

QuitAsk::~QuitAsk() {
  if (!m_state) return;
  // The entry's sending end is dropped outside the table's lock.
  std::optional<PendingQuitAnswer> removed;
  m_state->pending().with([&](auto& pending) {
    if (auto found = pending.find(m_request_id); found != pending.end()) {
      removed.emplace(std::move(found->second));
      pending.erase(found);
    }
  });
}

// ---------------------------------------------------------------------------
// The handshake (the thread of the task that runs it)

std::optional<QuitAsk> ask_window(QuitState& state, Windows& windows, const std::string& label,
                                  QuitPhase phase) {
  // A window that is not open is not waited for; the callers pass over it as if it had agreed.
  if (!has_window(windows, label)) return std::nullopt;

  std::string request_id = new_request_id();
  auto channel = std::make_shared<QuitAnswerChannel>();
  std::optional<PendingQuitAnswer> replaced;
  // The entry must be in the table before the event goes out: the answer arrives on another thread
  // and is ignored when its id is not pending.
  state.pending().with([&](auto& pending) {
    auto [entry, inserted] =
        pending.try_emplace(request_id, PendingQuitAnswer{label, QuitAnswerSender{channel}});
    if (!inserted) {
      replaced.emplace(std::move(entry->second));
      entry->second = PendingQuitAnswer{label, QuitAnswerSender{channel}};
    }
  });
  replaced.reset();

  QuitAsk ask{state, request_id, Clock::now(), QuitAnswerReceiver{channel}};
  const nlohmann::ordered_json request = {{"requestId", request_id}, {"phase", quit_phase_name(phase)}};
  if (auto sent = windows.emit_to(label, "velto-prepare-quit", request); !sent) {
    logger()->warn("quit: cannot reach window {}: {}", label, sent.error());
    return std::nullopt;  // the ask is released here
  }
  return ask;
}

bool await_quit_answer(QuitAsk ask, std::optional<std::chrono::milliseconds> answer_limit) {
  // First only the receipt is awaited. A window that stays silent, for example because its page
  // hangs, must not block the quit, so both a time-out and a closed channel count as agreement.
  std::optional<Clock::time_point> deadline = ask.sent_at() + ask.limits().receipt;
  for (;;) {
    const auto next = ask.receiver().next(deadline);
    switch (next.wait) {
      case QuitAnswerReceiver::Wait::timed_out:
      case QuitAnswerReceiver::Wait::closed:
        return true;
      case QuitAnswerReceiver::Wait::answer:
        break;
    }
    if (next.answer != QuitAnswer::received) return next.answer == QuitAnswer::accepted;
    // After the receipt the limit is counted from the sending, not from the receipt: with the
    // default 10 s, a receipt after 3 s leaves 7 s for the answer. Without a limit the wait ends
    // only with an answer or a closed channel.
    deadline = answer_limit ? std::optional{ask.sent_at() + *answer_limit} : std::nullopt;
  }
}

void ask_all_windows(QuitState& state, Windows& windows, QuitPhase phase) {
  std::vector<QuitAsk> asks;
  for (const auto& label : windows.labels())
    if (auto ask = ask_window(state, windows, label, phase)) asks.push_back(std::move(*ask));
  // The windows are awaited in turn, but each deadline runs from its own sending, so the waits
  // overlap: three silent windows take about 5 s together with the default receipt limit, not 15
  // s.
  for (auto& ask : asks) (void)await_quit_answer(std::move(ask), state.limits().answer);
}

std::optional<QuitGuard> run_quit_handshake(QuitState& state, Windows& windows) {
  auto guard = state.begin_quit();
  if (!guard) return std::nullopt;

  const std::vector<std::string> labels = windows.labels();
  for (const auto& label : labels) {
    auto ask = ask_window(state, windows, label, QuitPhase::confirm);
    // The window was closed after the labels were listed, or its event could not be sent.
    if (!ask) continue;
    if (!await_quit_answer(std::move(*ask), std::nullopt)) return std::nullopt;  // the guard clears the flag
  }
  // Reached only when no window refused, so nothing is stored for a quit that is called off during
  // the confirm round.
  ask_all_windows(state, windows, QuitPhase::persist);
  return guard;
}

bool quit_and_exit(QuitState& state, Windows& windows) {
  auto guard = run_quit_handshake(state, windows);
  if (!guard) return false;
  // Held before the exit is asked for: the exit may run at once.
  state.hold_until_exit(std::move(*guard));
  windows.exit(0);
  return true;
}

// ---------------------------------------------------------------------------
// Answers (the event-loop thread)

void deliver_quit_answer(QuitState& state, std::string_view caller_label, std::string_view request_id,
                         QuitAnswer answer) {
  state.pending().with([&](auto& pending) {
    const auto found = pending.find(request_id);
    // A window can answer only requests that were sent to it, even if it knows another window's
    // id.
    if (found == pending.end() || found->second.window_label != caller_label) return;
    // Sent under the table's lock, which is brief: a waiting task gives up the channel's mutex
    // while it sleeps and does not hold the table's lock.
    found->second.answers.send(answer);
  });
}

void release_window_quit_answers(QuitState& state, std::string_view label) {
  // Collects the entries so that their senders, which lock and wake their channels, are dropped
  // after the table's lock is released.
  std::vector<PendingQuitAnswer> released;
  state.pending().with([&](auto& pending) {
    for (auto entry = pending.begin(); entry != pending.end();) {
      if (entry->second.window_label == label) {
        released.push_back(std::move(entry->second));
        entry = pending.erase(entry);
      } else {
        ++entry;
      }
    }
  });
  // Dropping the sending ends closes their channels.
}

bool window_prepare_quit(QuitState& state, Windows& windows) {
  return quit_and_exit(state, windows);
}

void window_receive_quit(QuitState& state, std::string_view caller_label, std::string_view request_id) {
  deliver_quit_answer(state, caller_label, request_id, QuitAnswer::received);
}

void window_answer_quit(QuitState& state, std::string_view caller_label, std::string_view request_id,
                        bool accepted) {
  deliver_quit_answer(state, caller_label, request_id, accepted ? QuitAnswer::accepted : QuitAnswer::refused);
}

}  // namespace velto::quit
