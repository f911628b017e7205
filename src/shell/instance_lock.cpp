/*
 * Keeps two instances apart with a non-blocking flock that is retried until it succeeds or the
 * caller's patience ends. The lock file's text plays no part in the locking: a waiting start reads
 * it to learn the holder's process id and how long to wait, and the holder rewrites it after
 * locking and again when it ends.
 */
#include "src/shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <thread>

namespace velto::shell {
namespace {

using namespace std::chrono_literals;
using host::base::UniqueFd;

constexpr auto k_retry = 50ms;

std::string system_text(int error) {
  return std::strerror(error);
}

constexpr std::string_view k_ending = " ending";

// What the holder wrote: "PID\n", or "PID ending\n" once it ends.
InstanceLock::Held holder_of(int fd) {
  char text[64] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return {};
  const std::string_view written{text, static_cast<std::size_t>(got)};
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), pid);
  if (error != std::errc{} || pid <= 0) return {};
  // For "4242 ending\n" the number stops after "4242" and the rest starts with " ending", so this
  // gives {4242, true}; "4242\n" gives {4242, false}.
  return {pid, written.substr(static_cast<std::size_t>(end - written.data())).starts_with(k_ending)};
}

void write_note(int fd, std::string_view suffix) {
  const std::string text = std::to_string(::getpid()) + std::string{suffix} + "\n";
  // The note is only for the message and the patience of a later start; the lock holds without it.
  if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, text.data(), text.size(), 0);
}

}  // namespace

InstanceLock::Taken InstanceLock::take(const std::filesystem::path& path, Patience patience) {
  std::error_code made;
  // A failure here is not looked at, because the open below then fails and reports it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), made);
  // There is no O_TRUNC, since the file may still carry the note of a running holder.
  UniqueFd fd = UniqueFd::adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Unavailable{path.string() + ": " + system_text(errno)};

  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Unavailable{path.string() + ": " + system_text(errno)};
    Held held = holder_of(fd.get());
    // The note is read anew each round while `started` stays put. With patience of 1 s running and
    // 5 s ending, a holder that notes its end after 0.5 s is waited for until 5 s, not 5.5 s.
    if (std::chrono::steady_clock::now() - started >= (held.ending ? patience.ending : patience.running))
      return held;
    std::this_thread::sleep_for(k_retry);
  }
  write_note(fd.get(), "");
  return InstanceLock{std::move(fd)};
}

void InstanceLock::note_ending() {
  if (m_fd) write_note(m_fd.get(), k_ending);
}

}  // namespace velto::shell
