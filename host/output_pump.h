// The output pump of a terminal: reads what the shell writes to the PTY in
// 64 KiB reads, runs each read through the interpreter into the kept output,
// hands it to the windows that read along and to the window that shows the
// terminal, and applies the program records and probes that the read carried.
//
// Pacing starts here: the pump waits for the showing window while more than
// 2 MiB of its output is unacknowledged (and with it the shell, once the PTY
// is full); a window that reads along is never waited for and loses its
// stream instead. The kept output is written and the receiving streams are
// picked under one hold of the terminal's lock, so a window that attaches
// under that lock gets every byte exactly once: in its replay or live.
//
// One pump thread per terminal; it logs nothing. It holds the terminal only
// weakly and drains the PTY to its end, also after the terminal has ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "host/base/unique_fd.h"
#include "host/kept_output.h"
#include "host/shell_process.h"

namespace velto::host {

inline constexpr size_t pump_read_size = 64 * 1024;
// A program's probe is answered at most this often.
inline constexpr std::chrono::milliseconds probe_answer_interval{500};
// What a program in the terminal gets back for its probe "ESC ] 7501;? ESC \".
inline constexpr std::string_view probe_answer = "\x1b]7501;?\x1b\\";

// Whether a probe is answered now: only while a program other than the shell
// holds the terminal (an answer must never be typed at a waiting prompt), and
// not again within the interval.
bool probe_answer_due(bool shell_in_foreground,
                      std::optional<std::chrono::steady_clock::time_point> last_answer,
                      std::chrono::steady_clock::time_point now);

class OutputPump {
 public:
  explicit OutputPump(TerminalContext context);

  // Handles one read: kept output, read-along streams, program records, then
  // the showing window, for which it may wait. Bytes read after the terminal
  // ended are dropped.
  void take(std::string_view bytes);

 private:
  void apply_status_payloads(const std::shared_ptr<Terminal>& terminal);

  TerminalContext m_context;
  std::vector<StatusPayload> m_payloads;  // taken out of the kept output after each read
  std::optional<std::chrono::steady_clock::time_point> m_last_probe_answer;
};

// The thread body: pumps until the PTY ends or fails, then waits up to a
// second for the child-exit watcher to end the terminal with the real reason
// and ends it with ptyFailed otherwise.
void output_pump_thread(base::UniqueFd reader, TerminalContext context,
                        std::shared_ptr<ExitSignal> exit_signal, EndTerminal end);

}  // namespace velto::host
