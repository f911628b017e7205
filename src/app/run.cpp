#include "src/app/run.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "host/base/log.h"
#include "src/app/host_start.h"
#include "src/app/housekeeping.h"
#include "src/keep_awake.h"

namespace velto::app {
namespace {

// The signals that end the application. They are blocked before any thread
// starts, so that every thread inherits the mask and only the main thread's
// sigwait takes them.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

int run(const Cli& /*cli*/) {
  const sigset_t signals = ending_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto started = start_host(std::nullopt);
  if (!started)
    host::base::log::target("host")->error("this machine's host could not be opened: {}",
                                           started.error().text);

  KeepAwakeState keep_awake = start_keep_awake(logind_idle_inhibitors());
  std::thread{[] { cleanup_paste_files(); }}.detach();

  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  host::base::log::target("velto_lib::run")->debug("ending on signal {}", received);
  return 0;
}

}  // namespace velto::app
