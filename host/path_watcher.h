// PathWatcher: watches one path with inotify (a directory with everything
// below it) and reports bursts of changes: once a burst has been quiet for
// 300 ms, and at least every 2 seconds while it goes on.
//
// Each watcher owns one thread, which reads the inotify descriptor, follows
// new subdirectories and calls `on_change` once per burst. Dropping the
// watcher stops and joins that thread, so `on_change` must never drop its
// own watcher.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "host/base/io_error.h"

namespace velto::host {

struct DebounceTimes {
  std::chrono::milliseconds quiet{300};     // a burst ends after this long without a change
  std::chrono::milliseconds longest{2000};  // and is reported after this long in any case
};

// When the changes of one burst are to be reported. Pure; the watcher's
// thread feeds it the times of changes.
class Debouncer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit Debouncer(DebounceTimes times = {}) : m_times{times} {}

  void on_change(TimePoint now);
  // When the pending burst is due; none while nothing is pending.
  std::optional<TimePoint> due() const;
  // True once when the pending burst is due at `now`; the next change starts
  // a new burst.
  bool take_due(TimePoint now);

 private:
  DebounceTimes m_times;
  std::optional<TimePoint> m_first;
  TimePoint m_last{};
};

class PathWatcher {
 public:
  // Starts watching. Fails when the path cannot be watched (it does not
  // exist, or the system refuses a watch); subdirectories that cannot be
  // watched are left out.
  static base::IoResult<std::unique_ptr<PathWatcher>> start(const std::filesystem::path& path,
                                                            std::function<void()> on_change,
                                                            DebounceTimes times = {});

  PathWatcher(const PathWatcher&) = delete;
  PathWatcher& operator=(const PathWatcher&) = delete;
  ~PathWatcher();

 private:
  struct State;
  explicit PathWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace velto::host
