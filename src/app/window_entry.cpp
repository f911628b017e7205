// The entry of the window library (velto-window.so): the executable's process entry calls it, through
// window_library.h, when the command line asks for the windowed application. Built into the library only.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "src/app/run.h"
#include "src/app/window_library.h"

extern "C" __attribute__((visibility("default"))) int velto_window_run(const char* build_tag,
                                                                       const velto::app::Cli* cli) {
  // An executable of another build may lay out the command line differently: refuse it rather than read it.
  if (build_tag == nullptr || cli == nullptr || velto::app::window_build_tag() != build_tag) {
    std::fprintf(stderr, "velto: the window library (%s) does not belong to this executable (%s)\n",
                 velto::app::window_build_tag().c_str(), build_tag ? build_tag : "unknown");
    return 1;
  }
#ifdef VELTO_SANITIZER_PRELOAD
  // The preload is for this process alone (window_library.cpp): what it starts gets the LD_PRELOAD it had.
  if (const char* previous = std::getenv(velto::app::window_preload_var)) {
    if (*previous) {
      ::setenv("LD_PRELOAD", previous, 1);
    } else {
      ::unsetenv("LD_PRELOAD");
    }
    ::unsetenv(velto::app::window_preload_var);
  }
#endif
  return velto::app::run(*cli);
}

static_assert(std::is_same_v<decltype(&velto_window_run), velto::app::WindowEntry>,
              "the entry's type is the one the executable calls");
