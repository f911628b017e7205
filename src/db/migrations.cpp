/*
 * Brings a database up to a given list of migrations and keeps a ledger of them in the
 * schema_migrations table. run_migrations creates and reads the ledger, then walks the list: a row
 * with a matching checksum means skip, a differing one ends the run, and a missing one leads to
 * apply_plain or, for scripts that use the legacy database, to apply_legacy. The plain path
 * commits script and ledger row together, while the legacy path writes the row after the import.
 * Failed imports are collected in the outcome instead of being returned. The decode functions
 * build the Migration values from JSON.
 */
#include "src/db/migrations.h"

#include <fmt/format.h>
#include <sodium.h>

#include <chrono>
#include <map>
#include <set>

#include "host/base/log.h"
#include "src/db/values.h"

namespace velto::db {
namespace {

constexpr std::string_view k_create_table =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "id TEXT PRIMARY KEY, checksum TEXT NOT NULL, applied_at INTEGER NOT NULL)";

base::log::Logger logger() {
  static const auto s_logger = base::log::target("velto_lib::db::migrations");
  return s_logger;
}

DbResult<std::map<std::string, std::string>> recorded_checksums(Connection& connection) {
  Stmt stmt = VELTO_TRY(prepare(connection, "SELECT id, checksum FROM schema_migrations"));
  std::map<std::string, std::string> recorded;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    recorded.emplace(column_text(stmt.get(), 0), column_text(stmt.get(), 1));
  }
  // Only SQLITE_DONE means that the whole ledger was read. A partial map would make applied
  // migrations look new and run them a second time.
  if (rc != SQLITE_DONE) return connection.last_error();
  return recorded;
}

// Script and ledger row share one transaction, so a script cannot be committed without its row. A
// failure in either returns before the commit.
DbStatus apply_plain(Connection& connection, const Migration& migration, std::string_view checksum) {
  Transaction transaction = VELTO_TRY(Transaction::begin(connection));
  {
    PageSql page{connection};
    VELTO_TRY_VOID(page.run_script(migration.sql));
  }
  VELTO_TRY_VOID(record_migration(connection, migration.id, checksum));
  return transaction.commit();
}

// Writes no ledger row, because run_migrations does that afterwards, whether or not the import
// worked.
DbStatus import_legacy(Connection& connection, const Migration& migration) {
  Transaction transaction = VELTO_TRY(Transaction::begin(connection));
  {
    PageSql page{connection};
    VELTO_TRY_VOID(page.run_script(migration.sql));
  }
  return transaction.commit();
}

// Attaches the legacy file, runs the script in a transaction and detaches
// again. A failure is the import's, never the open's.
void apply_legacy(Connection& connection, const Migration& migration,
                  const std::filesystem::path& legacy_path, MigrationOutcome& outcome) {
  // An absolute path, so that the engine never reads it as a "file:" URI.
  const std::string path_text = display_text(std::filesystem::absolute(legacy_path));
  // Attaching and detaching stay outside the transaction in import_legacy, since SQLite refuses to
  // detach a database that a transaction is still using.
  DbStatus imported = execute_with_path(connection, "ATTACH DATABASE ?1 AS legacy", path_text);
  if (imported) {
    imported = import_legacy(connection, migration);
    // Runs after a failed import too: SQLite rejects a second ATTACH under a name in use, so the
    // next legacy migration needs "legacy" to be free again.
    if (auto detached = connection.exec("DETACH DATABASE legacy"); !detached) {
      logger()->warn("[db] could not detach legacy database: {}", detached.error().detail);
    }
  }
  // Reached for a failed attach as well as for a failed script; both end up in legacy_errors under
  // the migration's id.
  if (!imported) {
    const std::string text = imported.error().text();
    logger()->warn("[db] legacy migration {} failed: {}", migration.id, text);
    outcome.legacy_errors.push_back({migration.id, text});
  }
}

// With the error_code overload, a path that cannot be examined counts as absent instead of
// throwing.
bool file_exists(const std::optional<std::filesystem::path>& path) {
  std::error_code ec;
  return path && !path->empty() && std::filesystem::exists(*path, ec);
}

}  // namespace

base::Result<Migration, std::string> decode_migration(const nlohmann::json& value) {
  if (!value.is_object()) return std::string{"a migration must be an object"};
  Migration migration;
  auto text = [&](const char* key, std::string& into) -> bool {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!text("id", migration.id)) return std::string{"a migration needs the text `id`"};
  if (!text("sql", migration.sql)) return std::string{"a migration needs the text `sql`"};
  auto legacy = value.find("usesLegacy");
  if (legacy == value.end() || !legacy->is_boolean())
    return std::string{"a migration needs the boolean `usesLegacy`"};
  migration.uses_legacy = legacy->get<bool>();
  return migration;
}

base::Result<std::vector<Migration>, std::string> decode_migrations(const nlohmann::json& value) {
  if (!value.is_array()) return std::string{"`migrations` must be a list"};
  std::vector<Migration> migrations;
  migrations.reserve(value.size());
  for (const auto& element : value) migrations.push_back(VELTO_TRY(decode_migration(element)));
  return migrations;
}

// Every byte counts: even one added space or line break in an applied script changes the result
// and makes run_migrations stop.
std::string migration_checksum(std::string_view sql) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(sql.data()), sql.size());
  // Two digits per byte and a terminating NUL: 32 bytes need 65 characters, of which the returned
  // string takes 64.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

std::int64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

// A plain INSERT: since id is the primary key, a second row for the same migration is an error and
// does not replace the first.
DbStatus record_migration(Connection& connection, std::string_view id, std::string_view checksum) {
  const std::int64_t applied_at = unix_millis();
  Stmt stmt = VELTO_TRY(
      prepare(connection, "INSERT INTO schema_migrations (id, checksum, applied_at) VALUES (?1, ?2, ?3)"));
  if (bind_text(stmt.get(), 1, id) != SQLITE_OK || bind_text(stmt.get(), 2, checksum) != SQLITE_OK ||
      sqlite3_bind_int64(stmt.get(), 3, applied_at) != SQLITE_OK) {
    return connection.last_error();
  }
  return run_to_done(connection, stmt.get());
}

DbStatus run_migrations(Connection& connection, std::span<const Migration> migrations,
                        const std::optional<std::filesystem::path>& legacy_path, MigrationOutcome& outcome) {
  VELTO_TRY_VOID(connection.exec(k_create_table));
  // Read once before the loop, so rows written during this run are not in it; `seen` is what
  // catches a repeated id.
  const auto recorded = VELTO_TRY(recorded_checksums(connection));
  std::set<std::string, std::less<>> seen;
  for (const Migration& migration : migrations) {
    // Comes before the ledger lookup, so a repeated id is an error even if its migration was
    // applied long ago. Migrations ahead of the repetition have been dealt with by then.
    if (!seen.insert(migration.id).second) {
      return DbError::migration("duplicate migration id in code: " + migration.id);
    }
    const std::string checksum = migration_checksum(migration.sql);
    if (auto it = recorded.find(migration.id); it != recorded.end()) {
      if (it->second != checksum) {
        return DbError::migration(
            fmt::format("checksum mismatch for {}: database has {}, code has {}. Shipped migrations must not "
                        "be edited; add a "
                        "new one instead.",
                        migration.id, it->second, checksum));
      }
      continue;
    }
    if (!migration.uses_legacy) {
      // A failing plain migration ends the run, so later scripts do not run on a schema that lacks
      // it.
      VELTO_TRY_VOID(apply_plain(connection, migration, checksum));
    } else {
      if (file_exists(legacy_path)) {
        apply_legacy(connection, migration, *legacy_path, outcome);
      } else {
        logger()->info("[db] no legacy database; skipping migration {}", migration.id);
      }
      // Recorded whatever happened, so that an import runs at most once.
      VELTO_TRY_VOID(record_migration(connection, migration.id, checksum));
    }
    logger()->info("[db] applied migration {}", migration.id);
    // A legacy migration is listed here even when its import failed or there was no file; only
    // legacy_errors tells a failed import apart.
    outcome.applied.push_back(migration.id);
  }
  return db_ok();
}

}  // namespace velto::db
