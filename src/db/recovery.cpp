/*
 * Sets a damaged database aside and salvages its rows into a fresh one. quarantine_damaged_file
 * renames the file and its side files; restore_from_quarantine then attaches the renamed file as
 * "damaged" to a connection whose schema already exists. restore_attached lists the tables of
 * "main", copies each through copy_table in a transaction of its own, and rebuilds the FTS5
 * indexes last. The fresh schema decides what is copied: tables and columns found only in the
 * damaged file are left behind. A table that cannot be copied is noted with its error while the
 * others go on.
 */
#include "src/db/recovery.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/base/log.h"
#include "src/db/migrations.h"
#include "src/db/values.h"

namespace velto::db {
namespace {

namespace fs = std::filesystem;

base::log::Logger logger() {
  static const auto s_logger = base::log::target("velto_lib::db::recovery");
  return s_logger;
}

base::log::Logger db_logger() {
  static const auto s_logger = base::log::target("velto_lib::db");
  return s_logger;
}

// On POSIX a rename silently replaces an existing target, so the caller has to pick a free name
// first.
DbStatus move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return DbError::io(ec.message());
  return db_ok();
}

// Tables whose names equal a virtual table's name, or start with it and "_"
// (its shadow tables), get no copy: their content comes from the fresh
// schema or from a rebuild.
bool belongs_to_virtual_table(const std::string& table, const std::vector<std::string>& virtual_tables) {
  for (const auto& name : virtual_tables) {
    if (table == name) return true;
    // With a virtual table "docs", this matches "docs_data" but not "docsets". The size test comes
    // first so that the index into `table` stays in range.
    if (table.size() > name.size() && table.compare(0, name.size(), name) == 0 && table[name.size()] == '_') {
      return true;
    }
  }
  return false;
}

DbResult<std::uint64_t> copy_table(Connection& connection, const std::string& table) {
  Transaction transaction = VELTO_TRY(Transaction::begin(connection));
  const auto damaged_columns = VELTO_TRY(table_columns(connection, "damaged", table));
  std::uint64_t rows = 0;
  // No columns means that the damaged file has no such table. That is no error: the table is
  // reported with 0 rows.
  if (!damaged_columns.empty()) {
    const auto main_columns = VELTO_TRY(table_columns(connection, "main", table));
    std::string cols;
    // Keeps the columns both sides have, in the order of the fresh table. With (id, title, tag) in
    // main and (title, id, old) in damaged, the list is "id", "title": `tag` gets its default and
    // `old` is dropped. The same list serves INSERT and SELECT, so values are matched by name, not
    // by position.
    for (const auto& column : main_columns) {
      if (std::find(damaged_columns.begin(), damaged_columns.end(), column) == damaged_columns.end())
        continue;
      if (!cols.empty()) cols += ", ";
      cols += quote_identifier(column);
    }
    if (!cols.empty()) {
      const std::string t = quote_identifier(table);
      // NOT INDEXED: a plain scan of the table that trusts none of the damaged file's indexes.
      const std::string sql = fmt::format(
          "INSERT OR IGNORE INTO main.{0} ({1}) SELECT {1} FROM damaged.{0} NOT INDEXED", t, cols);
      // OR IGNORE skips rows that break a uniqueness, NOT NULL or CHECK rule, so a row the
      // migrations already put there wins over the damaged one.
      Stmt stmt = VELTO_TRY(prepare(connection, sql));
      VELTO_TRY_VOID(run_to_done(connection, stmt.get()));
      // Counts inserted rows only: of 10 rows read, 3 of which clash with existing keys, 7 are
      // reported.
      rows = static_cast<std::uint64_t>(sqlite3_changes64(connection.handle()));
    }
  }
  VELTO_TRY_VOID(transaction.commit());
  return rows;
}

// FTS5 takes commands as inserts into the column named after the table; 'rebuild' recreates the
// index from the content it belongs to. It therefore has to follow the copies. A failure is only
// logged and does not show in the table list.
void rebuild_full_text_indexes(Connection& connection, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const std::string q = quote_identifier(name);
    if (auto rebuilt = connection.exec(fmt::format("INSERT INTO {0}({0}) VALUES ('rebuild')", q)); !rebuilt) {
      logger()->warn("[db] could not rebuild full-text index {}: {}", name, rebuilt.error().detail);
    }
  }
}

// Steps 2 to 6 of the restore, with the damaged file attached.
DbResult<std::vector<TableRecovery>> restore_attached(Connection& connection) {
  const auto virtual_tables = VELTO_TRY(read_text_rows(
      connection,
      "SELECT name FROM main.sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%'"));
  // schema_migrations is left out because the fresh file has its own ledger, and the names
  // starting with "sqlite_" belong to the engine.
  const auto tables = VELTO_TRY(read_text_rows(
      connection,
      "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND "
      "name != 'schema_migrations' ORDER BY rowid"));
  std::vector<TableRecovery> restored;
  for (const auto& table : tables) {
    if (belongs_to_virtual_table(table, virtual_tables)) continue;
    auto copied = copy_table(connection, table);
    if (copied) {
      restored.push_back({table, *copied, std::nullopt});
    } else {
      // A failed copy costs this table only; it stays in the list with 0 rows and the error text.
      const std::string text = copied.error().text();
      logger()->warn("[db] could not restore table {}: {}", table, text);
      restored.push_back({table, 0, text});
    }
  }
  const auto full_text = VELTO_TRY(read_text_rows(connection,
                                                  "SELECT name FROM main.sqlite_master WHERE type = 'table' "
                                                  "AND sql LIKE 'CREATE VIRTUAL TABLE%USING fts5%'"));
  rebuild_full_text_indexes(connection, full_text);
  return restored;
}

}  // namespace

nlohmann::ordered_json TableRecovery::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = name;
  out["rowsRestored"] = rows_restored;
  // The key is present in both cases, with null for a table that was copied without an error.
  out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json RecoveryReport::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["reasons"] = reasons;
  out["quarantinedPath"] = quarantined_path;
  // `list` refers into `out`. ordered_json keeps its members in a vector, so adding another key
  // after this could move the array and leave the reference dangling.
  auto& list = out["tables"] = nlohmann::ordered_json::array();
  for (const auto& table : tables) list.push_back(table.to_json());
  return out;
}

DbResult<fs::path> quarantine_damaged_file(const fs::path& path) {
  // "app.db" at millisecond 1700000000000 becomes "app.db.corrupt-1700000000000", or "...001" if
  // that name or its "-wal" is taken.
  const std::string name = path.has_filename() ? display_text(path.filename()) : std::string{"database"};
  std::int64_t millis = unix_millis();
  fs::path quarantined = path.parent_path() / fmt::format("{}.corrupt-{}", name, millis);
  // Two quarantines within one millisecond must not overwrite the first one.
  std::error_code ec;
  while (fs::exists(quarantined, ec) || fs::exists(path_with_suffix(quarantined, "-wal"), ec)) {
    quarantined = path.parent_path() / fmt::format("{}.corrupt-{}", name, ++millis);
  }
  VELTO_TRY_VOID(move_file(path, quarantined));
  // SQLite finds a write-ahead log by the database's name plus "-wal". The side files must follow
  // the rename, or the restore would miss rows that are only in the log, and the log would lie
  // next to the new database.
  for (std::string_view suffix : {"-wal", "-shm"}) {
    const fs::path side = path_with_suffix(path, suffix);
    if (fs::exists(side, ec)) VELTO_TRY_VOID(move_file(side, path_with_suffix(quarantined, suffix)));
  }
  logger()->warn("[db] quarantined damaged database {} -> {}", display_text(path), display_text(quarantined));
  return quarantined;
}

std::vector<TableRecovery> restore_from_quarantine(Connection& connection, const fs::path& quarantined) {
  std::vector<TableRecovery> tables;
  // The quarantined file and its journal stay as they were found, also when
  // the attach fails and the engine lets go of the file at once.
  connection.keep_journal_on_close(true);
  // An absolute path, so that the engine never reads it as a "file:" URI.
  DbStatus attached =
      execute_with_path(connection, "ATTACH DATABASE ?1 AS damaged", display_text(fs::absolute(quarantined)));
  std::optional<DbError> failure;
  if (!attached) {
    failure = std::move(attached).error();
  } else {
    auto restored = restore_attached(connection);
    if (restored) {
      tables = std::move(*restored);
    } else {
      // `tables` stays empty here, even if some tables had been copied before the error.
      failure = std::move(restored).error();
    }
    // Must come before the journal flag is cleared: detaching lets go of the damaged file, which
    // is when SQLite would otherwise fold in and delete its log.
    if (auto detached = connection.exec("DETACH DATABASE damaged"); !detached) {
      logger()->warn("[db] could not detach damaged database: {}", detached.error().detail);
    }
  }
  connection.keep_journal_on_close(false);
  if (failure) db_logger()->warn("[db] restore from quarantined file failed: {}", failure->text());
  // Failed tables add 0 rows but still count as tables: 120, 0 (failed) and 30 are logged as 150
  // rows across 3 tables.
  std::uint64_t rows = 0;
  for (const auto& table : tables) rows += table.rows_restored;
  db_logger()->warn("[db] rebuilt database; restored {} rows across {} tables", rows, tables.size());
  return tables;
}

// table_info leaves out generated columns, which cannot be inserted into, so copy_table does not
// get them in its list.
DbResult<std::vector<std::string>> table_columns(Connection& connection, std::string_view schema,
                                                 std::string_view table) {
  // The schema goes in as the function's second argument: written as a prefix
  // ("damaged.pragma_table_info"), this SQLite looks the table up in every
  // schema, main first, and would report the fresh table's columns.
  Stmt stmt = VELTO_TRY(prepare(connection, "SELECT name FROM pragma_table_info(?1, ?2)"));
  if (bind_text(stmt.get(), 1, table) != SQLITE_OK || bind_text(stmt.get(), 2, schema) != SQLITE_OK) {
    return connection.last_error();
  }
  std::vector<std::string> names;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) names.push_back(column_text(stmt.get(), 0));
  // A list cut short by an error must not pass as complete, or copy_table would drop the remaining
  // columns without a word.
  if (rc != SQLITE_DONE) return connection.last_error();
  return names;
}

// Lets any table or column name stand in SQL text, where names cannot be bound as parameters: a"b
// becomes "a""b".
std::string quote_identifier(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

fs::path path_with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  // += appends to the last component without a separator, giving "app.db-wal"; /= would name a
  // file inside a directory "app.db".
  out += suffix;
  return out;
}

}  // namespace velto::db
