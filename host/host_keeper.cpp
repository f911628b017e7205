/*
 * Sleeps for a period, then makes one round over the session table, until it is stopped or the
 * host is gone. A round first collects the terminals marked as having a program in the foreground
 * although the shell holds them again, then, with the table unlocked, clears those marks and sends
 * the rebuilt status to the attached client and the followers.
 */
#include "host/host_keeper.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

#include "host/sharing.h"

namespace velto::host {

namespace {

bool is_unfinished(wire::ProgramState state) {
  return state == wire::ProgramState::idle || state == wire::ProgramState::working ||
         state == wire::ProgramState::blocked;
}

// Keeper thread.
void run_keeper(std::stop_token stop, std::weak_ptr<HostCore> weak, std::chrono::milliseconds period) {
  std::mutex mutex;
  std::condition_variable_any wake;
  for (;;) {
    {
      std::unique_lock lock{mutex};
      // The predicate never holds, so only the timeout or a stop request ends the wait; a spurious
      // wake-up starts no early round.
      if (wake.wait_for(lock, stop, period, [] { return false; }) || stop.stop_requested()) return;
    }
    // Held for one round only, so that a sleeping keeper does not keep the host alive.
    std::shared_ptr<HostCore> core = weak.lock();
    if (!core) return;
    retire_ended_programs(*core);
  }
}

}  // namespace

void retire_ended_programs(HostCore& core) {
  auto candidates = core.sessions.with([](SessionTable& table) {
    std::vector<std::shared_ptr<Terminal>> found;
    for (auto& [id, entry] : table.terminals) {
      // The terminal is passed on by name: clang does not yet let a lambda capture a structured binding.
      bool marked = [&terminal = entry.terminal] {
        auto state = terminal->lock();
        return state->programs.running && state->programs.program_in_foreground;
      }();
      if (marked && shell_in_foreground(entry)) found.push_back(entry.terminal);
    }
    return found;
  });

  for (const auto& terminal : candidates) {
    std::optional<wire::ProgramStatus> status;
    // Stays 0, which is no client's id, when nobody is attached.
    uint64_t attached = 0;
    {
      auto state = terminal->lock();
      // The terminal was unlocked after it was picked, so it may have begun closing since.
      if (terminal->is_closing()) continue;
      auto& programs = state->programs;
      programs.running = false;
      programs.program_in_foreground = false;
      // Records in any other state stay and still count towards the status built below.
      std::erase_if(programs.records,
                    [](const auto& item) { return is_unfinished(item.second.record.state); });
      status = build_program_status(terminal->id(), programs);
      if (state->attached) {
        attached = state->attached->client_id;
        state->attached->sink->send_program_status(*status, false);
      }
    }
    send_status_to_followers(core, *status, attached);
  }
}

HostKeeper::HostKeeper(std::weak_ptr<HostCore> core, std::chrono::milliseconds period)
    : m_thread{[core = std::move(core), period](std::stop_token stop) { run_keeper(stop, core, period); }} {}

HostKeeper::~HostKeeper() {
  m_thread.request_stop();
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace velto::host
