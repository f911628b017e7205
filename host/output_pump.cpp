#include "host/output_pump.h"

#include <span>
#include <string>
#include <utility>

#include "host/program_records.h"
#include "host/pty.h"
#include "host/sharing.h"
#include "host/terminal_sequences.h"
#include "host/wire/events.h"

namespace velto::host {

namespace {

// What the pump needs of the showing window once the terminal's lock is gone.
struct ShowerStream {
  std::shared_ptr<ClientSink> sink;
  uint64_t stream = 0;
  std::shared_ptr<std::atomic<uint32_t>> next_seq;
  std::shared_ptr<ClientSlot> slot;
};

// Hands the read to every window that reads along, never waiting: one that is
// too far behind, or whose client takes nothing more, loses its stream.
void deliver_to_watchers(TerminalState& state, std::string_view bytes) {
  std::erase_if(state.watchers, [&](const Attachment& watcher) {
    const uint32_t seq = watcher.next_seq->load(std::memory_order_relaxed);
    if (watcher.slot->admit(seq, bytes.size()) &&
        watcher.sink->queue_live_output(watcher.stream, seq, bytes)) {
      watcher.next_seq->store(seq + 1, std::memory_order_relaxed);
      return false;
    }
    notify_watcher(watcher);
    return true;
  });
}

}  // namespace

bool probe_answer_due(bool shell_in_foreground,
                      std::optional<std::chrono::steady_clock::time_point> last_answer,
                      std::chrono::steady_clock::time_point now) {
  return !shell_in_foreground && (!last_answer || now - *last_answer >= probe_answer_interval);
}

OutputPump::OutputPump(TerminalContext context) : m_context{std::move(context)} {}

void OutputPump::take(std::string_view bytes) {
  const std::shared_ptr<Terminal> terminal = m_context.terminal.lock();
  if (!terminal || terminal->is_closing()) return;

  std::optional<ShowerStream> shower;
  {
    auto state = terminal->lock();
    if (terminal->is_closing()) return;
    interpret(state->kept, bytes);
    std::swap(m_payloads, state->kept.status_payloads);
    deliver_to_watchers(*state, bytes);
    if (const auto& attached = state->attached)
      shower = ShowerStream{attached->sink, attached->stream, attached->next_seq, attached->slot};
  }

  if (!m_payloads.empty()) {
    apply_status_payloads(terminal);
    m_payloads.clear();
  }

  // The shower is served without the terminal's lock: while the pump waits
  // for its acknowledgements, requests on the terminal go on, and a window of
  // this process may take the output on this thread.
  if (shower) {
    const uint32_t seq = shower->next_seq->load(std::memory_order_relaxed);
    if (shower->slot->admit_waiting(seq, bytes.size()) &&
        shower->sink->queue_live_output(shower->stream, seq, bytes, true))
      shower->next_seq->store(seq + 1, std::memory_order_relaxed);
  }
}

void OutputPump::apply_status_payloads(const std::shared_ptr<Terminal>& terminal) {
  std::vector<StatusEntry> entries;
  bool probed = false;
  for (const auto& payload : m_payloads) {
    auto entry = read_status_payload(payload);
    if (!entry) continue;
    if (entry->kind == StatusEntry::Kind::probe)
      probed = true;
    else
      entries.push_back(std::move(*entry));
  }
  if (entries.empty() && !probed) return;
  const std::shared_ptr<HostCore> core = m_context.core.lock();
  if (!core) return;

  // The table's lock and the terminal's are taken one after the other.
  std::optional<bool> shell_in_front = core->sessions.with([&](SessionTable& table) -> std::optional<bool> {
    auto found = table.terminals.find(m_context.terminal_id);
    if (found == table.terminals.end() || found->second.terminal != terminal) return std::nullopt;
    const bool shell_front = shell_in_foreground(found->second);
    const auto now = std::chrono::steady_clock::now();
    if (probed && found->second.shell && probe_answer_due(shell_front, m_last_probe_answer, now)) {
      // A full queue or an ending shell only means no answer.
      (void)write_pty_input(found->second.shell->input(), std::string{probe_answer});
      m_last_probe_answer = now;
    }
    return shell_front;
  });
  if (!shell_in_front || entries.empty()) return;

  std::optional<wire::ProgramStatus> status;
  uint64_t shower = 0;
  {
    auto state = terminal->lock();
    if (terminal->is_closing()) return;
    bool changed = false;
    for (const auto& entry : entries) changed |= apply_status_entry(state->programs, entry, *shell_in_front);
    if (!changed) return;
    status = build_program_status(terminal->id(), state->programs);
    if (state->attached) {
      shower = state->attached->client_id;
      state->attached->sink->send_program_status(*status, false);
    }
  }
  send_status_to_followers(*core, *status, shower);
}

void output_pump_thread(base::UniqueFd reader, TerminalContext context,
                        std::shared_ptr<ExitSignal> exit_signal, EndTerminal end) {
  {
    OutputPump pump{std::move(context)};
    auto buffer = std::make_unique_for_overwrite<char[]>(pump_read_size);
    // A PTY hands out what a shell writes in pieces of a few KiB. The reader
    // does not block: it reads on while pieces are there, so that one lock,
    // one frame per client and one acknowledgement cover them all, and it
    // waits in poll only when a read finds nothing, never before each read.
    bool open = static_cast<bool>(make_pty_nonblocking(reader.get()));
    while (open) {
      const auto [filled, still_open] =
          fill_from_pty(reader.get(), std::span<char>{buffer.get(), pump_read_size});
      open = still_open;
      if (filled > 0) pump.take(std::string_view{buffer.get(), filled});
    }
  }
  reader.reset();
  exit_signal->wait_for(std::chrono::seconds{1});
  end(wire::exit_reason::PtyFailed{});
}

}  // namespace velto::host
