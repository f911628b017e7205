#include "host/path_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include "host/base/log.h"
#include "host/base/unique_fd.h"

namespace velto::host {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const base::log::Logger& logger() {
  static const base::log::Logger s_logger = base::log::target("velto_host::path_watcher");
  return s_logger;
}

// Changes to what is there. Opening, reading and closing unchanged files are
// left out: reading a watched file must not count as changing it.
constexpr uint32_t k_changes = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

// ---------------------------------------------------------------------------
// Debouncer

void Debouncer::on_change(TimePoint now) {
  if (!m_first) m_first = now;
  m_last = now;
}

std::optional<Debouncer::TimePoint> Debouncer::due() const {
  if (!m_first) return std::nullopt;
  return std::min(m_last + m_times.quiet, *m_first + m_times.longest);
}

bool Debouncer::take_due(TimePoint now) {
  const auto at = due();
  if (!at || now < *at) return false;
  m_first.reset();
  return true;
}

// ---------------------------------------------------------------------------
// The watcher (its own thread after `start`)

struct PathWatcher::State {
  fs::path root;
  base::UniqueFd inotify;
  base::UniqueFd wake;  // an eventfd, written once to stop
  std::function<void()> on_change;
  Debouncer debouncer;
  std::map<int, fs::path> watched;  // watch descriptor to its path
  int root_watch = -1;
  std::jthread thread;

  base::IoStatus watch_root() {
    const int wd = ::inotify_add_watch(inotify.get(), root.c_str(), k_changes);
    if (wd < 0) return base::IoError::from_errno(errno, root.string());
    root_watch = wd;
    watched[wd] = root;
    std::error_code error;
    if (fs::is_directory(root, error)) watch_below(root);
    return base::io_ok();
  }

  // Every directory below `dir`, without following links (a link to a parent
  // would never end).
  void watch_below(const fs::path& dir) {
    std::error_code error;
    fs::recursive_directory_iterator it{dir, fs::directory_options::skip_permission_denied, error};
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
      if (!it->is_directory(error) || it->is_symlink(error)) continue;
      watch_directory(it->path());
    }
  }

  void watch_directory(const fs::path& dir) {
    const int wd = ::inotify_add_watch(inotify.get(), dir.c_str(), k_changes | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) {
      logger()->debug("{}: not watched: {}", dir.string(), std::strerror(errno));
      return;
    }
    watched[wd] = dir;
  }

  // Reads what inotify has; true when something changed.
  bool read_events() {
    alignas(inotify_event) char buffer[16384];
    bool changed = false;
    for (;;) {
      const ssize_t got = ::read(inotify.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return changed;
      if (got <= 0) {
        // An error of the watcher is reported like a change.
        logger()->debug("{}: reading changes failed: {}", root.string(), std::strerror(errno));
        return true;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        changed |= handle(*event);
      }
    }
  }

  bool handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) return true;
    if (event.mask & IN_IGNORED) {
      watched.erase(event.wd);
      // A root that was replaced (an editor saving by renaming a new file
      // over it) is watched again where it now is.
      if (event.wd == root_watch) {
        root_watch = -1;
        (void)watch_root();
      }
      return false;
    }
    const bool new_directory = (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO));
    if (new_directory && event.len > 0) {
      auto parent = watched.find(event.wd);
      if (parent != watched.end()) {
        const fs::path dir = parent->second / event.name;
        watch_directory(dir);
        watch_below(dir);
      }
    }
    return true;
  }

  void run() {
    for (;;) {
      int timeout = -1;
      if (const auto due = debouncer.due()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(left.count() + 1, 0));
      }
      pollfd fds[2] = {{wake.get(), POLLIN, 0}, {inotify.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) {
        logger()->warn("{}: watching stopped: {}", root.string(), std::strerror(errno));
        return;
      }
      if (fds[0].revents) return;
      const auto now = Clock::now();
      // A burst that was due is reported before the changes that came after it.
      if (debouncer.take_due(now)) on_change();
      if (fds[1].revents && read_events()) debouncer.on_change(Clock::now());
      if (debouncer.take_due(Clock::now())) on_change();
    }
  }
};

base::IoResult<std::unique_ptr<PathWatcher>> PathWatcher::start(const fs::path& path,
                                                                std::function<void()> on_change,
                                                                DebounceTimes times) {
  auto state = std::make_unique<State>();
  state->root = path;
  state->on_change = std::move(on_change);
  state->debouncer = Debouncer{times};
  state->inotify = base::UniqueFd::adopt(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!state->inotify) return base::IoError::from_errno(errno, path.string());
  state->wake = base::UniqueFd::adopt(::eventfd(0, EFD_CLOEXEC));
  if (!state->wake) return base::IoError::from_errno(errno, path.string());
  VELTO_TRY_VOID(state->watch_root());
  State* running = state.get();
  try {
    state->thread = std::jthread{[running] { running->run(); }};
  } catch (const std::system_error& error) {
    return base::IoError::from_errno(error.code().value(), path.string());
  }
  return std::unique_ptr<PathWatcher>{new PathWatcher{std::move(state)}};
}

PathWatcher::PathWatcher(std::unique_ptr<State> state) : m_state{std::move(state)} {}

PathWatcher::~PathWatcher() {
  const uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(m_state->wake.get(), &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  if (m_state->thread.joinable()) m_state->thread.join();
}

}  // namespace velto::host
