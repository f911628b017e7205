// A terminal's shell process and the threads that serve it: the handle that
// kills and reaps the shell when its terminal drops it, the input queue with
// its 16 MiB bound, the PTY writer that feeds the queue to the pseudo-terminal,
// and the child-exit watcher that waits for the shell and ends the terminal
// with the real reason.
//
// Threads: request threads call `write_pty_input` (any number at once); one PTY
// writer and one child-exit watcher run per terminal; one short reaper runs per
// killed shell. A key press should not wait for the PTY writer to wake up: a
// sender that finds nothing queued and nobody writing writes to the PTY itself,
// as far as the PTY takes it without waiting, and leaves only the rest to the
// writer. Each thread owns what it touches (shared handles), so none of
// them is joined: they end by themselves, bounded by the shell's end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/base/child_process.h"
#include "host/base/result.h"
#include "host/base/unique_fd.h"
#include "host/host_core.h"
#include "host/sessions.h"
#include "host/wire/host_error.h"
#include "host/wire/session_view.h"
#include "host/wire/terminal_size.h"

namespace velto::host {

// Most bytes that may wait for a shell that does not read.
inline constexpr uint64_t k_input_queue_limit = 16u * 1024 * 1024;
// How long a shell has to end after SIGHUP before it gets SIGKILL.
inline constexpr std::chrono::milliseconds k_hangup_grace{1000};

using HostStatus = base::Result<void, wire::HostError>;

// ---------------------------------------------------------------------------
// Input queue: unbounded channel of byte strings plus a counter of the bytes
// sent and not yet written, which is what the 16 MiB bound is checked against.

namespace detail {
struct InputQueueState;
}

// The sending end; kept by the terminal's record. Sending is thread-safe. The
// queue closes when the last sender goes, and the PTY writer then ends.
class InputSender {
 public:
  InputSender() = default;
  InputSender(InputSender&& other) noexcept = default;
  InputSender& operator=(InputSender&& other) noexcept;
  InputSender(const InputSender&) = delete;
  InputSender& operator=(const InputSender&) = delete;
  ~InputSender();

  // Writes input to the shell, or refuses it: `io` when more than 16 MiB would
  // wait, `sessionClosing` once the PTY writer has ended. Written at once when
  // the writer serves a PTY and nothing else waits or is being written; what
  // the PTY does not take without waiting is queued, ahead of later input.
  HostStatus write(std::string bytes) const;
  // Bytes sent and not yet written to the PTY.
  uint64_t queued() const;

 private:
  friend std::pair<InputSender, class InputReceiver> make_input_queue();
  explicit InputSender(std::shared_ptr<detail::InputQueueState> state);
  void release() noexcept;
  std::shared_ptr<detail::InputQueueState> m_state;
};

// The receiving end; owned by the PTY writer. Dropping it closes the queue for
// the senders.
class InputReceiver {
 public:
  InputReceiver() = default;
  InputReceiver(InputReceiver&&) noexcept = default;
  InputReceiver& operator=(InputReceiver&& other) noexcept;
  InputReceiver(const InputReceiver&) = delete;
  InputReceiver& operator=(const InputReceiver&) = delete;
  ~InputReceiver();

  // Lets senders write to `pty` (non-blocking from here on) themselves while
  // the queue is idle; until `stop_serving`, the descriptor must stay open.
  void serve(int pty);
  // Senders write no more to the PTY; returns once none is still writing.
  void stop_serving();
  // The next bytes, waiting as long as needed (also for a sender that writes
  // now); none once every sender is gone. Senders queue until `written` or the
  // next call.
  std::optional<std::string> next();
  // Takes written bytes off the queued count and hands the PTY back.
  void written(uint64_t count);

 private:
  friend std::pair<InputSender, InputReceiver> make_input_queue();
  explicit InputReceiver(std::shared_ptr<detail::InputQueueState> state) : m_state{std::move(state)} {}
  void release() noexcept;
  std::shared_ptr<detail::InputQueueState> m_state;
};

std::pair<InputSender, InputReceiver> make_input_queue();

// Queues input for a terminal's shell (the request "ptyWrite", line-editor
// keys, probe answers).
inline HostStatus write_pty_input(const InputSender& input, std::string bytes) {
  return input.write(std::move(bytes));
}

// ---------------------------------------------------------------------------
// Exit signal: the child-exit watcher tells the output pump that it has ended
// the terminal (or found it ended), so that the pump's own end at the close of
// the PTY does not override the real reason.

class ExitSignal {
 public:
  void notify();
  // True when notified within `limit`.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_notified = false;
};

// ---------------------------------------------------------------------------
// Shell process handle

// Held by the terminal's record. Dropping it while the shell runs sends it
// SIGHUP and leaves a short reaper that sends SIGKILL when the shell is still
// there after the grace period; it returns at once. The child-exit watcher,
// which owns the child, does the reaping itself.
class ShellProcess {
 public:
  ShellProcess() = default;
  ShellProcess(base::ChildKiller killer, std::optional<uint32_t> pid,
               std::shared_ptr<std::atomic<bool>> exited, base::UniqueFd master, InputSender input);
  ShellProcess(ShellProcess&&) noexcept = default;
  ShellProcess& operator=(ShellProcess&&) noexcept;
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;
  ~ShellProcess();

  std::optional<uint32_t> pid() const noexcept { return m_pid; }
  bool exited() const noexcept { return m_exited && m_exited->load(); }
  // The PTY's master side, for resizing and the foreground process group.
  int master() const noexcept { return m_master.get(); }
  // The sending end of the terminal's input queue; the PTY writer ends when
  // this handle goes.
  const InputSender& input() const noexcept { return m_input; }

 private:
  void kill() noexcept;
  base::ChildKiller m_killer;
  std::optional<uint32_t> m_pid;
  std::shared_ptr<std::atomic<bool>> m_exited;
  base::UniqueFd m_master;
  InputSender m_input;
};

// ---------------------------------------------------------------------------
// Thread bodies

// Ends a terminal once with a reason; later calls do nothing. Called from the
// terminal's threads.
using EndTerminal = std::function<void(const wire::ExitReason&)>;

// Feeds the input queue to the PTY until the queue closes. A failed write
// ends the terminal with `ptyFailed`.
void pty_writer_thread(std::string terminal_id, base::UniqueFd writer, InputReceiver input, EndTerminal end);

// Waits for the shell, sets the exited flag, ends the terminal with `exited`
// and the code (`ptyFailed` when the wait fails), then signals the pump.
void child_exit_thread(std::string terminal_id, base::ChildProcess child,
                       std::shared_ptr<std::atomic<bool>> exited, std::shared_ptr<ExitSignal> exit_signal,
                       EndTerminal end);

// Gives a hung-up shell the grace period, then SIGKILL.
void shell_reaper_thread(base::ChildKiller killer, uint32_t pid, std::shared_ptr<std::atomic<bool>> exited);

// What a terminal's threads know of their terminal, to end it. The host may
// be gone before the threads are; then there is nothing left to end.
struct TerminalContext {
  std::weak_ptr<HostCore> core;
  std::string terminal_id;
  std::weak_ptr<Terminal> terminal;  // tells this terminal from a later one under the same id
};

// Ends the terminal when its shell or PTY ended: once, and only while the
// entry under its id is still this terminal. Every follower is told the
// reason; the streams end; the line-editor directory and the shell go.
void end_terminal_of_shell(const TerminalContext& context, const wire::ExitReason& reason);
EndTerminal end_terminal_callback(TerminalContext context);

// ---------------------------------------------------------------------------
// Requests on a running terminal (request threads)

// The terminal's entry, when the asking client is the one it is shown to:
// sessionNotFound or attachedElsewhere otherwise.
base::Result<SessionEntry, wire::HostError> terminal_for_input(GuardedSessionTable& sessions,
                                                               std::string_view terminal_id,
                                                               uint64_t client_id);

// "ptyWrite": the bytes go into the terminal's input queue.
HostStatus write_terminal_input(HostCore& core, std::string_view terminal_id, uint64_t client_id,
                                std::string data);

// "ptyResize": the PTY gets the new size, the record stores it and every
// window that reads along is told.
HostStatus resize_terminal(HostCore& core, std::string_view terminal_id, uint64_t client_id,
                           wire::TerminalSize size);

// The reason as log lines show it: "Exited { code: 3 }", "PtyFailed".
std::string exit_reason_text(const wire::ExitReason& reason);

}  // namespace velto::host
