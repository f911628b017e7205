// One instance per home: a start of the windowed application either hands itself to the instance that runs
// (over the desktop session's bus), or becomes the instance and holds the home's instance lock, or is refused
// with a message that says why. The lock holds with or without a session bus, so that two instances never
// share one home's endpoint file, store and shells.
//
// Main thread, before the application is built.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "src/shell/instance_lock.h"
#include "src/shell/single_instance.h"

namespace velto::app {

struct InstanceClaim {
  enum class Outcome {
    run,      // this process is the instance
    handed,   // the running instance took this start; end with code 0
    refused,  // another instance holds the home and could not be reached; end with code 1
  };
  Outcome outcome;
  std::unique_ptr<shell::SingleInstance> single_instance;  // for `run`, when the bus name is this process's
  std::optional<shell::InstanceLock> lock;                 // for `run`, unless the lock file could not be had
  std::string message;  // for `refused`: what failed, a whole sentence; for `run` without a lock: why
};

// The lock file of a Velto home.
std::filesystem::path instance_lock_path(const std::filesystem::path& velto_home);

// `lock_path` is none when the home is not known: the bus alone then keeps one instance.
InstanceClaim claim_instance(const std::string& identifier, const shell::SecondLaunch& self,
                             const shell::SingleInstance::Options& options,
                             const std::optional<std::filesystem::path>& lock_path);

}  // namespace velto::app
