/*
 * Opens pseudo-terminal pairs, starts children on them and moves bytes through the master. A child
 * gets the slave as its controlling terminal, while the host reads, writes and resizes through the
 * master. There are two styles of transfer: read_pty is for a blocking master, while
 * write_pty_now, read_pty_now and fill_from_pty expect make_pty_nonblocking to have been called
 * first. write_pty works with either kind.
 */
#include "host/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace velto::host {

using base::IoError;
using base::IoResult;
using base::IoStatus;
using base::UniqueFd;

IoResult<PtyPair> open_pty(uint16_t cols, uint16_t rows) {
  // posix_openpt with O_CLOEXEC rather than openpty: no window in which a fork
  // on another thread could inherit the pair.
  UniqueFd master = UniqueFd::adopt(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return IoError::from_errno(errno, "posix_openpt");
  // The slave can be opened only after the grant and the unlock, so these steps keep their order.
  if (::grantpt(master.get()) != 0) return IoError::from_errno(errno, "grantpt");
  if (::unlockpt(master.get()) != 0) return IoError::from_errno(errno, "unlockpt");
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) return IoError::from_errno(errno, "ptsname");
  // O_NOCTTY keeps the slave from becoming the host's own controlling terminal; the child takes it
  // on in spawn_on_pty.
  UniqueFd slave = UniqueFd::adopt(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return IoError::from_errno(errno, name);
  // Sized before the pair is handed out, so a child never starts with an unset window size.
  VELTO_TRY_VOID(resize_pty(master.get(), cols, rows));
  return PtyPair{std::move(master), std::move(slave)};
}

IoStatus resize_pty(int master, uint16_t cols, uint16_t rows) {
  struct winsize size {};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(master, TIOCSWINSZ, &size) != 0) return IoError::from_errno(errno);
  return base::io_ok();
}

std::optional<pid_t> foreground_process_group(int master) {
  const pid_t group = ::tcgetpgrp(master);
  // Covers both a failed call (-1) and a terminal without a foreground group (0).
  if (group <= 0) return std::nullopt;
  return group;
}

IoResult<base::ChildProcess> spawn_on_pty(const PtyPair& pair, const PtyCommand& command) {
  base::ChildSpec spec;
  spec.program = command.program;
  spec.args = command.args;
  spec.env = command.env;
  spec.working_dir = command.working_dir;
  // Only lent: the pair still owns the slave. On Linux the master reports its end only once every
  // slave descriptor is closed, the host's own included.
  spec.controlling_terminal = pair.slave.get();
  return base::spawn_child(spec);
}

std::vector<std::string> pty_base_environment() {
  std::vector<std::string> env = base::current_environment();
  if (base::find_variable(env, "SHELL")) return env;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // A user without an entry gives a return of 0 with a null result, so both are checked. If the
  // look-up fails or the entry names no shell, the environment goes back without SHELL.
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_shell &&
      found->pw_shell[0] != '\0')
    env.push_back(std::string{"SHELL="} + found->pw_shell);
  return env;
}

IoResult<size_t> read_pty(int master, std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(master, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    // Linux reports EIO on the master once the slave side is closed, so it becomes an ordinary
    // end, size 0. The buffer must not be empty, or its zero-length read would look the same.
    if (errno == EIO) return size_t{0};
    return IoError::from_errno(errno, "read");
  }
}

namespace {

IoStatus wait_for(int fd, short events) {
  for (;;) {
    pollfd entry{fd, events, 0};
    // A hang-up or error on the descriptor also ends the wait with success; the caller's next read
    // or write brings it to light.
    if (::poll(&entry, 1, -1) >= 0) return base::io_ok();
    if (errno != EINTR) return IoError::from_errno(errno, "poll");
  }
}

}  // namespace

// Returns success only when all bytes are written, and blocks as long as the other side does not
// drain them.
IoStatus write_pty(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        VELTO_TRY_VOID(wait_for(fd, POLLOUT));
        continue;
      }
      return IoError::from_errno(errno);
    }
    // Taken as an error, since trying again could loop forever without progress.
    if (put == 0) return IoError::write_zero();
    bytes = bytes.subspan(static_cast<size_t>(put));
  }
  return base::io_ok();
}

size_t write_pty_now(int fd, std::span<const char> bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    // A full buffer and a real error both end the loop, so the caller sees only a short count: if
    // 4 of 10 bytes fit, the result is 4.
    if (put <= 0) break;
    written += static_cast<size_t>(put);
  }
  return written;
}

IoStatus make_pty_nonblocking(int master) {
  const int flags = ::fcntl(master, F_GETFL);
  // Status flags belong to the open file description, so copies from duplicate_fd become
  // non-blocking too. The existing flags are kept by adding to them.
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0)
    return IoError::from_errno(errno, "fcntl");
  return base::io_ok();
}

IoResult<PtyRead> read_pty_now(int master, std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(master, buffer.data(), buffer.size());
    if (got > 0) return PtyRead{static_cast<size_t>(got), false};
    if (got == 0) return PtyRead{0, true};
    if (errno == EINTR) continue;
    // Nothing to read at the moment: size 0 without the ended mark, which sets it apart from the
    // two end cases.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return PtyRead{};
    if (errno == EIO) return PtyRead{0, true};
    return IoError::from_errno(errno, "read");
  }
}

IoStatus wait_pty_readable(int master) {
  return wait_for(master, POLLIN);
}

PtyFill fill_from_pty(int master, std::span<char> buffer) {
  PtyFill fill;
  while (fill.filled < buffer.size()) {
    auto got = read_pty_now(master, buffer.subspan(fill.filled));
    // Bytes gathered before an end or error stay counted in filled, so the caller must use them
    // even when open is false.
    if (!got || got->ended) {
      fill.open = false;
      break;
    }
    if (got->size > 0) {
      fill.filled += got->size;
      continue;
    }
    // Waits only while the buffer is empty. With 100 bytes read and no more ready, it returns
    // those 100 at once rather than holding them back to fill the buffer.
    if (fill.filled > 0) break;
    if (!wait_pty_readable(master)) {
      fill.open = false;
      break;
    }
  }
  return fill;
}

IoResult<UniqueFd> duplicate_fd(int fd) {
  // Sets close-on-exec in the same call, so no child started meanwhile on another thread can
  // inherit the copy.
  UniqueFd copy = UniqueFd::adopt(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return IoError::from_errno(errno);
  return copy;
}

}  // namespace velto::host
