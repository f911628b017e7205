// The files of a terminal's machine as its clients see them: reading a text
// file within a byte limit, listing a directory within a cap, and watching a
// path for changes. Paths are used as the client gives them.
//
// Plain functions, run on request threads. A `PathWatch` owns its watcher's
// thread (path_watcher.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "host/path_watcher.h"
#include "host/wire/files.h"
#include "host/wire/host_error.h"
#include "host/wire/requests.h"

namespace velto::host {

class HostCore;
struct ClientEntry;

inline constexpr uint64_t k_read_limit = 2 * 1024 * 1024;
inline constexpr size_t k_list_cap = 5000;

// `readTextFile`: at most min(max_bytes, 2 MiB) bytes; truncated when the
// file holds more. A cut inside a character leaves that character out;
// invalid UTF-8 elsewhere becomes U+FFFD. Never waits for a writer: a pipe
// without data reads as empty.
base::Result<wire::TextFile, wire::HostError> read_text_file(const std::string& path,
                                                             std::optional<uint64_t> max_bytes);

// `listDir`: the entries whose name holds the query in any case, of the
// kind asked for, at most 5000, in the system's order. A path that does not
// exist lists nothing.
base::Result<std::vector<wire::DirEntry>, wire::HostError> list_dir(const std::string& path,
                                                                    std::string_view query,
                                                                    std::optional<wire::ListDirKind> kind);

// One watched path of one client: its changes are reported, a burst at a
// time, until the watch is dropped.
class PathWatch {
 public:
  explicit PathWatch(std::unique_ptr<PathWatcher> watcher) : m_watcher{std::move(watcher)} {}

 private:
  std::unique_ptr<PathWatcher> m_watcher;
};

// `watchPath`: starts watching; `on_change` runs on the watch's thread once
// per burst of changes.
base::Result<std::shared_ptr<PathWatch>, wire::HostError> watch_path(const std::string& path,
                                                                     std::function<void()> on_change,
                                                                     DebounceTimes times = {});

// `watchPath` for a client: the watch reports `pathChanged` {watch} to the
// caller and is entered under (client, watch), replacing one of the same key;
// for a client that has departed meanwhile it is dropped at once.
base::Result<void, wire::HostError> watch_path_for(HostCore& core, const ClientEntry& caller,
                                                   const std::string& path, uint64_t watch);

// `unwatchPath`: drops the caller's watch of that id, if there is one.
void unwatch_path_for(HostCore& core, uint64_t client_id, uint64_t watch);

}  // namespace velto::host
