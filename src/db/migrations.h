// The web interface's migrations: applied in the order the page sends them,
// each once per file, under the SHA-256 of its text, with an optional import
// from the previous generation's database attached as "legacy".
//
// Runs on the thread that holds the store's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/db/connection.h"

namespace velto::db {

struct Migration {
  std::string id;
  std::string sql;
  bool uses_legacy = false;
};

// One element of the page's `migrations` list: {id, sql, usesLegacy}, all
// required, other keys ignored. The error names the key that is missing or of
// the wrong type.
base::Result<Migration, std::string> decode_migration(const nlohmann::json& value);
base::Result<std::vector<Migration>, std::string> decode_migrations(const nlohmann::json& value);

struct LegacyMigrationError {
  std::string id;
  std::string error;  // the DbError text
};

// What one run of the migrations did.
struct MigrationOutcome {
  std::vector<std::string> applied;
  std::vector<LegacyMigrationError> legacy_errors;
};

// Lowercase hexadecimal SHA-256 of the text's bytes.
std::string migration_checksum(std::string_view sql);

// Whole milliseconds since the Unix epoch; 0 when the clock is before it.
std::int64_t unix_millis();

// Writes the migration's row into schema_migrations, with the time taken now.
DbStatus record_migration(Connection& connection, std::string_view id, std::string_view checksum);

// Creates schema_migrations when missing and applies, in order, every
// migration it has no row for. `outcome` keeps what was applied even when a
// later migration fails.
DbStatus run_migrations(Connection& connection, std::span<const Migration> migrations,
                        const std::optional<std::filesystem::path>& legacy_path, MigrationOutcome& outcome);

}  // namespace velto::db
