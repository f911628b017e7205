// Running a program as a child process for black-box tests: its whole
// environment chosen by the test, its standard input given, its outputs and
// exit status collected, every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velto::test {

using Environment = std::map<std::string, std::string>;

// This process's environment without the variables Velto hands to the
// programs in its terminals (VELTO and VELTO_*), so that a test run inside a
// Velto terminal sees what any other run sees.
Environment clean_environment();

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  Environment env;                // the child's whole environment
  std::string input;              // standard input, closed after it
};

struct ChildOutcome {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  bool timed_out = false;
};

// Runs the child to its end. One that is still running after `limit` is
// killed, and `timed_out` says so.
ChildOutcome run_child(const ChildSpec& spec, std::chrono::milliseconds limit = std::chrono::seconds{30});

// A child that runs on while the test works with it; its outputs go to files.
// The destructor kills and reaps a child that is still running.
class RunningChild {
 public:
  RunningChild(const ChildSpec& spec, const std::filesystem::path& output_dir);
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild();

  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }
  void send_signal(int signal);
  // Waits for the child's end; none when it is still running after `limit`.
  std::optional<ChildOutcome> wait(std::chrono::milliseconds limit);
  // What the child wrote so far.
  std::string out() const;
  std::string err() const;

 private:
  pid_t m_pid = -1;
  std::filesystem::path m_out_path;
  std::filesystem::path m_err_path;
};

// Polls `condition` until it holds or `limit` passes; returns its last value.
template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    struct timespec pause {
      0, 10'000'000
    };
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace velto::test
