// The shell spawner: turns a request for a new terminal into a shell running
// on a pseudo-terminal. It works out the program and its arguments (with the
// shell-integration start-up files when the integration is on), assembles the
// shell's environment (Velto's variables, the integration variables, the login
// PATH, the locale fallback, the profile's own variables), resolves the
// working directory, prepares the line editor's channel, opens the pair and
// starts the shell.
//
// Runs on the request's thread. It blocks at most for the 2-second wait for
// the login environment and for the start of the program; opening pairs is
// serialised by one process-wide lock, held only for that.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/base/child_process.h"
#include "host/base/result.h"
#include "host/base/unique_fd.h"
#include "host/host_core.h"
#include "host/line_editor.h"
#include "host/sessions.h"
#include "host/shell_process.h"
#include "host/wire/host_error.h"
#include "host/wire/spawn_options.h"

namespace velto::host {

// Name and value pairs in the order they were set; setting a name again
// replaces its value in place.
class VariableMap {
 public:
  void set(std::string name, std::string value);
  const std::string* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return m_entries; }

 private:
  std::vector<std::pair<std::string, std::string>> m_entries;
};

// What the plan of a shell depends on besides its profile; each outside fact
// is an input, so that the plan itself is a pure function.
struct ShellPlanInputs {
  wire::ShellProfile profile;
  std::filesystem::path integration_root;
  std::optional<std::filesystem::path> log_dir;
  std::optional<std::string> login_path;            // the login shell's PATH, when it arrived in time
  std::optional<std::string> locale_fallback;       // "C.UTF-8" when the host has no locale
  std::optional<std::filesystem::path> executable;  // the running executable
  std::optional<std::string> host_path;             // this process's PATH
  std::string session_id;
};

struct ShellPlan {
  std::string program;
  std::vector<std::string> args;
  VariableMap variables;         // set over the base environment, before the fixed three
  std::string working_dir_text;  // unexpanded
};

// Program, arguments and variables of a shell; refuses a profile without a
// program with spawnFailed.
base::Result<ShellPlan, wire::HostError> plan_shell(const ShellPlanInputs& inputs);

// The shell's whole environment: the base environment without any inherited
// VELTO or VELTO_* variable (in any case), the plan's variables, then the
// line-editor variable, VELTO_HOST and VELTO_TERMINAL_ID, which nothing else
// may replace.
std::vector<std::string> shell_environment(const std::vector<std::string>& base, const ShellPlan& plan,
                                           const LineEditorChannel& line_editor,
                                           std::string_view host_endpoint, std::string_view terminal_id);

// "~", "~/rest" and "~\rest" below the home directory; anything else as given.
std::string expand_working_dir(std::string_view text, const std::optional<std::string>& home);

// A path as a PowerShell single-quoted text.
std::string powershell_quote(std::string_view text);

// A fresh random (version 4) UUID in its 36-character lower-case form.
std::string new_session_id();

// "velto-line-editor-" and the session id without its hyphens.
std::string line_editor_pipe_name(std::string_view session_id);

// This user's home directory: HOME when set and not empty, else the user
// database's; none when neither has one.
std::optional<std::string> home_directory();

// The running executable, none when the system cannot tell.
std::optional<std::filesystem::path> running_executable();

// What the dispatcher asks to start.
struct ShellStartRequest {
  std::string terminal_id;
  wire::TerminalSize size;
  wire::ShellProfile profile;
  std::filesystem::path integration_root;
  std::optional<std::filesystem::path> log_dir;
  std::string host_endpoint;  // VELTO_HOST: the path of this host's endpoint file
};

// A shell that runs, with everything its terminal's record and threads take
// over. Dropping it unused kills the shell and removes its line-editor channel.
struct StartedShell {
  std::string session_id;
  std::optional<uint32_t> pid;
  OwnedLineEditor line_editor;
  ShellProcess process;      // for the record: input, resize, SIGHUP on drop
  base::ChildProcess child;  // for the child-exit watcher
  std::shared_ptr<std::atomic<bool>> exited;
  InputReceiver input_queue;  // for the PTY writer
  base::UniqueFd writer;      // for the PTY writer
  base::UniqueFd reader;      // for the output pump
};

// The facts of this process and user that a spawn depends on.
struct ShellFacts {
  std::vector<std::string> base_env;  // see `pty_base_environment`
  std::optional<std::string> login_path;
  std::optional<std::string> locale_fallback;
  std::optional<std::filesystem::path> executable;
  std::optional<std::string> home;
  std::filesystem::path temp_dir;  // where line-editor channels go
};

// The facts as they are now; waits up to 2 seconds for the login environment.
ShellFacts current_shell_facts();

// Steps up to a running shell: plan, environment, line editor, working
// directory, pair and program.
base::Result<StartedShell, wire::HostError> start_shell(const ShellStartRequest& request,
                                                        const ShellFacts& facts);

// Starts the PTY writer and the child-exit watcher for a started shell and
// returns the exit signal that the output pump waits on. Takes the writer, the
// queue's receiving end and the child out of `shell`.
std::shared_ptr<ExitSignal> start_terminal_threads(StartedShell& shell, const std::string& terminal_id,
                                                   const EndTerminal& end);

// ---------------------------------------------------------------------------
// Spawning a terminal of the host

// Who a new terminal belongs to, and the stream of the window it starts shown
// in (none for a terminal nobody shows yet).
struct ShellOwner {
  Owner owner;
  std::optional<Attachment> attachment;
};

struct ShellSpawned {
  std::optional<uint32_t> shell_process_id;
};
struct ShellRunsAlready {};
using SpawnOutcome = std::variant<ShellSpawned, ShellRunsAlready>;

// Starts a shell under `terminal_id` and enters its terminal in the session
// table with its threads. A terminal under that id gives ShellRunsAlready
// (also when another spawn under the id finished first); an owner that went
// away meanwhile gives windowClosed, and the new terminal ends at once.
base::Result<SpawnOutcome, wire::HostError> spawn_shell(HostCore& core, const std::string& terminal_id,
                                                        wire::TerminalSize size,
                                                        const wire::ShellProfile& profile,
                                                        const std::filesystem::path& integration_root,
                                                        ShellOwner owner);

}  // namespace velto::host
