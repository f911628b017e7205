// The web interface's store: the one SQLite connection of the process behind
// one lock, opened with the page's migrations (rebuilding a damaged file on the
// way), and closed with a checkpoint at exit.
//
// `Db` is shared by every thread: each operation on the store (open, the
// statement commands, the close) holds its lock for its whole duration, so the
// connection is used by one thread at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/db/connection.h"
#include "src/db/migrations.h"
#include "src/db/recovery.h"

namespace velto::db {

// The open store: its path and its connection.
struct OpenStore {
  std::filesystem::path path;
  Connection connection;
};

class Db {
 public:
  Db() = default;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs `fn` with the lock held and the (possibly empty) open store.
  // Any thread.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::scoped_lock lock{m_mutex};
    return fn(m_open);
  }

  // Runs `fn` with the lock held to open or replace the store; once the store
  // is closed for good it is refused with DbError::not_open instead, so that
  // nothing writes after the final checkpoint. Any thread.
  template <class F>
  auto opening(F&& fn) -> decltype(fn(std::declval<std::optional<OpenStore>&>())) {
    std::scoped_lock lock{m_mutex};
    if (m_closed) return DbError::not_open();
    return fn(m_open);
  }

  // The exit-time close: takes the store out, checkpoints it (a failure is
  // logged and otherwise ignored), logs and closes, and closes the store for
  // the rest of the process. Writes nothing when no open ever succeeded. Any
  // thread; waits for the operation in progress.
  void close();

  // "PRAGMA wal_checkpoint(TRUNCATE)": folds the journal into the main file and
  // empties it.
  static DbStatus checkpoint(Connection& connection);

 private:
  std::mutex m_mutex;
  std::optional<OpenStore> m_open;
  bool m_closed = false;  // by the exit-time close, for good
};

// The open connection of the locked store, or DbError::NotOpen.
DbResult<Connection*> db_connection(std::optional<OpenStore>& locked);

struct OpenReport {
  std::string path;  // display text
  std::optional<RecoveryReport> recovery;
  std::vector<std::string> applied_migrations;
  std::vector<LegacyMigrationError> legacy_errors;

  nlohmann::ordered_json to_json() const;
};

// What opening the file found: a usable connection, a damaged file (with the
// reasons), or an error that has nothing to do with damage.
struct Damaged {
  std::vector<std::string> reasons;
};
using OpenOutcome = std::variant<Connection, Damaged, DbError>;

// Opens the file with the store's settings (WAL journal, synchronous NORMAL,
// foreign keys on) and runs a quick check.
OpenOutcome open_connection(const std::filesystem::path& path);
// A corrupt or not-a-database error means a damaged file; any other is a failure.
OpenOutcome damaged_on_open(DbError error);

// Opens (or keeps) the store at `path` and applies the migrations.
DbResult<OpenReport> open_database(Db& db, const std::filesystem::path& path,
                                   std::span<const Migration> migrations,
                                   const std::optional<std::filesystem::path>& legacy_path);

// Checks once per process that this SQLite has what the store relies on:
// version 3.37 or newer, thread safety, FTS5 with the trigram tokenizer, the
// JSON functions and R-Tree. STAT4 only improves the query planner: its absence
// is logged (WARN) and not refused. The error lists what is missing.
base::Result<void, std::string> check_sqlite_build();

// The `db_open` command: {devMode, migrations, legacyPath (text, null or absent)}.
struct DbOpenArgs {
  bool dev_mode = false;
  std::vector<Migration> migrations;
  std::optional<std::filesystem::path> legacy_path;
};
base::Result<DbOpenArgs, std::string> decode_db_open_args(const nlohmann::json& args);

// The Velto home for the development flag, or the error text ("Could not
// determine home directory").
using VeltoHomeDir = std::function<base::Result<std::filesystem::path, std::string>(bool dev_mode)>;

// Resolves the home, opens "velto-v2.db" in it; the result is the report as
// JSON, the rejection a plain text.
base::Result<nlohmann::ordered_json, std::string> db_open(Db& db, const DbOpenArgs& args,
                                                          const VeltoHomeDir& velto_home_dir);

}  // namespace velto::db
