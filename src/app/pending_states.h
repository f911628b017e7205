// The managed states whose owning modules are not part of this build yet, as the least that the start-up,
// the windows and the exit need of them. Each is registered under its own type, so that its owner's module
// takes its place with one change here and in the start-up.
//
//   HostStart  the outcome of this machine's host start, kept for the application's life (its threads run
//              while it lives) and for the exit; the host connections' state will hold it.
//
// Any thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/host_start.h"

namespace velto::app {

struct HostStart {
  std::optional<StartedHost> started;  // none when the start failed
  std::string failure;                 // the failure's text
};

}  // namespace velto::app
