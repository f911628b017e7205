// The pseudo-terminal layer: open a master/slave pair at a size, start a
// program on the slave side as its controlling terminal, resize, read the
// master, and ask for the terminal's foreground process group.
//
// Plain functions over descriptors; callable from any thread. Opening pairs is
// serialised by the caller (the shell spawner holds one process-wide lock).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/base/child_process.h"
#include "host/base/io_error.h"
#include "host/base/unique_fd.h"

namespace velto::host {

struct PtyPair {
  base::UniqueFd master;  // O_CLOEXEC
  base::UniqueFd slave;   // O_CLOEXEC, dropped once the program runs on it
};

// A new pair whose window size is `cols` by `rows` (pixel size 0 by 0).
base::IoResult<PtyPair> open_pty(uint16_t cols, uint16_t rows);

// Sets the window size; the kernel sends SIGWINCH to the foreground group.
base::IoStatus resize_pty(int master, uint16_t cols, uint16_t rows);

// The terminal's foreground process group, none when the system cannot tell.
std::optional<pid_t> foreground_process_group(int master);

// What a program started on a pseudo-terminal is given.
struct PtyCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value", complete: nothing else is inherited
  std::optional<std::string> working_dir;
};

// Starts the command with the pair's slave side as its controlling terminal and
// standard descriptors. The caller drops the slave afterwards, so that reading
// the master ends when the last process holding the terminal has gone.
base::IoResult<base::ChildProcess> spawn_on_pty(const PtyPair& pair, const PtyCommand& command);

// The environment programs on a pseudo-terminal start from: this process's
// variables, plus SHELL from the user database when the process has none.
std::vector<std::string> pty_base_environment();

// Reads what the programs wrote; 0 at the end. The end of the slave side
// (reported by Linux as EIO) counts as the end, not as an error.
base::IoResult<size_t> read_pty(int master, std::span<char> buffer);

// Writes all bytes, repeating short and interrupted writes. On a non-blocking
// descriptor it waits for room whenever the terminal's input is full.
base::IoStatus write_pty(int fd, std::span<const char> bytes);

// Writes what a non-blocking descriptor takes now, without waiting: the count
// written, which is short when the terminal's input is full or a write failed
// (a later write_pty meets the failure again and reports it).
size_t write_pty_now(int fd, std::span<const char> bytes);

// Makes the master's open file non-blocking: every duplicate of it shares the
// flag, so its writers must be ready to wait for room (write_pty is).
base::IoStatus make_pty_nonblocking(int master);

// What a read of a non-blocking master found.
struct PtyRead {
  size_t size = 0;
  bool ended = false;  // the slave side is gone: nothing more will come
};

// Reads what is there now, without waiting: {0, false} when nothing is.
base::IoResult<PtyRead> read_pty_now(int master, std::span<char> buffer);

// Waits until a read of the master would not block (or the slave side ended).
base::IoStatus wait_pty_readable(int master);

// What one gathering read of a non-blocking master brought in.
struct PtyFill {
  size_t filled = 0;
  bool open = true;  // false once the slave side ended or the master failed
};

// Fills `buffer` from a non-blocking master: reads on while pieces are there
// and waits only when a read finds nothing and nothing was gathered yet, so a
// burst costs one wake-up and an echo is handed on at once.
PtyFill fill_from_pty(int master, std::span<char> buffer);

// A duplicate of `fd`, close-on-exec.
base::IoResult<base::UniqueFd> duplicate_fd(int fd);

}  // namespace velto::host
