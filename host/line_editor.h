// The line editor's channel into a shell: a window replaces the command line
// the user is editing (text, cursor, run it or not) and the host hands that to
// the shell-integration scripts through a per-shell channel: a fifo for zsh,
// a file plus a key sequence typed into the terminal for bash. PowerShell and
// shells without integration have none.
//
// The channel lives in a private directory ("velto-" and the session id in the
// temporary directory) that only this user can enter; nothing in it is
// followed through a symbolic link. The host holds a lock on the directory
// for as long as the channel lives, so that the directories of a host that
// was killed can be told from those in use and swept at the next start.
// Functions run on the request's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/base/result.h"
#include "host/base/unique_fd.h"
#include "host/wire/host_error.h"
#include "host/wire/spawn_options.h"

namespace velto::host {

enum class LineEditorKind : uint8_t { none, fifo, file };

struct LineEditorChannel {
  LineEditorKind kind = LineEditorKind::none;
  std::filesystem::path path;  // the entry "line-editor" in the channel's directory
  // The directory, open and locked while any copy of the channel lives.
  std::shared_ptr<const base::UniqueFd> held;
  bool operator==(const LineEditorChannel& other) const { return kind == other.kind && path == other.path; }

  // The variable that names the channel to the shell; empty for none.
  std::string_view variable() const;
};

// The bytes typed into the terminal after a file channel was written.
inline constexpr std::string_view k_line_editor_keys = "\x1b[5005~";

// The system's temporary directory: TMPDIR when set, else "/tmp".
std::filesystem::path temporary_directory();

// Makes the channel of a new shell below `temp_dir`. bash gets a file channel,
// zsh a fifo, PowerShell none; failures are logged and give none.
LineEditorChannel prepare_line_editor(wire::ShellType shell_type, std::string_view session_id,
                                      const std::filesystem::path& temp_dir = temporary_directory());

// Removes the channel's directory with everything in it; errors are ignored.
void remove_line_editor(const LineEditorChannel& channel);

// Removes the channel directories below `temp_dir` that no live host holds:
// only directories named as ours, of this user, not locked, and not made in
// the last `spare_age` (one may be between its making and its lock). Nothing
// is followed through a symbolic link. Returns how many went.
inline constexpr std::chrono::seconds line_editor_spare_age{5};
size_t sweep_stale_line_editors(const std::filesystem::path& temp_dir = temporary_directory(),
                                std::chrono::seconds spare_age = line_editor_spare_age);

// The one owner of a shell's channel: removes its directory when dropped.
class OwnedLineEditor {
 public:
  OwnedLineEditor() = default;
  explicit OwnedLineEditor(LineEditorChannel channel) : m_channel{std::move(channel)} {}
  OwnedLineEditor(OwnedLineEditor&& other) noexcept : m_channel{other.release()} {}
  OwnedLineEditor& operator=(OwnedLineEditor&& other) noexcept {
    if (this != &other) {
      remove_line_editor(m_channel);
      m_channel = other.release();
    }
    return *this;
  }
  OwnedLineEditor(const OwnedLineEditor&) = delete;
  OwnedLineEditor& operator=(const OwnedLineEditor&) = delete;
  ~OwnedLineEditor() { remove_line_editor(m_channel); }

  const LineEditorChannel& channel() const noexcept { return m_channel; }
  // Gives the channel up without removing it.
  LineEditorChannel release() noexcept { return std::exchange(m_channel, LineEditorChannel{}); }

 private:
  LineEditorChannel m_channel;
};

// The line written for an action, and whether it asks to run the line.
struct LineEditorLine {
  std::string line;
  bool auto_execute = false;
  bool operator==(const LineEditorLine&) const = default;
};

bool is_line_editor_action(std::string_view action);

// "action;cursor;0|1;escaped text\n" from the action and its optional JSON
// payload; a payload that is no JSON object counts as none.
LineEditorLine format_line_editor_line(std::string_view action,
                                       const std::optional<std::string>& payload_json);

// Checks the action and writes its line to the channel. Returns what is then
// to be typed into the terminal (the key sequence for a file channel, a
// carriage return when the line is to run; possibly nothing).
base::Result<std::string, wire::HostError> deliver_line_editor_action(
    const LineEditorChannel& channel, std::string_view terminal_id, std::string_view action,
    const std::optional<std::string>& payload_json);

}  // namespace velto::host
