#include "src/app/one_instance.h"

#include <fmt/format.h>

#include <chrono>
#include <variant>

namespace velto::app {
namespace {

using namespace std::chrono_literals;
using shell::InstanceLock;
using shell::SingleInstance;
using Claim = SingleInstance::Claim;

// An instance that runs on may be a moment away from noting that it ends; one that ends closes its shells,
// its connections and its store first, which a loaded machine can take a while over.
constexpr InstanceLock::Patience k_patience{.running = 1s, .ending = 30s};
// An instance that did not answer on the bus is not waited for, unless it said it is ending.
constexpr InstanceLock::Patience k_no_answer_patience{.running = 0s, .ending = 30s};

std::string holder_text(const InstanceLock::Held& held) {
  return held.holder ? fmt::format(" (process {})", *held.holder) : std::string{};
}

std::string refusal(const SingleInstance::Claimed& claimed, const InstanceLock::Held& held) {
  const std::string who = holder_text(held);
  if (held.ending) {
    return fmt::format(
        "Velto is still ending for this home{}. Nothing was done; start it again once it has ended.", who);
  }
  switch (claimed.claim) {
    case Claim::first:
      return fmt::format(
          "Velto already runs for this home{}, outside this desktop session's D-Bus, so this start cannot "
          "reach "
          "it. Nothing was done.",
          who);
    case Claim::unreached:
      return fmt::format(
          "Velto already runs for this home{}, but it did not take this start: {}. Nothing was done.", who,
          claimed.why);
    default:
      return fmt::format(
          "Velto already runs for this home{}, and this start cannot reach it: {}. Nothing was done.", who,
          claimed.why);
  }
}

}  // namespace

std::filesystem::path instance_lock_path(const std::filesystem::path& velto_home) {
  return velto_home / "instance.lock";
}

InstanceClaim claim_instance(const std::string& identifier, const shell::SecondLaunch& self,
                             const SingleInstance::Options& options,
                             const std::optional<std::filesystem::path>& lock_path) {
  SingleInstance::Claimed claimed = SingleInstance::claim(identifier, self, nullptr, options);
  if (claimed.claim == Claim::handed) return {InstanceClaim::Outcome::handed, nullptr, std::nullopt, {}};
  if (!lock_path) {
    return {InstanceClaim::Outcome::run, std::move(claimed.instance), std::nullopt,
            "the Velto home is not known, so no instance lock is held"};
  }

  InstanceLock::Taken taken =
      InstanceLock::take(*lock_path, claimed.claim == Claim::unreached ? k_no_answer_patience : k_patience);
  if (auto* held = std::get_if<InstanceLock::Held>(&taken)) {
    return {InstanceClaim::Outcome::refused, nullptr, std::nullopt, refusal(claimed, *held)};
  }
  if (auto* unavailable = std::get_if<InstanceLock::Unavailable>(&taken)) {
    // A home whose lock file cannot be made still gets its application; the bus still keeps one per session.
    return {InstanceClaim::Outcome::run, std::move(claimed.instance), std::nullopt,
            "no instance lock: " + unavailable->text};
  }
  InstanceLock lock = std::move(std::get<InstanceLock>(taken));
  if (claimed.claim == Claim::ending) {
    // The instance that was ending has gone (it lets go of the name before the lock): the name is free now.
    claimed = SingleInstance::claim(identifier, self, nullptr, options);
    if (claimed.claim == Claim::handed) return {InstanceClaim::Outcome::handed, nullptr, std::nullopt, {}};
  }
  return {InstanceClaim::Outcome::run, std::move(claimed.instance), std::move(lock), {}};
}

}  // namespace velto::app
