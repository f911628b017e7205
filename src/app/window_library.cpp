#include "src/app/window_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "src/product/current_exe.h"
#include "src/product/version.h"

namespace velto::app {
namespace {

constexpr int exit_failure = 1;
constexpr const char* library_name = "velto-window.so";

#ifdef VELTO_SANITIZER_PRELOAD
// NOTE: Sanitizer builds only. GCC 12's LeakSanitizer cannot read the thread-local storage of libraries
// loaded after the start (WebKit's) and crashes in its leak check when the process ends. So the window mode
// of such a build starts itself again with the web view's libraries preloaded; the library's entry puts
// LD_PRELOAD back before anything is started, so that the shells of its terminals never see it.
void restart_with_web_view_preloaded() {
  std::vector<std::string> args;
  std::ifstream cmdline{"/proc/self/cmdline", std::ios::binary};
  for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(std::move(arg));
  const auto exe = product::current_exe_path();
  if (args.empty() || !exe) return;
  const char* inherited = std::getenv("LD_PRELOAD");
  const std::optional<std::string> previous =
      inherited ? std::optional<std::string>{inherited} : std::optional<std::string>{};
  ::setenv(window_preload_var, previous.value_or("").c_str(), 1);
  std::string preload = VELTO_SANITIZER_PRELOAD;
  if (previous && !previous->empty()) preload += ":" + *previous;
  ::setenv("LD_PRELOAD", preload.c_str(), 1);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(exe->c_str(), argv.data());
  // Not started again: the window runs as it is, and the leak check at its end may fail.
  ::unsetenv(window_preload_var);
  if (previous) {
    ::setenv("LD_PRELOAD", previous->c_str(), 1);
  } else {
    ::unsetenv("LD_PRELOAD");
  }
}
#endif

}  // namespace

std::string window_build_tag() {
  return std::string{product::version_text()} + "/" + std::to_string(sizeof(Cli));
}

std::vector<std::filesystem::path> window_library_candidates(const std::filesystem::path& exe) {
  const std::filesystem::path dir = exe.parent_path();
  // The build tree keeps it beside the executable; an installation under lib/velto of the same prefix.
  return {dir / library_name, (dir / ".." / "lib" / "velto" / library_name).lexically_normal()};
}

int run_window_library(const std::vector<std::filesystem::path>& candidates, const Cli& cli,
                       std::ostream& err) {
  for (const std::filesystem::path& path : candidates) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) continue;
    // Never closed: the application runs from it until the process ends. RTLD_LOCAL keeps its symbols (its
    // own copies of what the executable holds too) to itself.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      err << "velto: cannot load the window library " << path.string() << ": "
          << (why ? why : "unknown error") << '\n';
      return exit_failure;
    }
    auto entry = reinterpret_cast<WindowEntry>(::dlsym(library, window_entry_name));
    if (entry == nullptr) {
      err << "velto: " << path.string() << " is not Velto's window library (it has no " << window_entry_name
          << ")\n";
      return exit_failure;
    }
    return entry(window_build_tag().c_str(), &cli);
  }
  err << "velto: the window library is missing; looked for";
  for (const std::filesystem::path& path : candidates) err << ' ' << path.string();
  err << "\nReinstall Velto to open its window; the command-line modes work without it.\n";
  return exit_failure;
}

int run_window(const Cli& cli) {
#ifdef VELTO_SANITIZER_PRELOAD
  if (std::getenv(window_preload_var) == nullptr) restart_with_web_view_preloaded();
#endif
  const auto exe = product::current_exe_path();
  if (!exe) {
    std::cerr << "velto: cannot find the window library: the path of the running executable is not known\n";
    return exit_failure;
  }
  return run_window_library(window_library_candidates(*exe), cli, std::cerr);
}

}  // namespace velto::app
