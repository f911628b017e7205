// The host's keeper: every 3 seconds it retires the program records of
// programs that ended without saying so (the shell holds the terminal again)
// and tells the clients that see those terminals.
//
// One keeper thread per host. It holds only a weak reference to the host and
// ends at its first wake-up after the host is gone, or when it is stopped.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "host/host_core.h"

namespace velto::host {

inline constexpr std::chrono::milliseconds keeper_period{3000};

class HostKeeper {
 public:
  explicit HostKeeper(std::weak_ptr<HostCore> core, std::chrono::milliseconds period = keeper_period);
  HostKeeper(const HostKeeper&) = delete;
  HostKeeper& operator=(const HostKeeper&) = delete;
  ~HostKeeper();  // stops and joins the thread

 private:
  std::jthread m_thread;
};

// One round of the keeper.
void retire_ended_programs(HostCore& core);

}  // namespace velto::host
