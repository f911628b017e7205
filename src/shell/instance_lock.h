// Instance lock: an advisory lock (flock) on a file that one process at a time holds, so that two instances
// of the application never share one home, whether or not a desktop session bus lets them find each other.
// The holder writes its process id into the file, so that a refused start can say which process runs.
//
// Any thread. The lock is the open file's: it goes when the object goes, when the process ends however it
// ends, and at an exec (the descriptor is close-on-exec), so that programs started later never keep it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "host/base/unique_fd.h"

namespace velto::shell {

class InstanceLock {
 public:
  // Another process holds the lock: its process id when the file names one, and whether it said it is ending.
  struct Held {
    std::optional<pid_t> holder;
    bool ending = false;
  };
  // The lock file could not be opened or locked.
  struct Unavailable {
    std::string text;
  };
  using Taken = std::variant<InstanceLock, Held, Unavailable>;

  // How long `take` waits for the holder to let go: a holder that runs on may just be starting its exit; one
  // that said it is ending gets longer.
  struct Patience {
    std::chrono::milliseconds running{0};
    std::chrono::milliseconds ending{0};
  };

  // Takes the lock on `path` (creating the file and its directory), waiting for a holder as `patience` says.
  static Taken take(const std::filesystem::path& path, Patience patience);

  // Tells later starts that this process is ending, so that they wait for it rather than give up.
  void note_ending();

  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept = default;

 private:
  explicit InstanceLock(host::base::UniqueFd fd) : m_fd{std::move(fd)} {}
  host::base::UniqueFd m_fd;
};

}  // namespace velto::shell
