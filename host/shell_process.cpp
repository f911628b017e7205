#include "host/shell_process.h"

#include <signal.h>

#include <thread>

#include "host/base/log.h"
#include "host/pty.h"
#include "host/wire/events.h"

namespace velto::host {

using wire::HostError;
using wire::HostErrorCode;

namespace {

base::log::Logger sessions_log() {
  return base::log::target("velto_host::sessions");
}
base::log::Logger process_log() {
  return base::log::target("pty");
}

std::string optional_pid_text(std::optional<uint32_t> pid) {
  return pid ? "Some(" + std::to_string(*pid) + ")" : "None";
}

}  // namespace

// ---------------------------------------------------------------------------
// Input queue (any thread)

namespace detail {
struct InputQueueState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> items;  // under `mutex`
  bool sender_gone = false;       // under `mutex`
  bool receiver_gone = false;     // under `mutex`
  // The PTY that senders may write to themselves, -1 when none; under `mutex`.
  int pty = -1;
  // Who writes to the PTY now; the others queue. Under `mutex`.
  enum class Writing { nobody, writer, sender } writing = Writing::nobody;
  // Updated without the lock: add before sending, subtract on refusal and
  // after each write, so the bound holds across concurrent writers.
  std::atomic<uint64_t> queued{0};
};
}  // namespace detail

std::pair<InputSender, InputReceiver> make_input_queue() {
  auto state = std::make_shared<detail::InputQueueState>();
  return {InputSender{state}, InputReceiver{state}};
}

InputSender::InputSender(std::shared_ptr<detail::InputQueueState> state) : m_state{std::move(state)} {}

InputSender& InputSender::operator=(InputSender&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
  }
  return *this;
}

InputSender::~InputSender() {
  release();
}

void InputSender::release() noexcept {
  if (!m_state) return;
  {
    std::lock_guard lock{m_state->mutex};
    m_state->sender_gone = true;
  }
  m_state->ready.notify_all();
  m_state.reset();
}

HostStatus InputSender::write(std::string bytes) const {
  const uint64_t count = bytes.size();
  auto ending = [] { return HostError{HostErrorCode::session_closing, "The shell is ending"}; };
  if (!m_state) return ending();
  const uint64_t before = m_state->queued.fetch_add(count);
  if (before + count > k_input_queue_limit) {
    m_state->queued.fetch_sub(count);
    return HostError{HostErrorCode::io, "The shell does not read what is typed: too much waits for it"};
  }
  using Writing = detail::InputQueueState::Writing;
  std::unique_lock lock{m_state->mutex};
  if (m_state->receiver_gone) {
    lock.unlock();
    m_state->queued.fetch_sub(count);
    return ending();
  }
  if (m_state->items.empty() && m_state->writing == Writing::nobody && m_state->pty >= 0) {
    m_state->writing = Writing::sender;
    const int pty = m_state->pty;
    lock.unlock();
    const size_t put = write_pty_now(pty, bytes);
    lock.lock();
    m_state->writing = Writing::nobody;
    m_state->queued.fetch_sub(put);
    // What the PTY did not take (it is full, or failed: the writer then meets the failure and ends the
    // terminal) goes first: input queued meanwhile came later.
    if (put < bytes.size()) m_state->items.push_front(bytes.substr(put));
    // Only the writer, for queued input, and a stop_serving wait for this turn to end: a key that went in
    // whole wakes nobody, as it did the writer thread for nothing at every key.
    if (!m_state->items.empty() || m_state->pty < 0 || m_state->sender_gone) m_state->ready.notify_all();
    return HostStatus::success();
  }
  m_state->items.push_back(std::move(bytes));
  m_state->ready.notify_all();
  return HostStatus::success();
}

uint64_t InputSender::queued() const {
  return m_state ? m_state->queued.load() : 0;
}

InputReceiver& InputReceiver::operator=(InputReceiver&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
  }
  return *this;
}

InputReceiver::~InputReceiver() {
  release();
}

void InputReceiver::release() noexcept {
  if (!m_state) return;
  std::deque<std::string> dropped;
  {
    std::lock_guard lock{m_state->mutex};
    m_state->receiver_gone = true;
    dropped.swap(m_state->items);
  }
  // What never reached the shell no longer waits for it.
  uint64_t count = 0;
  for (const auto& bytes : dropped) count += bytes.size();
  m_state->queued.fetch_sub(count);
  // Only after the lock: this may be the last reference to the state.
  m_state.reset();
}

void InputReceiver::serve(int pty) {
  // Senders must never wait on a full PTY: they write what fits and queue the rest. The flag is the open
  // file's, so the writer's own writes wait for room (write_pty does).
  (void)make_pty_nonblocking(pty);
  std::lock_guard lock{m_state->mutex};
  m_state->pty = pty;
}

void InputReceiver::stop_serving() {
  using Writing = detail::InputQueueState::Writing;
  std::unique_lock lock{m_state->mutex};
  m_state->pty = -1;
  m_state->ready.wait(lock, [&] { return m_state->writing != Writing::sender; });
}

std::optional<std::string> InputReceiver::next() {
  using Writing = detail::InputQueueState::Writing;
  std::unique_lock lock{m_state->mutex};
  // The writer's own turn counts as given back once it asks for more.
  m_state->ready.wait(lock, [&] {
    return (!m_state->items.empty() || m_state->sender_gone) && m_state->writing != Writing::sender;
  });
  if (m_state->items.empty()) return std::nullopt;
  std::string bytes = std::move(m_state->items.front());
  m_state->items.pop_front();
  m_state->writing = Writing::writer;
  return bytes;
}

void InputReceiver::written(uint64_t count) {
  m_state->queued.fetch_sub(count);
  std::lock_guard lock{m_state->mutex};
  if (m_state->writing == detail::InputQueueState::Writing::writer)
    m_state->writing = detail::InputQueueState::Writing::nobody;
}

// ---------------------------------------------------------------------------
// Exit signal (the child-exit watcher and the output pump)

void ExitSignal::notify() {
  {
    std::lock_guard lock{m_mutex};
    m_notified = true;
  }
  m_changed.notify_all();
}

bool ExitSignal::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock{m_mutex};
  return m_changed.wait_for(lock, limit, [&] { return m_notified; });
}

// ---------------------------------------------------------------------------
// Shell process handle (whoever drops the terminal's record)

ShellProcess::ShellProcess(base::ChildKiller killer, std::optional<uint32_t> pid,
                           std::shared_ptr<std::atomic<bool>> exited, base::UniqueFd master,
                           InputSender input)
    : m_killer{std::move(killer)},
      m_pid{pid},
      m_exited{std::move(exited)},
      m_master{std::move(master)},
      m_input{std::move(input)} {}

ShellProcess& ShellProcess::operator=(ShellProcess&& other) noexcept {
  if (this != &other) {
    kill();
    m_killer = std::move(other.m_killer);
    m_pid = other.m_pid;
    m_exited = std::move(other.m_exited);
    m_master = std::move(other.m_master);
    m_input = std::move(other.m_input);
  }
  return *this;
}

ShellProcess::~ShellProcess() {
  kill();
}

void ShellProcess::kill() noexcept {
  if (!m_exited) return;  // moved from
  if (m_exited->load()) return;
  if (auto sent = m_killer.signal(SIGHUP); !sent) {
    process_log()->debug("kill of shell failed: {}", sent.error().text());
    return;
  }
  if (m_pid) {
    // Owns copies of everything it touches and ends within the grace period,
    // so nobody needs to wait for it.
    std::thread{shell_reaper_thread, m_killer, *m_pid, m_exited}.detach();
  }
}

// ---------------------------------------------------------------------------
// Reaper thread

void shell_reaper_thread(base::ChildKiller killer, uint32_t pid, std::shared_ptr<std::atomic<bool>> exited) {
  // Held from the start: the thread may still log while the process exits.
  const auto log = process_log();
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + k_hangup_grace;
  while (clock::now() < deadline) {
    if (exited->load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds{25});
  }
  if (exited->load()) return;
  log->warn("shell_pid={} did not end on SIGHUP; killing it", pid);
  // Refused once the watcher has reaped the shell: the id may be another's by then.
  (void)killer.signal(SIGKILL);
}

// ---------------------------------------------------------------------------
// PTY writer thread

void pty_writer_thread(std::string terminal_id, base::UniqueFd writer, InputReceiver input, EndTerminal end) {
  const auto log = sessions_log();
  input.serve(writer.get());
  while (auto bytes = input.next()) {
    if (auto put = write_pty(writer.get(), *bytes); !put) {
      log->warn("write to PTY failed terminal_id={} error={}", terminal_id, put.error().text());
      input.stop_serving();
      end(wire::exit_reason::PtyFailed{});
      return;
    }
    input.written(bytes->size());
  }
  // The descriptor closes when this returns.
  input.stop_serving();
}

// ---------------------------------------------------------------------------
// Child-exit watcher thread

void child_exit_thread(std::string terminal_id, base::ChildProcess child,
                       std::shared_ptr<std::atomic<bool>> exited, std::shared_ptr<ExitSignal> exit_signal,
                       EndTerminal end) {
  const auto log = sessions_log();
  const auto pid =
      child.pid() > 0 ? std::optional<uint32_t>{static_cast<uint32_t>(child.pid())} : std::nullopt;
  auto status = child.wait();
  exited->store(true);
  wire::ExitReason reason = status ? wire::ExitReason{wire::exit_reason::Exited{status->code}}
                                   : wire::ExitReason{wire::exit_reason::PtyFailed{}};
  log->info("child process exited terminal_id={} shell_pid={} reason={}", terminal_id, optional_pid_text(pid),
            exit_reason_text(reason));
  end(reason);
  exit_signal->notify();
}

// ---------------------------------------------------------------------------
// Ending a terminal from its threads

void end_terminal_of_shell(const TerminalContext& context, const wire::ExitReason& reason) {
  const std::shared_ptr<HostCore> core = context.core.lock();
  const std::shared_ptr<Terminal> terminal = context.terminal.lock();
  if (!core || !terminal) return;
  auto entry = core->sessions.with([&](SessionTable& table) -> std::optional<SessionEntry> {
    auto found = table.terminals.find(context.terminal_id);
    // Gone already, or a new shell under the same id: this end has happened.
    if (found == table.terminals.end() || found->second.terminal != terminal) return std::nullopt;
    SessionEntry removed = std::move(found->second);
    table.terminals.erase(found);
    return removed;
  });
  if (!entry) return;
  {
    auto state = terminal->lock();
    end_terminal(
        *terminal, *state, [](const ClientWindow&) { return false; }, reason);
  }
  release_session_entry(std::move(*entry));
  notify_sessions_changed(core->session_listeners);
}

EndTerminal end_terminal_callback(TerminalContext context) {
  return [context = std::move(context)](const wire::ExitReason& reason) {
    end_terminal_of_shell(context, reason);
  };
}

// ---------------------------------------------------------------------------
// Requests on a running terminal (request threads)

base::Result<SessionEntry, HostError> terminal_for_input(GuardedSessionTable& sessions,
                                                         std::string_view terminal_id, uint64_t client_id) {
  return sessions.with([&](SessionTable& table) -> base::Result<SessionEntry, HostError> {
    SessionEntry* entry = VELTO_TRY(lookup_session(table, terminal_id));
    if (entry->terminal->is_closing()) return session_not_found(terminal_id);
    if (entry->terminal->attached_client() != client_id)
      return HostError{HostErrorCode::attached_elsewhere,
                       "The session " + std::string{terminal_id} + " is shown by another client"};
    return *entry;
  });
}

HostStatus write_terminal_input(HostCore& core, std::string_view terminal_id, uint64_t client_id,
                                std::string data) {
  SessionEntry entry = VELTO_TRY(terminal_for_input(core.sessions, terminal_id, client_id));
  if (!entry.shell) return HostError{HostErrorCode::session_closing, "The shell is ending"};
  return write_pty_input(entry.shell->input(), std::move(data));
}

HostStatus resize_terminal(HostCore& core, std::string_view terminal_id, uint64_t client_id,
                           wire::TerminalSize size) {
  SessionEntry entry = VELTO_TRY(terminal_for_input(core.sessions, terminal_id, client_id));
  if (entry.shell) {
    if (auto resized = resize_pty(entry.shell->master(), size.cols, size.rows); !resized)
      return HostError{HostErrorCode::io, "The PTY could not be resized: " + resized.error().text()};
  }
  auto state = entry.terminal->lock();
  state->size = size;
  // The kept output remembers from where on it was written at this size, so
  // a later replay shows each stretch at the size it was made for.
  state->kept.note_size(size);
  for (const auto& watcher : state->watchers)
    watcher.sink->queue_event(wire::event::PtyWatchedResized{watcher.stream, size});
  return HostStatus::success();
}

std::string exit_reason_text(const wire::ExitReason& reason) {
  return std::visit(
      [](const auto& member) -> std::string {
        using M = std::remove_cvref_t<decltype(member)>;
        if constexpr (std::is_same_v<M, wire::exit_reason::Exited>)
          return "Exited { code: " + std::to_string(member.code) + " }";
        else if constexpr (std::is_same_v<M, wire::exit_reason::KilledByAnotherClient>)
          return "KilledByAnotherClient";
        else if constexpr (std::is_same_v<M, wire::exit_reason::PtyFailed>)
          return "PtyFailed";
        else
          return "Unknown";
      },
      static_cast<const std::variant<wire::exit_reason::Exited, wire::exit_reason::KilledByAnotherClient,
                                     wire::exit_reason::PtyFailed, wire::exit_reason::Unknown>&>(reason));
}

}  // namespace velto::host
