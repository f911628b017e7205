// HostCore: the terminal host's shared state, one per host, shared by the
// accept loop, every connection thread, request threads and the keeper.
//
// Each table has its own lock. Lock order: the session table before a
// terminal's lock, and before the departure threads' list (a departure thread
// is registered while its terminals leave the table); `offered_profiles`
// before `clients`; the session-list listeners, `status_sharing` and
// `file_watches` each alone. While a lock is held, messages are only queued,
// never written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/base/guarded.h"
#include "host/base/thread_set.h"
#include "host/client_entry.h"
#include "host/lost_links.h"
#include "host/sessions.h"
#include "host/wire/spawn_options.h"

namespace velto::host {

// What the host is started with.
struct HostConfig {
  std::filesystem::path home_dir;       // the Velto home directory
  std::filesystem::path endpoint_path;  // "host.json", handed to shells as VELTO_HOST
  std::string token;
  // Variables that make git use Velto's credential helper, added to the
  // commands the host runs for a terminal.
  std::vector<std::pair<std::string, std::string>> git_env;
  std::optional<std::filesystem::path> shell_bootstrap_log_dir;
  // The names of `git_env` as WSLENV lists them, so that they reach Windows
  // programs too.
  std::vector<std::string> git_wsl_names;
  // How long what a paired machine's client showed stays shown by it after
  // its connection broke without a goodbye: the time a dial may take, so
  // that a machine that comes back within a dial finds its panes as it left
  // them. Zero hands such terminals back at once.
  std::chrono::milliseconds paired_grace{20000};
};

// A question relayed to an answering client and not yet answered.
struct PendingQuestion {
  std::optional<std::string> prompt_session;  // for a question to a prompt session
  uint64_t asker = 0;
  uint64_t answerer = 0;
  uint64_t request_id = 0;  // the asker's `ask`, under which the answer goes back
};

// The registered clients with the relay's state.
struct ClientTable {
  std::map<uint64_t, ClientEntry> clients;
  std::map<std::string, uint64_t, std::less<>> prompt_owners;  // prompt session to its owning client
  uint64_t relay_counter = 0;
  std::map<uint64_t, PendingQuestion> pending;  // by relay id
};

// The shell profiles a local Velto offers to paired machines.
struct OfferedProfiles {
  std::optional<std::vector<wire::OfferedProfile>> profiles;  // absent: nothing offered
  std::optional<std::string> default_profile;
  uint64_t offered_by = 0;
};

struct StatusSharing {
  uint64_t sharing_client = 0;  // 0: nobody shares program statuses
  std::map<uint64_t, ClientEntry> followers;
};

class PathWatch;  // one watched path of one client

struct FileWatches {
  std::set<uint64_t> departed_clients;
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<PathWatch>> watches;  // by (client, watch id)
};

// Threads that end the terminals a departure orphaned.
class DepartureThreads {
 public:
  DepartureThreads() = default;
  DepartureThreads(const DepartureThreads&) = delete;
  DepartureThreads& operator=(const DepartureThreads&) = delete;
  ~DepartureThreads() { join_all(); }

  // Starts `body` on a thread of its own and forgets threads that have ended.
  void start(std::function<void()> body);
  // Waits for every departure thread started so far.
  void join_all();

 private:
  struct Running {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex m_mutex;
  std::vector<Running> m_threads;
};

// Owned through a shared_ptr: a terminal's threads hold it weakly, so that a
// shell that ends after its host has gone finds nothing left to end.
class HostCore : public std::enable_shared_from_this<HostCore> {
 public:
  explicit HostCore(HostConfig config) : m_config{std::move(config)} {}
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  const HostConfig& config() const { return m_config; }

  // Client ids start at 1 and are never reused; one counter serves TCP and
  // QUIC clients.
  uint64_t next_client_id() { return m_next_client_id.fetch_add(1, std::memory_order_relaxed); }

  GuardedSessionTable sessions;
  SessionListeners session_listeners;
  base::Guarded<ClientTable> clients;
  base::Guarded<OfferedProfiles> offered_profiles;
  base::Guarded<StatusSharing> status_sharing;
  base::Guarded<FileWatches> file_watches;
  DepartureThreads departure_threads;
  // The commands run for clients; when the host goes they are stopped (their
  // processes killed) and joined before the client table they read.
  base::ThreadSet runs;
  // Declared last: its timer runs departures against the tables above, and
  // is stopped and joined before any of them goes.
  LostLinks lost_links;

 private:
  HostConfig m_config;
  std::atomic<uint64_t> m_next_client_id{1};
};

}  // namespace velto::host
