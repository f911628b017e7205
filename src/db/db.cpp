/*
 * Opens, rebuilds and closes the store, and serves the db_open command. db_open resolves the home
 * directory and calls open_database, which works inside Db::opening and therefore holds the lock
 * from the first check to the finished report. There open_connection sorts the file into usable,
 * damaged or failed; a damaged one is quarantined, and a fresh one is opened, migrated and handed
 * to restore_from_quarantine. The connection goes into the shared optional as the last step, so
 * other threads see either no store or a fully migrated one. After Db::close the way through
 * opening is shut for good.
 */
#include "src/db/db.h"

#include <fmt/format.h>

#include "host/base/log.h"
#include "host/base/private_files.h"
#include "src/db/values.h"

namespace velto::db {
namespace {

namespace fs = std::filesystem;

base::log::Logger logger() {
  static const auto s_logger = base::log::target("velto_lib::db");
  return s_logger;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    // The separator waits until something has been written: {"a", "b"} with ", " gives "a, b", and
    // an empty list gives an empty text.
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// An absolute path never starts with "file:", so the engine, which is opened
// with URI file names, reads it as a plain file name.
fs::path absolute_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute;
}

base::Result<void, std::string> probe_sqlite_build() {
  std::vector<std::string> missing;
  // The number is major * 1000000 + minor * 1000 + patch, so 3.36.0 gives 3036000 and is refused.
  if (sqlite3_libversion_number() < 3037000)
    missing.push_back(fmt::format("version 3.37 (this is {})", sqlite3_libversion()));
  if (sqlite3_threadsafe() == 0) missing.push_back("thread safety");
  sqlite3* probe = nullptr;
  if (sqlite3_open_v2(":memory:", &probe, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(probe);
    return std::string{"this SQLite cannot open an in-memory database"};
  }
  const std::pair<const char*, const char*> probes[] = {
      {"CREATE VIRTUAL TABLE f USING fts5(x, tokenize = 'trigram')", "FTS5 with the trigram tokenizer"},
      {"SELECT json_valid('{}')", "the JSON functions"},
      {"CREATE VIRTUAL TABLE r USING rtree(id, low, high)", "R-Tree"},
  };
  // Features are tried out on the in-memory database, and the loop goes on after a failure so that
  // the error can name everything missing at once.
  for (const auto& [sql, feature] : probes) {
    if (sqlite3_exec(probe, sql, nullptr, nullptr, nullptr) != SQLITE_OK) missing.push_back(feature);
  }
  sqlite3_close_v2(probe);
  if (sqlite3_compileoption_used("ENABLE_STAT4") == 0) {
    logger()->warn("[db] this SQLite was built without STAT4; the query planner uses its plain statistics");
  }
  if (!missing.empty()) return "this SQLite lacks " + join(missing, ", ");
  return base::Result<void, std::string>::success();
}

}  // namespace

// ---- Db ----

void Db::close() {
  std::scoped_lock lock{m_mutex};
  // Set before the test for an open store, so that opening() also refuses when nothing was ever
  // opened.
  m_closed = true;
  if (!m_open) return;
  OpenStore store = std::move(*m_open);
  // Moving out of an optional leaves it engaged; the reset makes later with() callers see no
  // store.
  m_open.reset();
  if (auto done = checkpoint(store.connection); !done) {
    logger()->warn("[db] checkpoint on close failed: {}", done.error().text());
  }
  logger()->info("[db] closed {}", display_text(store.path));
  store.connection.close();
}

DbStatus Db::checkpoint(Connection& connection) {
  VELTO_TRY(read_text_rows(connection, "PRAGMA wal_checkpoint(TRUNCATE)"));
  return db_ok();
}

// The returned pointer leads into the optional behind the lock, so it must not be kept beyond the
// callback that received `locked`.
DbResult<Connection*> db_connection(std::optional<OpenStore>& locked) {
  if (!locked || !locked->connection.is_open()) return DbError::not_open();
  return &locked->connection;
}

nlohmann::ordered_json OpenReport::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = path;
  out["recovery"] = recovery ? recovery->to_json() : nlohmann::ordered_json(nullptr);
  out["appliedMigrations"] = applied_migrations;
  // This has to stay the last key added: ordered_json keeps its members in a vector, so another
  // insertion could move the array that `errors` refers to.
  auto& errors = out["legacyErrors"] = nlohmann::ordered_json::array();
  for (const auto& error : legacy_errors) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = error.id;
    entry["error"] = error.error;
    errors.push_back(std::move(entry));
  }
  return out;
}

// ---- Opening ----

OpenOutcome damaged_on_open(DbError error) {
  // The extended code is reduced first: SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff is 11,
  // SQLITE_CORRUPT. Busy or permission errors stay plain errors, so an intact file is not
  // quarantined because of them.
  if (error.kind == DbErrorKind::sqlite &&
      (error.primary_code() == SQLITE_CORRUPT || error.primary_code() == SQLITE_NOTADB)) {
    return Damaged{{error.text()}};
  }
  return error;
}

OpenOutcome open_connection(const fs::path& path) {
  // The store keeps what the user typed: only they may read it. The file is
  // made 0600 before the engine opens it, and the engine gives its journal
  // files the mode of the file; journal files left open to others by an
  // older version are closed to them. A store that cannot be made private
  // is still opened: the user's data comes first.
  if (auto made = base::make_private_file(path); !made)
    logger()->warn("[db] could not make {} private: {}", display_text(path), made.error().text());
  for (const char* journal : {"-wal", "-shm"}) {
    const fs::path side = path.string() + journal;
    if (auto kept = base::keep_private(side); !kept)
      logger()->warn("[db] could not make {} private: {}", display_text(side), kept.error().text());
  }
  auto opened = Connection::open(absolute_or_same(path));
  if (!opened) return damaged_on_open(std::move(opened).error());
  Connection connection = std::move(*opened);
  auto settings = [&]() -> DbResult<std::vector<std::string>> {
    VELTO_TRY(read_text_rows(connection, "PRAGMA journal_mode = WAL"));
    VELTO_TRY_VOID(connection.exec("PRAGMA synchronous = NORMAL"));
    VELTO_TRY_VOID(connection.exec("PRAGMA foreign_keys = ON"));
    return read_text_rows(connection, "PRAGMA quick_check");
  }();
  OpenOutcome outcome = Damaged{};
  if (!settings) {
    outcome = damaged_on_open(std::move(settings).error());
  } else {
    // An intact file gives the single row "ok"; other rows describe problems and become the
    // reasons.
    for (auto& row : *settings) {
      if (row != "ok") std::get<Damaged>(outcome).reasons.push_back(std::move(row));
    }
    if (std::get<Damaged>(outcome).reasons.empty()) return connection;
  }
  // A damaged file goes aside as it was found: closing the last connection
  // would otherwise fold its journal into it and remove the side files.
  if (std::holds_alternative<Damaged>(outcome)) connection.keep_journal_on_close(true);
  connection.close();
  return outcome;
}

DbResult<OpenReport> open_database(Db& db, const fs::path& path, std::span<const Migration> migrations,
                                   const std::optional<fs::path>& legacy_path) {
  return db.opening([&](std::optional<OpenStore>& open) -> DbResult<OpenReport> {
    // Opening the same path again keeps the connection and does not run the migrations, so the
    // report lists none.
    if (open && open->path == path) return OpenReport{display_text(path), std::nullopt, {}, {}};
    if (open) {
      // The old store is given up before the new one is tried: if a step below fails, the store
      // stays empty and db_connection answers not_open.
      OpenStore previous = std::move(*open);
      open.reset();
      (void)Db::checkpoint(previous.connection);
      previous.connection.close();
    }
    if (auto build = check_sqlite_build(); !build) return DbError::sqlite(SQLITE_ERROR, build.error());
    if (path.has_parent_path()) {
      if (auto made = base::make_private_directories(path.parent_path()); !made)
        return DbError::io(made.error().text());
    }

    std::optional<RecoveryReport> recovery;
    fs::path quarantined;
    OpenOutcome outcome = open_connection(path);
    if (auto* damaged = std::get_if<Damaged>(&outcome)) {
      // open_connection has closed the damaged file by now, so this connection no longer holds it
      // while it is quarantined.
      quarantined = VELTO_TRY(quarantine_damaged_file(path));
      recovery = RecoveryReport{std::move(damaged->reasons), display_text(quarantined), {}};
      // There is one second attempt; if the fresh file also counts as damaged, the call ends with
      // a migration error instead of looping.
      outcome = open_connection(path);
      constexpr std::string_view k_fresh_failed = "could not create a fresh database after quarantine: ";
      if (auto* again = std::get_if<Damaged>(&outcome)) {
        return DbError::migration(std::string{k_fresh_failed} + join(again->reasons, "; "));
      }
      if (auto* error = std::get_if<DbError>(&outcome)) {
        return DbError::migration(std::string{k_fresh_failed} + error->text());
      }
    } else if (auto* error = std::get_if<DbError>(&outcome)) {
      return std::move(*error);
    }
    Connection connection = std::move(std::get<Connection>(outcome));

    MigrationOutcome migrated;
    // A failure returns here, before the restore and before the store is put in place, and the
    // destructor closes the connection. The restore follows the migrations, so it works on a
    // database that already has their changes.
    VELTO_TRY_VOID(run_migrations(connection, migrations, legacy_path, migrated));
    if (recovery) recovery->tables = restore_from_quarantine(connection, quarantined);
    logger()->info("[db] opened {}", display_text(path));
    OpenReport report{display_text(path), std::move(recovery), std::move(migrated.applied),
                      std::move(migrated.legacy_errors)};
    open.emplace(OpenStore{path, std::move(connection)});
    return report;
  });
}

base::Result<void, std::string> check_sqlite_build() {
  // The function-local static runs the probe once, even when several threads arrive together, and
  // keeps its result, a failure included.
  static const base::Result<void, std::string> s_result = probe_sqlite_build();
  return s_result;
}

// ---- The db_open command ----

base::Result<DbOpenArgs, std::string> decode_db_open_args(const nlohmann::json& args) {
  if (!args.is_object()) return std::string{"the arguments of db_open must be an object"};
  DbOpenArgs decoded;
  auto dev_mode = args.find("devMode");
  if (dev_mode == args.end() || !dev_mode->is_boolean())
    return std::string{"db_open needs the boolean `devMode`"};
  decoded.dev_mode = dev_mode->get<bool>();
  auto migrations = args.find("migrations");
  if (migrations == args.end()) return std::string{"db_open needs the list `migrations`"};
  decoded.migrations = VELTO_TRY(decode_migrations(*migrations));
  // An absent key and null both leave legacy_path empty; a value of another type is refused.
  if (auto legacy = args.find("legacyPath"); legacy != args.end() && !legacy->is_null()) {
    if (!legacy->is_string()) return std::string{"`legacyPath` of db_open must be a text or null"};
    decoded.legacy_path = fs::path{legacy->get<std::string>()};
  }
  return decoded;
}

base::Result<nlohmann::ordered_json, std::string> db_open(Db& db, const DbOpenArgs& args,
                                                          const VeltoHomeDir& velto_home_dir) {
  auto home = velto_home_dir(args.dev_mode);
  if (!home) return std::move(home).error();
  auto report = open_database(db, *home / "velto-v2.db", args.migrations, args.legacy_path);
  if (!report) return report.error().text();
  return report->to_json();
}

}  // namespace velto::db
