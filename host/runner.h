// The command runner: carries out one `run` for a terminal. It starts the
// program in a session of its own with the terminal's login search path and
// the prompt settings of git and ssh, feeds its standard input, keeps the
// head of its standard output and the tail of its standard error within fixed
// bounds, ends its whole process group when it stays silent too long, and
// gives back a `RunResult`.
//
// `run_command` blocks the calling thread (the run's own thread) until the
// program has ended and its output is in; it does all of its reading and
// writing on that thread, so a run owns no other thread and leaves none
// behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/base/child_process.h"
#include "host/base/io_error.h"
#include "host/base/result.h"
#include "host/wire/host_error.h"
#include "host/wire/requests.h"
#include "host/wire/run_result.h"
#include "host/wire/run_spec.h"

namespace velto::host {

class HostCore;
struct ClientEntry;

inline constexpr size_t k_stdout_cap = 2 * 1024 * 1024;  // and at most the run's maxOutputBytes
inline constexpr size_t k_stderr_cap = 256 * 1024;
// How long the output may still come in after the program has ended, from
// processes it left behind that hold the pipes open.
inline constexpr std::chrono::milliseconds k_output_grace{500};
inline constexpr int k_silence_exit_code = 124;

// The bytes of one output stream that a run keeps: the first `cap` bytes
// (head) or the last (tail). A tail keeps up to twice its cap between trims.
class OutputCollector {
 public:
  enum class Keep : uint8_t { head, tail };
  OutputCollector(Keep keep, size_t cap) : m_keep{keep}, m_cap{cap} {}

  void add(std::string_view chunk);
  uint64_t total() const { return m_total; }
  bool truncated() const { return m_total > m_cap; }
  // What was kept, as text: a head cut inside a character loses that
  // character; a tail starts at a character boundary.
  std::string text() const;

 private:
  Keep m_keep;
  size_t m_cap;
  uint64_t m_total = 0;
  std::string m_bytes;
};

// What the host gives every command it runs.
struct HostCommandSettings {
  std::string endpoint;  // VELTO_HOST: the path of the endpoint file
  std::vector<std::pair<std::string, std::string>> extra_variables;  // git's credential settings
  std::vector<std::string> extra_wsl_names;
};

// Everything a run takes besides its `RunSpec`.
struct RunContext {
  std::string terminal_id;
  bool from_paired_machine = false;       // such a run gets no prompts
  std::optional<std::string> login_path;  // PATH of the user's login environment
  std::optional<std::string> executable;  // this program, the askpass helper
  std::vector<std::string> inherited;     // the host process's environment, "NAME=value"
  HostCommandSettings host;
  // True while a question of the run's prompt session waits for its answer;
  // the silence limit does not run out meanwhile.
  std::function<bool()> question_pending;
  // Asked when the host shuts down: the command's process group is killed.
  std::stop_token stop;
};

// The environment of the command, "NAME=value".
std::vector<std::string> command_environment(const wire::RunSpec& spec, const RunContext& context);

// A name without a slash, looked up along `search_path`: the first entry that
// holds an executable regular file of that name. Empty and relative entries
// are skipped: they would name whatever directory the command runs in. A
// name with a slash is taken as it is.
std::optional<std::string> find_program(std::string_view program, std::string_view search_path);

// Starts a command that leads a new session, and so a process group of its
// own.
base::IoResult<base::ChildProcess> spawn_command(base::ChildSpec spec);

// Kills the whole process group of a child started by `spawn_command`, then
// the child itself, and reaps it.
void kill_process_group(base::ChildProcess& child);

// Runs the command and collects its result. Errors: io "{program}: {system
// error}" when it cannot be started or waited for.
base::Result<wire::RunResult, wire::HostError> run_command(const wire::RunSpec& spec,
                                                           const RunContext& context);

// A `run` with a request id whose terminal exists: the command runs on a
// thread of the host's run set, with the terminal's login search path, and
// its reply is queued for the caller when it has ended. Any thread.
void start_run(HostCore& core, const ClientEntry& caller, uint64_t request_id, wire::request::Run run);

}  // namespace velto::host
