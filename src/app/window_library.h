// The windowed application lives in a library of its own (velto-window.so), which only the window mode loads:
// the command-line modes (a git credential request, an askpass prompt, an MCP server, `--version`) then start
// without GTK, WebKit and the hundred and more libraries under them.
//
// This side, in the executable, finds the library beside the running executable (the build tree) or in
// ../lib/velto (an installation), loads it and hands it the parsed command line. Main thread, once.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "src/app/cli.h"

namespace velto::app {

// The one function the library exports, and what it is given: the build tag of the executable that loads
// it (the library refuses another build's, whose `Cli` may be laid out differently) and the command line.
// The result is the exit code.
inline constexpr const char* window_entry_name = "velto_window_run";
using WindowEntry = int (*)(const char* build_tag, const Cli* cli);

// Sanitizer builds only: set while the window mode runs with the web view's libraries preloaded, to the
// LD_PRELOAD it had before (window_library.cpp).
inline constexpr const char* window_preload_var = "VELTO_WINDOW_PRELOADED";

// The tag both sides must agree on: the version, and the size of what crosses between them.
std::string window_build_tag();

// Where the library may be, in the order tried, for an executable at `exe`.
std::vector<std::filesystem::path> window_library_candidates(const std::filesystem::path& exe);

// Loads the first library of `candidates` that exists and runs the application from it; the result is the
// exit code. A library that is missing, cannot be loaded or lacks the entry is reported on `err` (naming the
// paths tried, and what the loader said), with exit code 1.
int run_window_library(const std::vector<std::filesystem::path>& candidates, const Cli& cli,
                       std::ostream& err);

// run_window_library with the candidates of this executable (/proc/self/exe).
int run_window(const Cli& cli);

}  // namespace velto::app
